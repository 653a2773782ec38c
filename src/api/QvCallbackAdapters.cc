// The C API's callback adapters and the process-wide C callbacks they call.
#include "api/QvCallbackAdapters.h"

QvCConnectionCallback wrapperConnectionCallback = nullptr;
QvCCalibrationCallback wrapperCalibrationCallback = nullptr;
QvCSetupPoseCallback wrapperSetupPoseCallback = nullptr;

void QuvoConnectionResponseWrapper(int channel, unsigned status, void* user) {
  // Read once: the host may store a new callback from inside this one.
  const QvCConnectionCallback callback = wrapperConnectionCallback;
  if (callback != nullptr) callback(channel, status == 1, user);
}

void QuvoCalibrationResponseWrapper(int channel, unsigned char portMask, int sensorCount,
                                    unsigned allCalibrated, void* user) {
  const QvCCalibrationCallback callback = wrapperCalibrationCallback;
  if (callback != nullptr) callback(channel, portMask, sensorCount, allCalibrated == 1, user);
}

void QuvSetupPoseResponseWrapper(int channel, unsigned status, int quality, void* user) {
  const QvCSetupPoseCallback callback = wrapperSetupPoseCallback;
  if (callback != nullptr) callback(channel, status == 1, quality, user);
}
