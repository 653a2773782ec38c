// libFuzzer target: the byte stream of a Hub port -- framing, status, error and data frames.
//
// Entry points: iQSerialPort::ReceivedHubData (what a receiver thread read, in pieces) and
// iQSerialPort::Update (the host thread: framing, calibration, set-up pose, heading,
// sensor-check and acknowledge reports, data frames decoded into the frame record) for
// each session step; then QVFrameHubBytes and QVDecodeHubDataFrame directly on copies of
// exactly the frame's size, so a read past a frame shows. The port has no device: nothing
// is opened and no thread runs.
//
// Besides memory safety, what the stream code promises:
// - framing finds its way back: after any stream, a run of short status frames longer than
//   the longest frame (255 bytes) frames to its end, and the port then decodes the data
//   frame that follows it, field for field as the Hub simulator encoded it;
// - decoding moves what the wire holds: a data frame whose five slots name five sensors,
//   decoded and encoded again by the Hub simulator's own encoder, gives back its bytes;
// - records keep their ids, calibration flags stay 0 or 1, results are ones the
//   interfaces name.
//
// Input: [0] selector -- bits 0-3 the first session step (index into the steps below),
// bit 4 data format 2 (else 1), bits 5-6 the port type (0-3: 2 and 3 name no hub port),
// bit 7 the step moves on with every piece and the skip count is reset first;
// [1] chunk size; then the stream.
#include <string.h>

