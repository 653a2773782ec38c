// The shared part of every data connection: construction, base behaviours, the device
// table, frame timing, callback binding, Disconnect, the error path and the device-data
// recording hooks.
#include "QvConnection/iQDataConnection.h"

#include <limits.h>
#include <math.h>
#include <string.h>

#include "QvCapture/iQDataExporter.h"
#include "runtime/QvClock.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"

// The empty braces leave the record pointers in frame and deviceStatus null and their counts 0.
// The destructor, Disconnect and DeviceEntry rely on this for a connection that never allocates
// either table, such as a capture file.
iQDataConnection::iQDataConnection()
    : mocapStep(kQVStepNone),
      lastFrameTick(0.0),
      checkStartTick(0.0),
      transponderVersion{},
      hubVersion{},
      unitVersion{},
      linkUp(0),
      linkLost(0),
      portMask(0),
      extraSensorCount(0),
      delayedConnect(0),
      mocapDataFormat(kQVDataFormatQuaternion),
      channelId(0),
      connectionKind(0),
      connectCallback(nullptr),
      checkDeviceCallback(nullptr),
      calibrationCallback(nullptr),
      setupPoseCallback(nullptr),
      errorCallback(nullptr),
      connectUser(nullptr),
      checkDeviceUser(nullptr),
      calibrationUser(nullptr),
      setupPoseUser(nullptr),
      errorUser(nullptr),
      frame{},
      hubHeadings{},
      deviceStatus{},
      newFrame(0),
      frameIsNew(0),
      exporter(nullptr),
      recording(0) {}

iQDataConnection::~iQDataConnection() {
  // An unfinished recording stays on disk as it is (its header's frame count 0).
  delete exporter;
  exporter = nullptr;
  // The live kinds release these themselves; this only catches what is left.
  ReleaseFrameRecords();
  ReleaseDeviceTable();
}

int iQDataConnection::SetupDeviceConnection(int, void*, void*) { return 0; }

int iQDataConnection::SetupFileConnection(const char*) { return 0; }

void iQDataConnection::Disconnect() {
  // The callback runs before the step and the device flags change, so a host that queries the
  // connection from inside it still sees the old session. Because linkUp drops to 0 right after, a
  // second Disconnect reports nothing.
  if (linkUp != 0 && connectCallback != nullptr) connectCallback(channelId, 0, connectUser);
  linkUp = 0;
  mocapStep = kQVStepDisconnected;
  for (int i = 0; i < deviceStatus.deviceCount; ++i) {
    deviceStatus.devices[i].calibrated = 0;
    deviceStatus.devices[i].connected = 0;
  }
  delayedConnect = 0;
  linkLost = 0;
}

void iQDataConnection::SetMocapDataFormat(int format) {
  // A format that arrives too late is dropped without a report; GetMocapDataFormat tells which one
  // is in force.
  if (mocapStep < kQVStepCaptureStarting) mocapDataFormat = format;
}

int iQDataConnection::IsSkipFrame(int) { return 0; }

void iQDataConnection::ErrorCall(int port, int code, unsigned char detail) {
  QV_LOG("ErrorCall %d %d %d", port, code, detail);
  // For code 3 the detail byte is a mask of hub sensors. The table is updated before the error
  // callback runs, so a host that asks IsDeviceConnected from there already gets 0 for those
  // sensors.
  if (code == 3) {
    int ids[kQVHubSensorsPerPort];
    const int count = QVHubMaskToSensorIds(port, detail, ids);
    for (int i = 0; i < count; ++i) {
      // A connection without a device table (a capture file) has nothing to clear.
      iQDeviceStatus* entry = DeviceEntry(ids[i]);
      if (entry != nullptr) entry->connected = 0;
    }
  }
  if (errorCallback != nullptr) {
    errorCallback(channelId, port, code, detail, errorUser);
  } else {
    QV_LOG("ErrorCall no callback");
  }
}

const char* iQDataConnection::GetTransponderVersion() { return transponderVersion; }

const char* iQDataConnection::GetHubVersion() { return hubVersion; }

const char* iQDataConnection::GetVEKiVersion() { return unitVersion; }

iQDeviceStatus* iQDataConnection::DeviceEntry(int id) const {
  // Ids count from 1 and the array from 0: id 1 is entry 0, id 51 is entry 50. The last test also
  // covers a missing table, whose count is 0, so the null pointer is never indexed.
  if (id < 1 || id > kQVNumSensors || id > deviceStatus.deviceCount) return nullptr;
  return &deviceStatus.devices[id - 1];
}

int iQDataConnection::IsDeviceCalibration(int id) const {
  const iQDeviceStatus* entry = DeviceEntry(id);
  return entry != nullptr ? entry->calibrated : 0;
}

int iQDataConnection::IsDeviceConnected(int id) const {
  const iQDeviceStatus* entry = DeviceEntry(id);
  return entry != nullptr ? entry->connected : 0;
}

float iQDataConnection::CalculateDeltaTime() {
  const double now = QVGetPreciseSystemTick();
  float delta = 0.0f;
  if (lastFrameTick != 0.0) {
    // The ticks are subtracted as doubles and only the quotient becomes a float, since a float
    // could not hold two large ticks precisely enough to tell them apart. With 1000 ticks per
    // second, 5000 followed by 5016 gives 0.016.
    delta = static_cast<float>((now - lastFrameTick) / QVGetCurrentSystemTickFreq());
  }
  lastFrameTick = now;
  return delta;
}

