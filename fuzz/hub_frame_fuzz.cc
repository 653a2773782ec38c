// libFuzzer target: the byte stream of a Hub port -- framing, status, error and data frames.
//
// Entry points: iQSerialPort::ReceivedHubData (what a receiver thread read, in pieces) and
// iQSerialPort::Update (the host thread: framing, calibration, set-up pose, heading,
// sensor-check and acknowledge reports, data frames decoded into the frame record) for
// each session step; then QVFrameHubBytes and ParseMotionData directly on copies of
// exactly the frame's size, so a read past a frame shows. The port has no device: nothing
// is opened and no thread runs.
//
// Input: [0] selector -- bits 0-3 the first session step (index into the steps below),
// bit 4 data format 2 (else 1), bits 5-6 the port type (0-3: 2 and 3 name no hub port),
// bit 7 the step moves on with every piece and the skip count is reset first;
// [1] chunk size; then the stream.
#include "QvFuzzChunks.h"
#include "QvSerialPort/QvHubFraming.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvLog.h"

namespace {

const int kSteps[] = {kQVStepSensorCheck, kQVStepCalibrating, kQVStepCaptureStarting, kQVStepCapturing,
                      kQVStepStoppingCapture, kQVStepStoppingCalibration, kQVStepIdle, kQVStepCalibrated,
                      kQVStepDisconnected};
const int kStepCount = sizeof(kSteps) / sizeof(kSteps[0]);

iQSerialPort* reporting = nullptr;
int reportingType = 0;

void OnHubError(iQSerialPort* port, int portType, int code, unsigned char) {
  QUVO_FUZZ_CHECK(port == reporting && portType == reportingType);
  QUVO_FUZZ_CHECK(code >= 0 && code <= 255);
}

void DropLog(const char*) {}

struct Records {
  Records() {
    frame.sensorCount = kQVNumSensors;
    frame.sensors = sensors;
    status.deviceCount = kQVNumSensors;
    status.devices = devices;
    for (int i = 0; i < kQVNumSensors; ++i) {
      QVResetSensorRecord(&sensors[i]);
      devices[i] = iQDeviceStatus{i + 1, 0, 0};
    }
  }
  void Check() const {
    for (int i = 0; i < kQVNumSensors; ++i) {
      QUVO_FUZZ_CHECK(sensors[i].sensorId == -1 || sensors[i].sensorId == i + 1);
      QUVO_FUZZ_CHECK(devices[i].deviceId == i + 1);
      QUVO_FUZZ_CHECK(devices[i].calibrated == 0 || devices[i].calibrated == 1);
    }
  }
  iQSensorMotionData sensors[kQVNumSensors];
  iQDeviceStatus devices[kQVNumSensors];
  iQRawMotionData frame{};
  iQDevicesStatusData status{};
};

struct Framed {
  const unsigned char* begin;
  const unsigned char* end;
  std::vector<std::vector<unsigned char>> frames;
};

void CollectFramed(void* context, const unsigned char* frame, int length) {
  Framed* framed = static_cast<Framed*>(context);
  QUVO_FUZZ_CHECK(length >= 2 && frame[1] == length);
  QUVO_FUZZ_CHECK(frame >= framed->begin && frame + length <= framed->end);
  QUVO_FUZZ_CHECK(frame[0] == kQVHubKeyData || frame[0] == kQVHubKeyError);
  framed->frames.push_back(quvo::fuzz::Exact(frame, static_cast<size_t>(length)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QvBindDebugLogCallback(DropLog);
  QVBindSerialPortFunction(nullptr, OnHubError);
  const unsigned selector = data[0];
  const int format = (selector & 0x10u) != 0 ? 2 : 1;
  const int portType = static_cast<int>((selector >> 5) & 3u);
  const bool moving = (selector & 0x80u) != 0;
  int stepIndex = static_cast<int>(selector & 0x0Fu) % kStepCount;

  iQSerialPort port;
  port.SetPortType(portType);
  reporting = &port;
  reportingType = portType;
  if (moving) port.ResetSkipCount();
  Records records;
  float headings[2] = {-10000.0f, -10000.0f};

  const unsigned char* stream = data + 2;
  const size_t length = size - 2;
  quvo::fuzz::Chunks chunks(stream, length, data[1]);
  std::vector<unsigned char> piece;
  while (chunks.Next(piece)) {
    port.ReceivedHubData(static_cast<int>(piece.size()), piece.data());
    unsigned errorFlag = 7;
    const int step = kSteps[stepIndex];
    const int result = port.Update(step, format, &records.status, &records.frame, &errorFlag, headings);
    QUVO_FUZZ_CHECK(errorFlag <= 1);
    QUVO_FUZZ_CHECK(result == step || result == kQVStepIdle || result == -1);
    QUVO_FUZZ_CHECK(port.IsSensorReady() == 0 || port.IsSensorReady() == 1);
    records.Check();
    if (moving) stepIndex = (stepIndex + 1) % kStepCount;
  }
  QUVO_FUZZ_CHECK(port.IsDisconnected() == 0);

  // The framing on its own, and every data frame of the stream decoded from an exact copy.
  std::vector<unsigned char> whole = quvo::fuzz::Exact(stream, length);
  Framed framed{whole.data(), whole.data() + whole.size(), {}};
  const int used = QVFrameHubBytes(whole.data(), static_cast<int>(whole.size()), CollectFramed, &framed);
  QUVO_FUZZ_CHECK(used >= 0 && static_cast<size_t>(used) <= length);
  for (const std::vector<unsigned char>& frame : framed.frames) {
    if (frame[0] != kQVHubKeyData || static_cast<int>(frame.size()) != QVHubDataFrameLength(format)) continue;
    const int decoded = port.ParseMotionData(format, frame.data(), &records.frame);
    QUVO_FUZZ_CHECK(decoded == 0 || decoded == QVHubDataFrameLength(format));
    records.Check();
  }
  reporting = nullptr;
  return 0;
}
