/*
 * Describes the capture format as constant data: small lists of header fields, frame fields and
 * entry shapes are combined into one table row per version range. A lookup by version and magic
 * picks the row, and the reader and writer then walk its lists in order, so the order within a
 * list is the byte order in the file. The remaining functions give field widths and choose between
 * a row's two entry shapes. Everything here is immutable, so returned pointers and references stay
 * valid for the whole run.
 */
#include "QvCapture/QvCaptureLayout.h"

#include <stdint.h>

namespace {

// Values are total bytes, auxiliary offset, raw offset. Id and quaternion fill the first 20 bytes;
// the vector adds 12 and the nine readings 18, hence 20 + 12 + 18 = 50.
constexpr QVCaptureEntryLayout kNoEntry = {0, -1, -1};
constexpr QVCaptureEntryLayout kEntry20 = {20, -1, -1};
constexpr QVCaptureEntryLayout kEntry38 = {38, -1, 20};
constexpr QVCaptureEntryLayout kEntry32 = {32, 20, -1};
constexpr QVCaptureEntryLayout kEntry50 = {50, 20, 32};

constexpr QVCaptureHeaderField kHeaderBlocks[] = {kQVHeaderVersion, kQVHeaderFrameDataSize,
                                                  kQVHeaderFrameCount};
constexpr QVCaptureHeaderField kHeaderTyped[] = {kQVHeaderVersion, kQVHeaderFrameCount};
constexpr QVCaptureHeaderField kHeaderPlain[] = {
    kQVHeaderVersion,     kQVHeaderFrameCount,    kQVHeaderFrameRate,  kQVHeaderSkipCount,
    kQVHeaderSensorCount, kQVHeaderFrameDataSize, kQVHeaderDataFormat, kQVHeaderRawDataFlag};
constexpr QVCaptureHeaderField kHeaderMagicOld[] = {
    kQVHeaderMagic,         kQVHeaderVersion,    kQVHeaderFrameCount,
    kQVHeaderFrameRate,     kQVHeaderRootHeight, kQVHeaderSensorCount,
    kQVHeaderFrameDataSize, kQVHeaderDataFormat, kQVHeaderRawDataFlag};
// The frame count has to stay third: FinishRecord patches it at byte 8, after 4 bytes of magic and
// 4 of version.
constexpr QVCaptureHeaderField kHeaderCurrent[] = {
    kQVHeaderMagic,       kQVHeaderVersion,     kQVHeaderFrameCount,    kQVHeaderFrameRate,
    kQVHeaderReserved,    kQVHeaderSensorCount, kQVHeaderFrameDataSize, kQVHeaderDataFormat,
    kQVHeaderRawDataFlag, kQVHeaderRootHeight};

// In each frame list the data comes last, because ReadFrame returns once it has handled it, and a
// size field must precede the data it measures.
constexpr QVCaptureFrameField kFrameBlocks[] = {kQVFrameNumber, kQVFrameData};
constexpr QVCaptureFrameField kFrameSized[] = {kQVFrameNumber, kQVFrameTimeStamp, kQVFrameDataSize,
                                               kQVFrameData};
constexpr QVCaptureFrameField kFrameStamped[] = {kQVFrameNumber, kQVFrameTimeStamp, kQVFrameData};
constexpr QVCaptureFrameField kFrameFlagged[] = {kQVFrameNumber, kQVFrameTimeStamp, kQVFrameSkipFlag,
                                                 kQVFrameData};
constexpr QVCaptureFrameField kFrameFlaggedSized[] = {kQVFrameNumber, kQVFrameTimeStamp, kQVFrameSkipFlag,
                                                      kQVFrameDataSize, kQVFrameData};

// Takes the length from the array's type, so a row's field count cannot drift from its list; a
// plain pointer would not compile.
template <typename T, int N>
constexpr int Count(const T (&)[N]) {
  return N;
}

#define QV_FIELDS(list) list, Count(list)

// Skipped leading frames of 2002 and later carry their own data size (the layout of
// 1000-2001); only 2002 and 2003 have any, since the magic versions skip none.
const QVCaptureLayout kLayouts[] = {
    {0, 0, false, QV_FIELDS(kHeaderBlocks), QV_FIELDS(kFrameBlocks), QV_FIELDS(kFrameBlocks),
     kQVFrameTwoBlocks, kEntry38, kNoEntry, 5},
    {1, 1, false, QV_FIELDS(kHeaderBlocks), QV_FIELDS(kFrameBlocks), QV_FIELDS(kFrameBlocks),
     kQVFrameTwoBlocks, kEntry20, kNoEntry, 5},
    {1000, 1000, false, QV_FIELDS(kHeaderTyped), QV_FIELDS(kFrameSized), QV_FIELDS(kFrameSized),
     kQVFrameTypedBlocks, kEntry38, kNoEntry, 5},
    {2000, 2001, false, QV_FIELDS(kHeaderTyped), QV_FIELDS(kFrameSized), QV_FIELDS(kFrameSized),
     kQVFrameTypedBlocks, kEntry20, kNoEntry, 5},
    {2002, 2002, false, QV_FIELDS(kHeaderPlain), QV_FIELDS(kFrameStamped), QV_FIELDS(kFrameSized),
     kQVFrameEntries, kEntry20, kNoEntry, -1},
    {2003, 2003, false, QV_FIELDS(kHeaderPlain), QV_FIELDS(kFrameStamped), QV_FIELDS(kFrameSized),
     kQVFrameEntries, kEntry20, kEntry38, -1},
    {2004, 2004, true, QV_FIELDS(kHeaderMagicOld), QV_FIELDS(kFrameStamped), QV_FIELDS(kFrameSized),
     kQVFrameEntries, kEntry20, kEntry38, 0},
    {2005, 2005, true, QV_FIELDS(kHeaderMagicOld), QV_FIELDS(kFrameFlagged), QV_FIELDS(kFrameFlaggedSized),
     kQVFrameEntries, kEntry20, kEntry38, 0},
    {2006, 2006, true, QV_FIELDS(kHeaderMagicOld), QV_FIELDS(kFrameFlagged), QV_FIELDS(kFrameFlaggedSized),
     kQVFrameEntries, kEntry32, kEntry50, 0},
    {2007, 2007, true, QV_FIELDS(kHeaderCurrent), QV_FIELDS(kFrameFlagged),
     QV_FIELDS(kFrameFlaggedSized), kQVFrameEntries, kEntry32, kEntry50, 0},
};

#undef QV_FIELDS

constexpr int kLayoutCount = Count(kLayouts);

}  // namespace

