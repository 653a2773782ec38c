// iQSerialPort::Update: framing of the received bytes and the reports of one host update.
#include <string.h>

#include "QvSerialPort/QvHubFraming.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvLittleEndian.h"

namespace {

// Fields of a frame are read only when the frame is long enough to hold them; a shorter
// frame of that kind is ignored.
constexpr int kErrorFrameMin = 4;    // key, length, code, detail
constexpr int kMaskFrameMin = 4;     // key, length, code, mask
constexpr int kHeadingFrameMin = 7;  // key, length, code, float32
constexpr int kCheckFrameMin = 6;    // key, length, code, three nibble bytes

bool IsErrorFrame(const unsigned char* frame, int length) {
  return frame[0] == kQVHubKeyError && length >= kErrorFrameMin;
}

bool IsStatusFrame(const unsigned char* frame, int length, unsigned char code, int minimum) {
  return frame[0] == kQVHubKeyData && length >= minimum && frame[2] == code;
}

// Mask of the sensors whose sensor-check nibble is not 1: [3] low 0x01, [3] high 0x02,
// [4] low 0x04, [4] high 0x08, [5] high 0x20.
unsigned char SensorsNotReady(const unsigned char* frame) {
  // A nibble of 0 counts as not ready like everything else that is not 1, and the low nibble of
  // [5] is not looked at. Bytes 0x11, 0x01, 0x10 give 0x08: only the high nibble of [4] differs
  // from 1.
  unsigned char mask = 0;
  if ((frame[3] & 0x0F) != 1) mask |= 0x01;
  if ((frame[3] >> 4) != 1) mask |= 0x02;
  if ((frame[4] & 0x0F) != 1) mask |= 0x04;
  if ((frame[4] >> 4) != 1) mask |= 0x08;
  if ((frame[5] >> 4) != 1) mask |= 0x20;
  return mask;
}

}  // namespace

void iQSerialPort::CollectFrame(void* context, const unsigned char* frame, int length) {
  iQSerialPort* port = static_cast<iQSerialPort*>(context);
  // Key and length must both match; a data-key frame of another length goes to the message table
  // instead.
  const bool dataFrame = port->framingStep == kQVStepCapturing && frame[0] == kQVHubKeyData &&
                         length == port->framingDataLength;
  const bool calibrationFrame = port->framingStep == kQVStepCalibrating &&
                                IsStatusFrame(frame, length, kQVHubCodeCalibration, kMaskFrameMin);
  if (dataFrame) ++port->dataFrames;
  if (dataFrame || calibrationFrame) {
    // A newer frame overwrites the older one: three data frames in one Update raise dataFrames by
    // 3, but only the last is parsed.
    memcpy(port->lastData, frame, static_cast<size_t>(length));
    port->lastDataLength = length;
    return;
  }
  // When the table is full the newest frame takes the last entry.
  if (port->messageCount < kQVHubMessageCapacity) ++port->messageCount;
  // With 64 entries held the count stays at 64, so a 65th frame replaces index 63.
  Message& entry = port->messages[port->messageCount - 1];
  memset(entry.bytes, 0, sizeof(entry.bytes));
  memcpy(entry.bytes, frame, static_cast<size_t>(length));
  entry.length = length;
}

void iQSerialPort::ReportError(int code, unsigned char detail) {
  if (msErrorFunc != nullptr) msErrorFunc(this, portType, code, detail);
}

void iQSerialPort::ApplyCalibration(iQDevicesStatusData* status) {
  if (status == nullptr || status->devices == nullptr) return;
  if (portType != 0 && portType != 1) return;
  // CollectFrame let the calibration frame in only with at least 4 bytes, so byte 3 belongs to it.
  const unsigned char mask = lastData[3];
  for (int slot = 1; slot <= kQVHubSensorsPerPort; ++slot) {
    const int id = QVHubSensorId(portType, slot);
    // Sensor ids start at 1. With a deviceCount of 5, a port of type 1 (sensors 6-10) writes
    // nothing.
    if (id > status->deviceCount) continue;
    status->devices[id - 1].calibrated = (mask & kQVHubSensorMask[slot - 1]) != 0 ? 1 : 0;
  }
}

