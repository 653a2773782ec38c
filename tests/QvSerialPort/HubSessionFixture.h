// A fixture for the pty tests of the port checker and the Hub session: the Hub simulator
// on its own thread, the library started on channel 0 with an iQSerialPortConnection
// installed in the instance, the host callbacks and the log recorded, and the timing values
// shortened so that a whole session runs in well under a second.
#ifndef QUVO_TESTS_QVSERIALPORT_HUBSESSIONFIXTURE_H
#define QUVO_TESTS_QVSERIALPORT_HUBSESSIONFIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HubSimulator.h"
#include "QvConnection/iQSerialPortConnection.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "engine/iQuvoManager.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvLog.h"
#include "runtime/QvRegistry.h"
#include "support/PrivateNetwork.h"

namespace quvo::test {

struct HostCalls {
  struct Error {
    int port, code;
    unsigned char detail;
    bool operator==(const Error& o) const { return port == o.port && code == o.code && detail == o.detail; }
  };
  struct Calibration {
    unsigned char mask;
    int count;
    unsigned all;
  };
  std::vector<unsigned> connect;
  std::vector<std::pair<unsigned char, int>> checkDevice;
  std::vector<Calibration> calibration;
  std::vector<std::pair<unsigned, int>> setupPose;
  std::vector<Error> errors;
  int wrongChannel = 0;
};

// Log lines, from whatever thread logged.
class LogRecorder {
 public:
  static LogRecorder& Get() {
    static LogRecorder recorder;
    return recorder;
  }
  static void Sink(const char* line) {
    std::lock_guard<std::mutex> lock(Get().mutex_);
    Get().lines_.emplace_back(line);
  }
  bool Contains(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& l : lines_) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

class HubSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = {qvSerialProbeSleepMs, qvSerialReplyTimeoutMs, qvSerialSensorCheckLimitMs, qvSerialCloseSleepMs};
    qvSerialProbeSleepMs = 20;
    qvSerialReplyTimeoutMs = 300;
    qvSerialSensorCheckLimitMs = 5000;
    qvSerialCloseSleepMs = 1;
    LogRecorder::Get().Clear();
    QvBindDebugLogCallback(&LogRecorder::Sink);
  }

  void TearDown() override {
    if (id_ != 0) QVFinishMocap(id_);
    EXPECT_EQ(qvBeInit, 0);
    sim_.Stop();
    qvSerialPortPaths = nullptr;
    QvBindDebugLogCallback(nullptr);
    qvSerialProbeSleepMs = saved_[0];
    qvSerialReplyTimeoutMs = saved_[1];
    qvSerialSensorCheckLimitMs = saved_[2];
    qvSerialCloseSleepMs = saved_[3];
  }

  static hubsim::HubPortConfig HubPort(int hubPort, float heading = 0.0f) {
    hubsim::HubPortConfig c;
    c.hubPort = hubPort;
    c.heading = heading;
    c.rateHz = 0;  // frames only on request, unless a test streams
    c.calibrationStepMs = 20;
    return c;
  }
  static hubsim::HubPortConfig Decoy(hubsim::Answer answer) {
    hubsim::HubPortConfig c;
    c.answer = answer;
    return c;
  }

  hubsim::HubSimPort* AddPort(const hubsim::HubPortConfig& config) {
    hubsim::HubSimPort* port = sim_.AddPort(config);
    EXPECT_NE(port, nullptr);
    return port;
  }

  // Starts the simulator and the library (which reads the port list) with the connection.
  void StartLibrary(const char* portList = nullptr) {
    sim_.Start();
    StartInstance(portList != nullptr ? std::string(portList) : sim_.PortList());
  }

  // Starts the library on the port list, with an instance on channel 0 and its connection.
  void StartInstance(const std::string& portList) {
    paths_ = portList;
    qvSerialPortPaths = paths_.c_str();
    id_ = QVStartMocap(0);
    ASSERT_NE(id_, 0u);
    instance_ = QVGetQuvoDevice(id_);
    connection_ = new iQSerialPortConnection();
    instance_->dataConnection = connection_;
    connection_->BindConnectCallback(&OnConnect, &calls_);
    connection_->BindCheckDeviceCallback(&OnCheckDevice, &calls_);
    connection_->BindCalibrationCallback(&OnCalibration, &calls_);
    connection_->BindSetupPoseCallback(&OnSetupPose, &calls_);
    connection_->BindErrorCallback(&OnError, &calls_);
  }

  // Runs Update on the host thread every millisecond until done() or the time is up.
  bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
      connection_->Update();
      if (done()) return true;
      usleep(1000);
    }
    return done();
  }
  void PumpFor(int ms) {
    PumpUntil([] { return false; }, ms);
  }
  int Step() const { return connection_->GetMocapStep(); }

  // Starts the check and runs the session up to the passed sensor check (step 4).
  void Connect() {
    ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
    ASSERT_TRUE(PumpUntil([&] { return Step() == kQVStepIdle; })) << "step " << Step();
  }

  template <int N>
  int Send(const unsigned char (&command)[N]) {
    unsigned char bytes[N];
    memcpy(bytes, command, N);
    return connection_->SendCommand(bytes, N);
  }

  static void OnConnect(int channel, unsigned status, void* user) {
    auto* calls = static_cast<HostCalls*>(user);
    calls->wrongChannel += channel != 0;
    calls->connect.push_back(status);
  }
  static void OnCheckDevice(int channel, unsigned char mask, int extra, void* user) {
    auto* calls = static_cast<HostCalls*>(user);
    calls->wrongChannel += channel != 0;
    calls->checkDevice.emplace_back(mask, extra);
  }
  static void OnCalibration(int channel, unsigned char mask, int count, unsigned all, void* user) {
    auto* calls = static_cast<HostCalls*>(user);
    calls->wrongChannel += channel != 0;
    calls->calibration.push_back({mask, count, all});
  }
  static void OnSetupPose(int channel, unsigned status, int quality, void* user) {
    auto* calls = static_cast<HostCalls*>(user);
    calls->wrongChannel += channel != 0;
    calls->setupPose.emplace_back(status, quality);
  }
  static void OnError(int channel, int port, int code, unsigned char detail, void* user) {
    auto* calls = static_cast<HostCalls*>(user);
    calls->wrongChannel += channel != 0;
    calls->errors.push_back({port, code, detail});
  }

  hubsim::HubSimulator sim_;
  std::string paths_;
  unsigned id_ = 0;
  iQuvoManager* instance_ = nullptr;
  iQSerialPortConnection* connection_ = nullptr;  // owned by the instance
  HostCalls calls_;
  std::vector<int> saved_;
};

}  // namespace quvo::test

#endif
