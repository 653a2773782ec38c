// QvScriptedConnection: an in-memory data connection for tests that serves scripted frames
// through the ordinary connection interface.
//
// The test pushes frames of 51 records (quaternions in device axes, optional raw readings),
// each with its delta time, and picks how the connection behaves:
// - Live (a Transponder or Hub): GetMocapData ignores the index and, while the step is above
//   20, copies the newest pushed frame into the connection's frame and returns it; the delta
//   is that frame's scripted delta, or 0 when nothing was pushed since the previous call, and
//   IsNewFrame says whether a frame was pushed since then (whatever its delta).
//   GetMocapDataNumber is 1 above step 20, else 0; GetMocapDataFPS is -1. It owns a device
//   table (all flags 0) that SetDevice fills.
// - File (a capture file): GetMocapDataNumber is the frame count, GetMocapData(i) is frame i
//   (null outside; the delta is frame i's scripted delta, 0 outside), IsSkipFrame answers
//   from SetSkipFrame, GetMocapDataFPS from SetFPS. No device table, so device queries are 0.
// Nothing copies sensor 1 into sensor 51: a frame holds exactly what the test put in.
// SendCommand records every call and answers length (or SetSendResult's value); Update
// counts its calls and answers 1; IsAvailable answers SetAvailable's value (1 by default).
#ifndef QUVO_TESTS_SUPPORT_QVSCRIPTEDCONNECTION_H
#define QUVO_TESTS_SUPPORT_QVSCRIPTEDCONNECTION_H

#include <string.h>

#include <deque>
#include <vector>

#include "QvConnection/iQDataConnection.h"

namespace quvo::test {

class QvScriptedConnection : public iQDataConnection {
 public:
  enum class Mode { kLive, kFile };

  explicit QvScriptedConnection(Mode mode = Mode::kLive) : mode_(mode) {
    if (mode_ == Mode::kLive) {
      AllocateFrameRecords();
      AllocateDeviceTable();
    }
  }
  ~QvScriptedConnection() override {
    ReleaseFrameRecords();
    ReleaseDeviceTable();
  }

  // --- Script -------------------------------------------------------------------------

  // Appends a frame whose 51 records hold no data (sensorId -1) and returns them for the
  // test to fill (entry i = sensor i + 1). The pointer stays valid for the connection's life.
  iQSensorMotionData* PushFrame(float deltaSeconds = 0.0f) {
    frames_.emplace_back();
    ScriptFrame& f = frames_.back();
    f.records.resize(kQVNumSensors);
    for (iQSensorMotionData& r : f.records) QVResetSensorRecord(&r);
    f.frame.frameIndex = static_cast<int32_t>(frames_.size() - 1);
    f.frame.sensorCount = kQVNumSensors;
    f.frame.sensors = f.records.data();
    f.deltaSeconds = deltaSeconds;
    unreadFrame_ = true;
    return f.frame.sensors;
  }

  // Fills sensor id's record of a pushed frame; raw (nine readings) only when given.
  static void SetSensor(iQSensorMotionData* records, int id, const iQQuaternionData& q,
                        const int16_t* raw = nullptr) {
    iQSensorMotionData& r = records[id - 1];
    r.sensorId = id;
    r.quaternion = q;
    if (raw != nullptr) memcpy(r.rawData, raw, sizeof(r.rawData));
  }

  void SetStep(int step) { mocapStep = step; }
  void SetLinkUp(int up) { linkUp = up; }
  void SetChannel(int channel) { channelId = channel; }
  // Live mode only (file mode has no device table).
  void SetDevice(int id, int connected, int calibrated) {
    if (id < 1 || id > deviceStatus.deviceCount) return;
    deviceStatus.devices[id - 1].connected = connected;
    deviceStatus.devices[id - 1].calibrated = calibrated;
  }
  void SetSkipFrame(int index, int skip) {
    if (index >= 0 && index < FrameCount()) frames_[index].skip = skip;
  }
  void SetFPS(int fps) { fps_ = fps; }
  void SetAvailable(int available) { available_ = available; }
  // SendCommand answers result from now on instead of the length.
  void SetSendResult(int result) {
    sendResult_ = result;
    fixedSendResult_ = true;
  }

  // --- Observations ---------------------------------------------------------------------

  int FrameCount() const { return static_cast<int>(frames_.size()); }
  int SendCount() const { return static_cast<int>(sent_.size()); }
  const std::vector<std::vector<unsigned char>>& SentCommands() const { return sent_; }
  int UpdateCount() const { return updates_; }

  // --- The connection interface ---------------------------------------------------------

  int IsSkipFrame(int index) override {
    if (mode_ != Mode::kFile || index < 0 || index >= FrameCount()) return 0;
    return frames_[index].skip;
  }

  int GetMocapDataNumber() override {
    if (mode_ == Mode::kFile) return FrameCount();
    return mocapStep > kQVStepCaptureStarting ? 1 : 0;
  }

  iQRawMotionData* GetMocapData(int index, float* deltaSeconds) override {
    if (mode_ == Mode::kFile) {
      const bool inside = index >= 0 && index < FrameCount();
      if (deltaSeconds != nullptr) *deltaSeconds = inside ? frames_[index].deltaSeconds : 0.0f;
      return inside ? &frames_[index].frame : nullptr;
    }
    if (mocapStep <= kQVStepCaptureStarting) return nullptr;
    float delta = 0.0f;
    if (unreadFrame_ && !frames_.empty()) {
      const ScriptFrame& newest = frames_.back();
      memcpy(frame.sensors, newest.records.data(), kQVNumSensors * sizeof(iQSensorMotionData));
      delta = newest.deltaSeconds;
    }
    frameIsNew = unreadFrame_ && !frames_.empty() ? 1 : 0;
    unreadFrame_ = false;
    if (deltaSeconds != nullptr) *deltaSeconds = delta;
    return &frame;
  }

  int GetMocapDataFPS() override { return mode_ == Mode::kFile ? fps_ : -1; }

  int SendCommand(unsigned char* bytes, int length) override {
    sent_.emplace_back(bytes, bytes + (length > 0 ? length : 0));
    return fixedSendResult_ ? sendResult_ : length;
  }

  int IsAvailable() override { return available_; }

  int Update() override {
    ++updates_;
    return 1;
  }

 private:
  struct ScriptFrame {
    std::vector<iQSensorMotionData> records;
    iQRawMotionData frame{};
    float deltaSeconds = 0.0f;
    int skip = 0;
  };

  Mode mode_;
  std::deque<ScriptFrame> frames_;  // a deque keeps every frame's address stable
  bool unreadFrame_ = false;
  int fps_ = -1;
  int available_ = 1;
  bool fixedSendResult_ = false;
  int sendResult_ = 0;
  int updates_ = 0;
  std::vector<std::vector<unsigned char>> sent_;
};

}  // namespace quvo::test

#endif