int iQSerialPort::Update(int step, int format, iQDevicesStatusData* status, iQRawMotionData* frame,
                         unsigned* errorFlag, float* headings) {
  MoveReceivedBytes();
  unsigned localFlag = 0;
  if (errorFlag == nullptr) errorFlag = &localFlag;
  *errorFlag = 0;
  // These per-update fields must be set before the framing below, because CollectFrame reads the
  // step and data length and appends to the table while QVFrameHubBytes runs.
  messageCount = 0;
  lastDataLength = 0;
  framingStep = step;
  framingDataLength = QVHubDataFrameLength(format);

  const int framed = QVFrameHubBytes(workBuffer, workLength, &iQSerialPort::CollectFrame, this);
  if (framed > 0) {
    // Bytes of an unfinished frame move to the front and wait for the next Update: of 200 bytes
    // with 190 framed, 10 stay. The ranges may overlap, hence memmove.
    memmove(workBuffer, workBuffer + framed, static_cast<size_t>(workLength - framed));
    workLength -= framed;
  }

  if (step == kQVStepCalibrating && lastDataLength > 0) ApplyCalibration(status);
  // Runs at most once per Update, so the skip count falls by one for an Update with data frames,
  // however many of them arrived.
  if (step == kQVStepCapturing && lastDataLength > 0) ParseMotionData(format, lastData, frame);
  const int result = ExamineMessages(step, errorFlag, headings);
  messageCount = 0;
  return result;
}

// Every message is judged by the step passed in, even after result has changed. Some cases return
// early and leave the later messages of this Update unexamined.
int iQSerialPort::ExamineMessages(int step, unsigned* errorFlag, float* headings) {
  int result = step;
  for (int i = 0; i < messageCount; ++i) {
    const unsigned char* bytes = messages[i].bytes;
    const int length = messages[i].length;
    const bool error = IsErrorFrame(bytes, length);
    // Code 0 stands for both "no error frame" and an error-key frame that acknowledges, so the
    // cases test error together with code.
    const int code = error ? bytes[2] : 0;
    const unsigned char detail = error ? bytes[3] : 0;
    switch (step) {
      case kQVStepCalibrating:
        if (error && code != 0) {
          ReportError(code, detail);
          *errorFlag = 1;
        }
        break;
      case kQVStepCaptureStarting:
        if (error && code != 0) {
          ReportError(code, detail);
          *errorFlag = 1;
        } else if (IsStatusFrame(bytes, length, kQVHubCodeSetupPose, kMaskFrameMin)) {
          if (bytes[3] != kQVHubPoseAllPassed) {
            *errorFlag = 1;
            // The complement, cut to the bits of the full mask, leaves a bit set for each sensor
            // that did not pass.
            const unsigned char missing = static_cast<unsigned char>(~bytes[3] & kQVHubPoseAllPassed);
            ReportError(kQVHubErrorSensorsMissing, missing);
            return result;
          }
        } else if (IsStatusFrame(bytes, length, kQVHubCodeHeading, kHeadingFrameMin)) {
          float heading = QVLoadFloatLE(bytes + 3);
          // A heading of -190 becomes 170; values above 180 are passed on as they are.
          if (heading < -180.0f) heading += 360.0f;
          if (headings != nullptr) headings[portType == 0 ? 0 : 1] = heading;
        }
        break;
      case kQVStepCapturing:
        if (error && code != 0) {
          ReportError(code, detail);
          if (code == kQVHubErrorSensorsMissing) {
            *errorFlag = 1;
            // Only missing sensors end the capture; other codes are just reported. The loop goes
            // on, so later errors still reach the callback.
            result = -1;
          }
        }
        break;
      case kQVStepSensorCheck:
        if (error && code != 0) {
          *errorFlag = 1;
          result = -1;
          ReportError(code, detail);
        } else if (IsStatusFrame(bytes, length, kQVHubCodeSensorCheck, kCheckFrameMin)) {
          const unsigned char notReady = SensorsNotReady(bytes);
          // Sensors that are not ready change neither the step nor errorFlag; the callback gets
          // their mask and sensorReady stays 0, so the check can be repeated.
          sensorReady = notReady == 0 ? 1 : 0;
          if (notReady != 0) ReportError(kQVHubErrorSensorsMissing, notReady);
          return result;
        }
        break;
      case kQVStepStoppingCapture:
        // Code 0 acknowledges the stop: the step becomes idle and the callback is told with code
        // 0.
        if (error && code == 0) {
          result = kQVStepIdle;
          ReportError(0, detail);
        } else if (error) {
          *errorFlag = 1;
          ReportError(code, detail);
        }
        break;
      case kQVStepStoppingCalibration:
        if (error && code != 0) {
          *errorFlag = 1;
          ReportError(code, detail);
          return result;
        }
        // Only code 0 gets here, so this is the acknowledgement; unlike the end of a capture it is
        // not reported to the callback.
        if (error) result = kQVStepIdle;
        break;
      default:
        if (error && code != 0) ReportError(code, detail);
        break;
    }
  }
  return result;
}
