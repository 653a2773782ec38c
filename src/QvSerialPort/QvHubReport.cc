// Decoding of the Hub's error, acknowledgement and status frames.
#include "QvSerialPort/QvHubReport.h"

#include "QvSerialPort/QvHubFraming.h"
#include "runtime/QvLittleEndian.h"

namespace {

// Bytes a frame of each kind needs for its fields: key, length, code, then the fields.
constexpr int kErrorFrameMin = 4;    // code, detail
constexpr int kMaskFrameMin = 4;     // mask
constexpr int kHeadingFrameMin = 7;  // float32
constexpr int kCheckFrameMin = 6;    // three nibble bytes

// Mask of the sensors whose sensor-check nibble is not 1.
unsigned char SensorsNotReady(const unsigned char* frame) {
  unsigned char mask = 0;
  if ((frame[3] & 0x0F) != 1) mask |= 0x01;
  if ((frame[3] >> 4) != 1) mask |= 0x02;
  if ((frame[4] & 0x0F) != 1) mask |= 0x04;
  if ((frame[4] >> 4) != 1) mask |= 0x08;
  if ((frame[5] >> 4) != 1) mask |= 0x20;
  return mask;
}

int Kind(const unsigned char* frame, int length) {
  if (frame == nullptr || length < 3) return kQVHubReportNone;
  if (frame[0] == kQVHubKeyError) return length >= kErrorFrameMin ? kQVHubReportError : kQVHubReportNone;
  if (frame[0] != kQVHubKeyData) return kQVHubReportNone;
  switch (frame[2]) {
    case kQVHubCodeCalibration: return length >= kMaskFrameMin ? kQVHubReportCalibration : kQVHubReportNone;
    case kQVHubCodeSetupPose: return length >= kMaskFrameMin ? kQVHubReportSetupPose : kQVHubReportNone;
    case kQVHubCodeHeading: return length >= kHeadingFrameMin ? kQVHubReportHeading : kQVHubReportNone;
    case kQVHubCodeSensorCheck: return length >= kCheckFrameMin ? kQVHubReportSensorCheck : kQVHubReportNone;
    default: return kQVHubReportNone;
  }
}

}  // namespace

int QVDecodeHubReport(const unsigned char* frame, int length, QVHubReport* out) {
  QVHubReport report = {};
  report.kind = Kind(frame, length);
  switch (report.kind) {
    case kQVHubReportError:
      report.code = frame[2];
      report.detail = frame[3];
      break;
    case kQVHubReportCalibration:
    case kQVHubReportSetupPose:
      report.mask = frame[3];
      break;
    case kQVHubReportHeading:
      report.heading = QVLoadFloatLE(frame + 3);
      if (report.heading < -180.0f) report.heading += 360.0f;
      break;
    case kQVHubReportSensorCheck:
      report.mask = SensorsNotReady(frame);
      break;
    default:
      break;
  }
  if (out != nullptr) *out = report;
  return report.kind;
}
