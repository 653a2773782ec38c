// The header of a capture file (.qvm) as its version's layout lays it out, and the checks that
// decide whether the reader can read the file honestly: every field within its range and
// consistent with the others. A header that fails gets one line naming the field and its value.
//
// What is checked, for the versions whose header holds the field:
// - counts: frame count and skip count not negative, the frame count not below the skip count;
// - frame data: versions 0 and 1 from both sensor blocks up to 4096 bytes; versions 2002 and
//   later 0 to 4096 bytes and exactly sensor count times the entry size of the format;
// - sensor count 1 to 51, raw-data flag 0 or 1, and (where the version honours the flag) the
//   flag set exactly for data format 2, the only format with raw readings;
// - root height finite, at most 1e6 in magnitude and, when positive, at least 0.001 (playback
//   divides by it).
// The frame rate is never a reason to refuse: a rate outside 1-1000 Hz (the writer stores -1
// when the host gave none) counts as unknown, and the reader then takes it from the frames'
// time stamps. The reserved word of version 2007 is not interpreted.
#ifndef QUVO_QVCAPTURE_QVCAPTUREHEADER_H
#define QUVO_QVCAPTURE_QVCAPTUREHEADER_H

#include <stddef.h>
#include <stdint.h>

struct QVCaptureLayout;

static const int kQVCaptureMaxSensors = 51;             // entries per frame at most (sensor ids 1-51)
static const int kQVCaptureMinRate = 1;                 // Hz; a header rate outside 1-1000 is unknown
static const int kQVCaptureMaxRate = 1000;              // Hz
static const float kQVCaptureMaxMagnitude = 1.0e6f;     // root height and positions, file units
static const float kQVCaptureMinRootHeight = 1.0e-3f;   // file units; a positive height below is refused
static const size_t kQVCaptureRefusalBytes = 192;       // one line of refusal, terminator included

struct QVCaptureHeader {
  int32_t version = 0;
  int32_t frameCount = 0;      // frames that follow, the skipped leading ones included
  int32_t frameRate = -1;      // Hz as stored; -1 where the version has no rate
  int32_t skipCount = 0;       // leading frames dropped
  int32_t sensorCount = -1;    // -1 where the version has no sensor count
  int32_t frameDataSize = -1;  // bytes; -1 where each frame carries its own size
  int32_t dataFormat = -1;     // 1, 2 or 3; -1 where the version does not store it
  int32_t rawDataFlag = 0;     // 0 where the version has no flag
  bool hasRawDataFlag = false;
  bool hasRootHeight = false;
  float rootHeight = 0.0f;  // file units
};

// Decodes the header at bytes (QVCaptureHeaderBytes(layout) of them).
void QVDecodeCaptureHeader(const uint8_t* bytes, const QVCaptureLayout& layout, QVCaptureHeader* header);

// true when the reader can read a file with this header; false with one line in why
// (whyBytes with the terminator) otherwise.
bool QVCheckCaptureHeader(const QVCaptureHeader& header, const QVCaptureLayout& layout, char* why, size_t whyBytes);

// A root height the reader takes: finite, at most 1e6 in magnitude, at least 0.001 when
// positive (0 or below: none).
bool QVIsCaptureRootHeight(float height);

// The header's rate in Hz, or -1 when it has none or one outside 1-1000 Hz.
int QVCaptureHeaderRate(const QVCaptureHeader& header);

#endif