// The ranges do not overlap, so at most one row matches. 2001 without magic finds the 2000-2001
// row, while 1500, or 2004 without magic, gives null.
const QVCaptureLayout* QVFindCaptureLayout(int32_t version, bool magic) {
  for (const QVCaptureLayout& layout : kLayouts) {
    if (layout.magic == magic && version >= layout.firstVersion && version <= layout.lastVersion) {
      return &layout;
    }
  }
  return nullptr;
}

// StartRecord dereferences this unchecked, so the table must keep a magic row covering
// kQVCaptureVersion.
const QVCaptureLayout* QVCurrentCaptureLayout() { return QVFindCaptureLayout(kQVCaptureVersion, true); }

const QVCaptureLayout* QVCaptureLayouts(int* count) {
  if (count != nullptr) *count = kLayoutCount;
  return kLayouts;
}

// The widths add up to a frame's fixed part: number, time stamp and skip flag give 4 + 8 + 4 = 16,
// with the data counted separately.
int QVCaptureFrameFieldBytes(QVCaptureFrameField field) {
  switch (field) {
    case kQVFrameTimeStamp:
      return 8;
    case kQVFrameNumber:
    case kQVFrameSkipFlag:
    case kQVFrameDataSize:
      return 4;
    case kQVFrameData:
      return 0;
  }
  return 0;
}

// With the flag at 1, version 2003 yields 38-byte entries, but 2002 has no raw shape and stays at
// 20. A zero or negative flag selects the ordinary entry.
const QVCaptureEntryLayout& QVCaptureEntryFor(const QVCaptureLayout& layout, int32_t rawDataFlag) {
  return rawDataFlag >= 1 && layout.rawEntry.bytes > 0 ? layout.rawEntry : layout.entry;
}
