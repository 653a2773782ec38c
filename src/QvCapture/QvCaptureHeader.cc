/*
 * Turns the raw header bytes of a capture file into a QVCaptureHeader and judges whether the
 * result can be read. The layout drives both steps: its field list tells the decoder what each
 * word means, and its frame kind tells the check which size rules apply. Decoding does not judge
 * values, so a decoded header has to go through QVCheckCaptureHeader before its counts and sizes
 * are relied on. The frame rate stays outside that check and is read through QVCaptureHeaderRate.
 */
#include "QvCapture/QvCaptureHeader.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>

#include "QvCapture/QvCaptureLayout.h"
#include "runtime/QvLittleEndian.h"

namespace {

bool Refuse(char* why, size_t whyBytes, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Returns false so that a check can write its reason and fail in one statement; vsnprintf cuts the
// line to whyBytes.
bool Refuse(char* why, size_t whyBytes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(why, whyBytes, format, args);
  va_end(args);
  return false;
}

}  // namespace

bool QVIsCaptureRootHeight(float h) {
  // The comparison is negated because any comparison with NaN is false; written as a plain
  // "greater than" it would let NaN through.
  if (!(fabsf(h) <= kQVCaptureMaxMagnitude)) return false;  // NaN and infinities fail here too
  // 0 and -1 pass as no height, 0.001 passes as a height, and 0.0005 is refused.
  return h <= 0.0f || h >= kQVCaptureMinRootHeight;
}

void QVDecodeCaptureHeader(const uint8_t* p, const QVCaptureLayout& layout, QVCaptureHeader* h) {
  *h = QVCaptureHeader();
  // The layout's skip count is the default; a skip count field in the header replaces it in the
  // loop below.
  h->skipCount = layout.skipCount;
  // p moves on by one field in each round, whatever the field is, so the order of layout.header
  // must match the order in the file.
  for (int i = 0; i < layout.headerFields; ++i, p += kQVCaptureHeaderFieldBytes) {
    switch (layout.header[i]) {
      case kQVHeaderVersion:
        h->version = QVLoadInt32LE(p);
        break;
      case kQVHeaderFrameCount:
        h->frameCount = QVLoadInt32LE(p);
        break;
      case kQVHeaderFrameRate:
        h->frameRate = QVLoadInt32LE(p);
        break;
      case kQVHeaderSkipCount:
        h->skipCount = QVLoadInt32LE(p);
        break;
      case kQVHeaderSensorCount:
        h->sensorCount = QVLoadInt32LE(p);
        break;
      case kQVHeaderFrameDataSize:
        h->frameDataSize = QVLoadInt32LE(p);
        break;
      case kQVHeaderDataFormat:
        h->dataFormat = QVLoadInt32LE(p);
        break;
      case kQVHeaderRawDataFlag:
        h->rawDataFlag = QVLoadInt32LE(p);
        // Lets the check tell a stored 0 from a version without the flag.
        h->hasRawDataFlag = true;
        break;
      case kQVHeaderRootHeight:
        h->rootHeight = QVLoadFloatLE(p);
        h->hasRootHeight = true;
        break;
      case kQVHeaderMagic:
      case kQVHeaderReserved:
        // These fields are not kept, but their bytes are still stepped over.
        break;
    }
  }
}

bool QVCheckCaptureHeader(const QVCaptureHeader& h, const QVCaptureLayout& layout, char* why, size_t whyBytes) {
  if (h.frameCount < 0) return Refuse(why, whyBytes, "the header's frame count is negative (%d)", h.frameCount);
  if (h.skipCount < 0) return Refuse(why, whyBytes, "the header's skip count is negative (%d)", h.skipCount);
  // Equal counts pass: such a file merely has no frames left after the skipped ones.
  if (h.frameCount < h.skipCount) {
    return Refuse(why, whyBytes, "the header's frame count %d is below its skip count %d", h.frameCount,
                  h.skipCount);
  }
  const QVCaptureEntryLayout& entry = QVCaptureEntryFor(layout, h.rawDataFlag);
  // Within a case the order matters for the message: a field's own range is tested before it is
  // compared with other fields.
  switch (layout.frameData) {
    case kQVFrameTwoBlocks: {
      const int blocks = QVCaptureTwoBlockBytes(entry);
      if (h.frameDataSize < blocks || h.frameDataSize > kQVCaptureMaxFrameData) {
        return Refuse(why, whyBytes, "the frame data size %d is outside the %d bytes of the two sensor blocks to %d",
                      h.frameDataSize, blocks, kQVCaptureMaxFrameData);
      }
      break;
    }
    case kQVFrameTypedBlocks:  // every frame carries its own size, checked where it is read
      break;
    case kQVFrameEntries: {
      if (h.frameDataSize < 0 || h.frameDataSize > kQVCaptureMaxFrameData) {
        return Refuse(why, whyBytes, "the frame data size %d is outside 0 to %d bytes", h.frameDataSize,
                      kQVCaptureMaxFrameData);
      }
      if (h.hasRawDataFlag && h.rawDataFlag != 0 && h.rawDataFlag != 1) {
        return Refuse(why, whyBytes, "the raw-data flag is %d; it must be 0 or 1", h.rawDataFlag);
      }
      if (h.sensorCount < 1 || h.sensorCount > kQVCaptureMaxSensors) {
        return Refuse(why, whyBytes, "the sensor count %d is outside 1 to %d", h.sensorCount, kQVCaptureMaxSensors);
      }
      // Widened before multiplying, so the product is formed in 64 bits. With entries of 24 bytes,
      // 20 sensors need a frame data size of exactly 480.
      const int64_t expected = static_cast<int64_t>(h.sensorCount) * entry.bytes;
      if (h.frameDataSize != expected) {
        return Refuse(why, whyBytes, "the frame data size %d is not %d sensors of %d bytes (%lld)", h.frameDataSize,
                      h.sensorCount, entry.bytes, static_cast<long long>(expected));
      }
      // Only the versions that honour the flag have raw entries; there it must agree with the
      // format the recording was made in.
      if (layout.rawEntry.bytes > 0 && h.dataFormat >= 0 && h.rawDataFlag != (h.dataFormat == 2 ? 1 : 0)) {
        // Reached with flag 1 and format 1, or flag 0 and format 2; a negative format counts as
        // not stored and skips the comparison.
        return Refuse(why, whyBytes,
                      "the raw-data flag %d does not match data format %d (only format 2 has raw readings)",
                      h.rawDataFlag, h.dataFormat);
      }
      break;
    }
  }
  if (h.hasRootHeight && !QVIsCaptureRootHeight(h.rootHeight)) {
    return Refuse(why, whyBytes, "the root height %g is not a height (finite, at most %g, at least %g when positive)",
                  static_cast<double>(h.rootHeight), static_cast<double>(kQVCaptureMaxMagnitude),
                  static_cast<double>(kQVCaptureMinRootHeight));
  }
  return true;
}

int QVCaptureHeaderRate(const QVCaptureHeader& h) {
  // Both limits are included: 1 and 1000 are returned as they are, 0 and 1001 give -1.
  return h.frameRate >= kQVCaptureMinRate && h.frameRate <= kQVCaptureMaxRate ? h.frameRate : -1;
}
