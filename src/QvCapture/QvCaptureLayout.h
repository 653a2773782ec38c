// The capture-file (.qvm) layouts: the constants of the format and one table row per range of
// versions, saying which header fields come in which order, how a frame is laid out and how
// large its sensor entries are.
//
// Every field is little-endian; int32 is two's complement, float32 IEEE-754 single. The writer
// produces only the current version (2007); the reader accepts every row of the table and no
// other version (a later version's layout is not known, so it is not guessed at). The
// rows are the single description of the format: the writer's header, the reader and the
// test files are all built from them.
#ifndef QUVO_QVCAPTURE_QVCAPTURELAYOUT_H
#define QUVO_QVCAPTURE_QVCAPTURELAYOUT_H

#include <stdint.h>

static const int32_t kQVCaptureVersion = 2007;                 // the version written
static const uint8_t kQVCaptureMagic[4] = {'Q', 'V', 'M', 0};  // "QVM" and a zero byte
static const int kQVCaptureProbeBytes = 36;                    // read before the version is known
static const int kQVCaptureHeaderFieldBytes = 4;               // every header field is 4 bytes
static const int kQVCaptureFrameCountOffset = 8;               // frameCount in the magic versions' header
static const int kQVCaptureMaxFrameData = 4096;                // bytes: frame data of versions 1000 and later
static const int kQVCaptureTimeStampRate = 60;                 // Hz: the nominal rate of written time stamps

// Frame data of versions 0 and 1, and the typed blocks of 1000-2001: a 4-byte block header
// followed by five entries (one entry for a typed block of another type).
static const int kQVCaptureBlockHeaderBytes = 4;
static const int kQVCaptureEntriesPerBlock = 5;

// Header fields, each 4 bytes.
enum QVCaptureHeaderField : uint8_t {
  kQVHeaderMagic,          // "QVM\0"
  kQVHeaderVersion,        // int32
  kQVHeaderFrameCount,     // int32, frames that follow (the skipped ones included)
  kQVHeaderFrameRate,      // int32, Hz; negative = unknown
  kQVHeaderSkipCount,      // int32, leading frames to drop
  kQVHeaderSensorCount,    // int32, entries per frame
  kQVHeaderFrameDataSize,  // int32, bytes of frame data per frame
  kQVHeaderDataFormat,     // int32, 1, 2 or 3 (not used by the reader)
  kQVHeaderRawDataFlag,    // int32, 0 or 1: entries carry raw readings
  kQVHeaderRootHeight,     // float32, bind height of the skeleton's root joint, host units
  kQVHeaderReserved,       // int32, written 0
};

// Frame fields.
enum QVCaptureFrameField : uint8_t {
  kQVFrameNumber,     // int32, not interpreted
  kQVFrameTimeStamp,  // uint64, ms
  kQVFrameSkipFlag,   // int32, non-zero: the frame carried no new device data
  kQVFrameDataSize,   // int32, bytes of the frame data that follows
  kQVFrameData,       // the frame data: of the preceding size field, else of the header's
};

// How the frame data holds its entries.
enum QVCaptureFrameData : uint8_t {
  kQVFrameTwoBlocks,    // block A (header = int32 time stamp, ms) and block B, five entries each
  kQVFrameTypedBlocks,  // blocks whose first header byte 0 or 1 means five entries, else one
  kQVFrameEntries,      // entries back to back
};

// A sensor entry: byte 0 the sensor id, bytes 4-19 the quaternion (w, x, y, z).
struct QVCaptureEntryLayout {
  int bytes;      // 0: no such entry
  int auxOffset;  // three float32 of the auxiliary vector, -1 none
  int rawOffset;  // nine int16 raw readings, -1 none
};
static const int kQVCaptureQuaternionOffset = 4;

struct QVCaptureLayout {
  int32_t firstVersion;
  int32_t lastVersion;
  bool magic;  // the file starts with kQVCaptureMagic, the version follows
  const QVCaptureHeaderField* header;
  int headerFields;
  const QVCaptureFrameField* frame;  // a kept frame
  int frameFields;
  const QVCaptureFrameField* skippedFrame;  // a leading skipped frame
  int skippedFrameFields;
  QVCaptureFrameData frameData;
  QVCaptureEntryLayout entry;     // without raw readings (or always, where rawEntry is none)
  QVCaptureEntryLayout rawEntry;  // with the raw-data flag set; bytes 0: the flag is not honoured
  int skipCount;                  // leading frames dropped; -1: the header's skip count
};

// The row of a version, or null when that version is not accepted with (or without) the magic.
const QVCaptureLayout* QVFindCaptureLayout(int32_t version, bool magic);
// The row of the version that is written.
const QVCaptureLayout* QVCurrentCaptureLayout();

// Every row, in version order (for tests and tools).
const QVCaptureLayout* QVCaptureLayouts(int* count);

inline int QVCaptureHeaderBytes(const QVCaptureLayout& layout) {
  return layout.headerFields * kQVCaptureHeaderFieldBytes;
}

// Width of a fixed frame field; 0 for kQVFrameData.
int QVCaptureFrameFieldBytes(QVCaptureFrameField field);

// Entry size of a layout for a raw-data flag.
const QVCaptureEntryLayout& QVCaptureEntryFor(const QVCaptureLayout& layout, int32_t rawDataFlag);

// Frame data of versions 0 and 1: both blocks, bytes.
inline int QVCaptureTwoBlockBytes(const QVCaptureEntryLayout& entry) {
  return 2 * (kQVCaptureBlockHeaderBytes + kQVCaptureEntriesPerBlock * entry.bytes);
}

#endif