float iQDataConnection::HandOutFrame() {
  frameIsNew = newFrame;
  // A repeated read must not touch the frame clock. With new frames at 0 and 20 ms and an extra
  // read at 10 ms, the extra read returns 0 and the second frame still gets 0.020, not 0.010.
  if (newFrame == 0) return 0.0f;
  newFrame = 0;
  return CalculateDeltaTime();
}

void iQDataConnection::BindConnectCallback(QVConnectCallback callback, void* user) {
  // Binding null switches this notification off, as Disconnect tests the pointer before it calls;
  // the other Bind methods work the same way.
  connectCallback = callback;
  connectUser = user;
}

void iQDataConnection::BindCheckDeviceCallback(QVCheckDeviceCallback callback, void* user) {
  checkDeviceCallback = callback;
  checkDeviceUser = user;
}

void iQDataConnection::BindCalibrationCallback(QVCalibrationCallback callback, void* user) {
  calibrationCallback = callback;
  calibrationUser = user;
}

void iQDataConnection::BindSetupPoseCallback(QVSetupPoseCallback callback, void* user) {
  setupPoseCallback = callback;
  setupPoseUser = user;
}

void iQDataConnection::BindErrorCallback(QVErrorCallback callback, void* user) {
  errorCallback = callback;
  errorUser = user;
}

void iQDataConnection::AllocateFrameRecords() {
  // Releasing first lets a second call replace the array instead of leaking it.
  ReleaseFrameRecords();
  frame.sensors = static_cast<iQSensorMotionData*>(
      QvMalloc(static_cast<unsigned>(kQVNumSensors * sizeof(iQSensorMotionData))));
  // Every record is reset before sensorCount announces the array to readers.
  for (int i = 0; i < kQVNumSensors; ++i) QVResetSensorRecord(&frame.sensors[i]);
  frame.sensorCount = kQVNumSensors;
}

void iQDataConnection::ReleaseFrameRecords() {
  QvFree(frame.sensors);
  // Pointer and count are cleared together, so a loop bounded by the count never reaches freed
  // records and a second release finds null.
  frame.sensors = nullptr;
  frame.sensorCount = 0;
}

void iQDataConnection::AllocateDeviceTable() {
  ReleaseDeviceTable();
  deviceStatus.devices = static_cast<iQDeviceStatus*>(
      QvMalloc(static_cast<unsigned>(kQVNumSensors * sizeof(iQDeviceStatus))));
  for (int i = 0; i < kQVNumSensors; ++i) {
    // The id must stay index + 1, because DeviceEntry finds an entry by position and not by
    // searching for its id.
    deviceStatus.devices[i].deviceId = i + 1;
    deviceStatus.devices[i].calibrated = 0;
    deviceStatus.devices[i].connected = 0;
  }
  deviceStatus.deviceCount = kQVNumSensors;
}

void iQDataConnection::ReleaseDeviceTable() {
  QvFree(deviceStatus.devices);
  deviceStatus.devices = nullptr;
  deviceStatus.deviceCount = 0;
}

namespace {

// Hz, truncated toward zero. A rate with no int value is kept in range rather than left
// undefined; NaN counts as unknown (-1).
int TruncateRate(float rate) {
  // NaN is tested first: it compares false with everything and would otherwise fall through to the
  // cast.
  if (isnan(rate)) return -1;
  // INT_MAX becomes 2147483648 as a float, so this catches each value the cast cannot represent;
  // the next float below, 2147483520, still converts. An ordinary rate such as 59.94 ends up as
  // 59.
  if (rate >= static_cast<float>(INT_MAX)) return INT_MAX;
  if (rate <= static_cast<float>(INT_MIN)) return INT_MIN;
  return static_cast<int>(rate);
}

}  // namespace

int iQDataConnection::StartRecordDeviceData(const char* path, float rate, int sensorCount, float rootHeight) {
  if (exporter == nullptr) exporter = new iQDataExporter();
  // The data format is handed over once, at the start. The result is stored even when the start
  // fails, so IsRecording reflects the latest attempt.
  recording = exporter->StartRecord(path, TruncateRate(rate), sensorCount, mocapDataFormat, rootHeight);
  return recording;
}

void iQDataConnection::RecordFrameData(const QVCaptureSample* samples, unsigned flag) {
  // RecordFrame does its work inside this condition; only a negative result goes on to the failure
  // path below.
  if (exporter == nullptr || exporter->RecordFrame(samples, flag) >= 0) return;
  // The file refused the frame: the exporter has closed it with every whole frame, and the
  // recording ends here rather than losing frames silently.
  recording = 0;
  // An errno value, which strerror turns into text for the log. The callback gets its low byte, so
  // codes up to 255 arrive unchanged. As recording is already 0, IsRecording answers correctly
  // from inside that callback.
  const int error = exporter->writeError;
  QV_LOG("device data recording stopped after %d frames: %s", exporter->frameCounter, strerror(error));
  if (errorCallback != nullptr) {
    errorCallback(channelId, kQVErrorPortLibrary, kQVErrorRecordingFailed,
                  static_cast<unsigned char>(error & 0xFF), errorUser);
  }
}

void iQDataConnection::FinishRecordDeviceData() {
  if (exporter != nullptr) exporter->FinishRecord();
  recording = 0;
}
