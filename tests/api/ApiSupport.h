// Helpers of the public-interface tests: a scripted connection that can fire the callbacks
// bound on it, recorders for C callbacks, and the paths the tests use.
#ifndef QUVO_TESTS_API_APISUPPORT_H
#define QUVO_TESTS_API_APISUPPORT_H

#include <stdio.h>

#include <string>

#include "engine/iQuvoManager.h"
#include "support/QvScriptedConnection.h"

namespace quvo::test {

// A live scripted connection that also exposes what an instance bound on it, so a test can
// fire the host callbacks as a device answer would.
class ProbeConnection : public QvScriptedConnection {
 public:
  ProbeConnection() : QvScriptedConnection(Mode::kLive) {}

  void FireConnect(unsigned status) {
    if (connectCallback != nullptr) connectCallback(channelId, status, connectUser);
  }
  void FireCheckDevice(unsigned char mask, int extra) {
    if (checkDeviceCallback != nullptr) checkDeviceCallback(channelId, mask, extra, checkDeviceUser);
  }
  void FireCalibration(unsigned char mask, int count, unsigned allCalibrated) {
    if (calibrationCallback != nullptr)
      calibrationCallback(channelId, mask, count, allCalibrated, calibrationUser);
  }
  void FireSetupPose(unsigned status, int quality) {
    if (setupPoseCallback != nullptr) setupPoseCallback(channelId, status, quality, setupPoseUser);
  }
  void FireError(int port, int code, unsigned char detail) {
    if (errorCallback != nullptr) errorCallback(channelId, port, code, detail, errorUser);
  }

  QVCheckDeviceCallback BoundCheckDevice() const { return checkDeviceCallback; }
  QVCalibrationCallback BoundCalibration() const { return calibrationCallback; }
  QVSetupPoseCallback BoundSetupPose() const { return setupPoseCallback; }
  void* BoundCheckDeviceUser() const { return checkDeviceUser; }
  void* BoundCalibrationUser() const { return calibrationUser; }
  void* BoundSetupPoseUser() const { return setupPoseUser; }

  void SetVersions(const char* transponder, const char* hub, const char* unit) {
    snprintf(transponderVersion, sizeof(transponderVersion), "%s", transponder);
    snprintf(hubVersion, sizeof(hubVersion), "%s", hub);
    snprintf(unitVersion, sizeof(unitVersion), "%s", unit);
  }
};

// Gives the instance a probe connection on the channel, connected and idle. The instance
// owns (and deletes) it.
inline ProbeConnection* InjectProbe(iQuvoManager& m, int channel, int step = kQVStepIdle) {
  ProbeConnection* probe = new ProbeConnection();
  probe->SetChannel(channel);
  probe->SetStep(step);
  m.ChannelID(channel);
  delete m.dataConnection;
  m.dataConnection = probe;
  return probe;
}

// What a C callback heard, for callbacks that cannot capture.
struct HeardCall {
  int calls = 0;
  int channel = -100;
  bool flag = false;  // connected / allCalibrated / accepted
  int value = -100;   // sensorCount / quality / extraSensorCount
  unsigned char mask = 0;
  void* user = reinterpret_cast<void*>(1);
};

inline std::string FixturePath(const char* name) { return std::string(QUVO_FIXTURES_DIR) + "/" + name; }

}  // namespace quvo::test

#endif