#include "HubSimFrames.h"
#include "QvFuzzChunks.h"
#include "QvSerialPort/QvHubDataFrame.h"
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
  // Runs after every piece that decoded a frame and reads every record: it guides nothing,
  // so it carries no coverage probes (which cost more than the decoding it checks).
  __attribute__((no_sanitize("coverage"))) void Check() const {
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

// A status frame without a key byte inside it, and enough of them to outrun any frame
// that a stream's last key byte may have started.
const unsigned char kSyncFrame[] = {kQVHubKeyData, 5, kQVHubCodeCalibration, 0x2F, 0xEF};
// 260 bytes: a frame that starts in the stream ends at most 254 bytes into the run, and the
// framing reaches the next whole sync frame within 5 more.
const int kSyncFrames = 52;
const size_t kSyncBytes = kSyncFrames * sizeof(kSyncFrame);

const unsigned char* SyncRun() {
  static unsigned char run[kSyncBytes];
  static const bool made = [] {
    for (int i = 0; i < kSyncFrames; ++i) memcpy(run + i * sizeof(kSyncFrame), kSyncFrame, sizeof(kSyncFrame));
    return true;
  }();
  (void)made;
  return run;
}

// The simulator's samples for hub port portType (0 or 1): values of the walk that no
// decoding slip could reproduce by chance.
void KnownSamples(int portType, quvo::hubsim::SensorSample samples[5]) {
  for (int slot = 1; slot <= 5; ++slot) {
    quvo::hubsim::SensorSample& s = samples[slot - 1];
    s.sensorId = 5 * portType + slot;
    const float q[4] = {0.25f * slot, -0.125f * slot, 0.0625f + slot, -3.0f * slot};
    for (int c = 0; c < 4; ++c) s.quaternion[c] = q[c];
    for (int r = 0; r < 9; ++r) s.raw[r] = static_cast<int16_t>(1000 * slot - 77 * r);
  }
}

bool SameBits(float a, float b) { return memcmp(&a, &b, sizeof(float)) == 0; }

// The port frames the end of any stream once the sync run is through, and decodes the data
// frame behind it.
void CheckResynchronises(iQSerialPort& port, int format, int portType, Records& records) {
  if (portType != 0 && portType != 1) return;
  quvo::hubsim::SensorSample samples[5];
  KnownSamples(portType, samples);
  // Encoded once per format and port: the encoder is not what runs here.
  static quvo::hubsim::Bytes encoded[2][2];
  quvo::hubsim::Bytes& data = encoded[format - 1][portType];
  if (data.empty()) data = quvo::hubsim::DataFrame(format, 0, portType, 1, samples);
  port.ReceivedHubData(static_cast<int>(kSyncBytes), SyncRun());
  port.ReceivedHubData(static_cast<int>(data.size()), data.data());
  const int skipped = port.GetSkipCount();
  const unsigned parsed = port.GetParsedFrameCount();
  int16_t rawBefore[5][9];
  for (int e = 0; e < 5; ++e) memcpy(rawBefore[e], records.sensors[samples[e].sensorId - 1].rawData, sizeof(rawBefore[e]));
  unsigned errorFlag = 0;
  port.Update(kQVStepCapturing, format, &records.status, &records.frame, &errorFlag, nullptr);
  if (skipped > 0) {
    QUVO_FUZZ_CHECK(port.GetSkipCount() == skipped - 1 && port.GetParsedFrameCount() == parsed);
    return;
  }
  QUVO_FUZZ_CHECK(port.GetParsedFrameCount() == parsed + 1);
  for (int e = 0; e < 5; ++e) {
    const quvo::hubsim::SensorSample& s = samples[e];
    const iQSensorMotionData& r = records.sensors[s.sensorId - 1];
    QUVO_FUZZ_CHECK(r.sensorId == s.sensorId);
    QUVO_FUZZ_CHECK(SameBits(r.quaternion.w, s.quaternion[0]) && SameBits(r.quaternion.x, s.quaternion[1]) &&
                    SameBits(r.quaternion.y, s.quaternion[2]) && SameBits(r.quaternion.z, s.quaternion[3]));
    for (int k = 0; k < 9; ++k) QUVO_FUZZ_CHECK(r.rawData[k] == (format == 2 ? s.raw[k] : rawBefore[e][k]));
  }
}

// A data frame whose five slots name five different sensors of the port, decoded and
// encoded again with the simulator: every byte from the frame counter on but the tail.
void CheckRoundTrip(const unsigned char* frame, int length, int format, int portType) {
  if (portType != 0 && portType != 1) return;
  iQSensorMotionData sensors[kQVNumSensors];
  for (iQSensorMotionData& r : sensors) QVResetSensorRecord(&r);
  iQRawMotionData out{};
  out.sensorCount = kQVNumSensors;
  out.sensors = sensors;
  if (QVDecodeHubDataFrame(frame, length, format, portType, &out) != 5) return;
  const int entryLength = format == 2 ? kQVHubEntryLength2 : kQVHubEntryLength1;
  quvo::hubsim::SensorSample samples[5];
  unsigned seen = 0;
  for (int e = 0; e < 5; ++e) {
    int slot = frame[kQVHubFirstEntryOffset + e * entryLength];
    if (frame[kQVHubLayoutFlagOffset] == 1) slot = QVRemapHubSlot(slot);
    if ((seen & (1u << slot)) != 0) return;  // a later entry of the same sensor overwrote it
    seen |= 1u << slot;
    const iQSensorMotionData& r = sensors[5 * portType + slot - 1];
    samples[e].sensorId = r.sensorId;
    const float q[4] = {r.quaternion.w, r.quaternion.x, r.quaternion.y, r.quaternion.z};
    memcpy(samples[e].quaternion, q, sizeof(q));
    for (int k = 0; k < 9; ++k) samples[e].raw[k] = format == 2 ? r.rawData[k] : 0;
  }
  uint32_t counter = 0;
  for (int i = 0; i < 4; ++i) counter |= static_cast<uint32_t>(frame[4 + i]) << (8 * i);
  const quvo::hubsim::Bytes again =
      quvo::hubsim::DataFrame(format, frame[kQVHubLayoutFlagOffset], portType, counter, samples);
  QUVO_FUZZ_CHECK(static_cast<int>(again.size()) == length);
  QUVO_FUZZ_CHECK(memcmp(again.data() + 4, frame + 4, static_cast<size_t>(length - 5)) == 0);
}

// What one framing pass found: every frame checked in place, the data frames of the format
// decoded from exact copies, the last frame remembered.
struct Framed {
  const unsigned char* begin;
  const unsigned char* end;
  int dataLength;  // 0: decode none
  int format;
  int portType;
  const unsigned char* last = nullptr;
  int lastLength = 0;
};

void CollectFramed(void* context, const unsigned char* frame, int length) {
  Framed* framed = static_cast<Framed*>(context);
  QUVO_FUZZ_CHECK(length >= 2 && frame[1] == length);
  QUVO_FUZZ_CHECK(frame >= framed->begin && frame + length <= framed->end);
  QUVO_FUZZ_CHECK(frame[0] == kQVHubKeyData || frame[0] == kQVHubKeyError);
  QUVO_FUZZ_CHECK(frame >= framed->last + framed->lastLength);  // in stream order, never overlapping
  framed->last = frame;
  framed->lastLength = length;
  if (frame[0] == kQVHubKeyData && length == framed->dataLength) {
    static quvo::fuzz::ExactStorage copy;
    CheckRoundTrip(copy.Hold(frame, static_cast<size_t>(length)), length, framed->format, framed->portType);
  }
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
  static quvo::fuzz::ExactStorage storage;
  unsigned char* piece = nullptr;
  size_t pieceLength = 0;
  while (chunks.Next(storage, &piece, &pieceLength)) {
    port.ReceivedHubData(static_cast<int>(pieceLength), piece);
    unsigned errorFlag = 7;
    const int step = kSteps[stepIndex];
    const unsigned parsed = port.GetParsedFrameCount();
    const int result = port.Update(step, format, &records.status, &records.frame, &errorFlag, headings);
    QUVO_FUZZ_CHECK(errorFlag <= 1);
    QUVO_FUZZ_CHECK(result == step || result == kQVStepIdle || result == -1);
    QUVO_FUZZ_CHECK(port.IsSensorReady() == 0 || port.IsSensorReady() == 1);
    QUVO_FUZZ_CHECK(port.GetParsedFrameCount() - parsed <= 1);  // the newest data frame of an update only
    // Only decoding and calibration write the records.
    if (port.GetParsedFrameCount() != parsed || step == kQVStepCalibrating) records.Check();
    if (moving) stepIndex = (stepIndex + 1) % kStepCount;
  }
  QUVO_FUZZ_CHECK(port.IsDisconnected() == 0);
  records.Check();
  CheckResynchronises(port, format, portType, records);

  // The framing on its own, and every data frame of the stream decoded from an exact copy.
  const unsigned char* whole = storage.Hold(stream, length);
  Framed framed{whole, whole + length, QVHubDataFrameLength(format), format, portType};
  const int used = QVFrameHubBytes(whole, static_cast<int>(length), CollectFramed, &framed);
  QUVO_FUZZ_CHECK(used >= 0 && static_cast<size_t>(used) <= length);

  // Behind the stream, the sync run frames to its very end, its last frame a sync frame.
  const size_t syncedLength = length + kSyncBytes;
  unsigned char* synced = storage.Reserve(syncedLength);
  memcpy(synced, stream, length);
  memcpy(synced + length, SyncRun(), kSyncBytes);
  Framed tail{synced, synced + syncedLength, 0, format, portType};
  QUVO_FUZZ_CHECK(QVFrameHubBytes(synced, static_cast<int>(syncedLength), CollectFramed, &tail) ==
                  static_cast<int>(syncedLength));
  QUVO_FUZZ_CHECK(tail.last == synced + syncedLength - sizeof(kSyncFrame) &&
                  memcmp(tail.last, kSyncFrame, sizeof(kSyncFrame)) == 0);
  reporting = nullptr;
  return 0;
}
