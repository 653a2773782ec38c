// Decoding of the Hub's report frames: errors and acknowledgements (key 0x1E) and the
// status reports of calibration, set-up pose, heading and sensor check (key 0xFE with a
// status code in byte 2). Pure: no device, no lock, no state.
//
// Layouts (byte offsets within the frame; the length byte counts the whole frame):
//   error        1E len code detail ...       code 0 acknowledges a command
//   calibration  FE len D0 mask ...           mask of the calibrated sensors
//   set-up pose  FE len D1 mask ...           mask of the sensors that passed (2F: all)
//   heading      FE len D2 float32 ...        degrees, little-endian
//   sensor check FE len D3 b3 b4 b5 ...       one ready nibble per sensor (1 = ready):
//                b3 low 0x01, b3 high 0x02, b4 low 0x04, b4 high 0x08, b5 high 0x20;
//                the low nibble of b5 is not used
// Sensor masks use the bits of kQVHubSensorMask (QvRecords/QvMotionData.h). A frame too
// short for its fields is no report.
#ifndef QUVO_QVSERIALPORT_QVHUBREPORT_H
#define QUVO_QVSERIALPORT_QVHUBREPORT_H

enum QVHubReportKind {
  kQVHubReportNone = 0,      // not a report, or one too short for its fields
  kQVHubReportError = 1,     // an error (code != 0) or an acknowledgement (code 0)
  kQVHubReportCalibration = 2,
  kQVHubReportSetupPose = 3,
  kQVHubReportHeading = 4,
  kQVHubReportSensorCheck = 5,
};

struct QVHubReport {
  int kind;              // QVHubReportKind
  int code;              // error: the code byte
  unsigned char detail;  // error: the detail byte
  // calibration: the calibrated sensors; set-up pose: the sensors that passed (the byte as
  // sent: kQVHubPoseAllPassed when all did); sensor check: the sensors whose nibble is not
  // 1. 0 for the other kinds.
  unsigned char mask;
  float heading;         // heading: degrees, a value below -180 raised by 360; else 0
};

// Decodes frame (length bytes, the frame's length byte) into out (may be null) and returns
// the kind; out is zeroed for kQVHubReportNone. A null frame is no report.
int QVDecodeHubReport(const unsigned char* frame, int length, QVHubReport* out);

#endif
