// The golden capture files: one small file per accepted version, assembled here straight
// from the format's layout table (never by the library's writer), and the content every one
// of them holds, for the read-back tests.
//
// Each file has three kept frames (time stamps 0, 16, 33 ms) after the version's leading
// skipped frames, whose content differs so that a skipped frame read as a kept one shows.
// Entries that carry no sensor (id 0, or a stored -1) are mixed in; bytes an entry does not
// use are filled with a marker. The files are committed under tests/fixtures/capture/ and
// seed the capture-file fuzzer; golden_tests checks that this generator still makes them
// byte for byte (regenerate with QvCapture_golden_writer <dir>).
#ifndef QUVO_TESTS_QVCAPTURE_CAPTUREGOLDEN_H
#define QUVO_TESTS_QVCAPTURE_CAPTUREGOLDEN_H

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "QvCapture/QvCaptureLayout.h"
#include "math/QvQuaternion.h"

namespace quvo::test {

// One golden case: the version a golden file is written in and the header values it carries.
struct GoldenCase {
  int32_t version;
  bool raw;           // raw-data flag set (where the version has the flag)
  int32_t frameRate;  // Hz, where the header has a rate
  float rootHeight;   // where the header has a root height
  int32_t skipCount;  // where the header has a skip count
};

inline const GoldenCase kGoldenCases[] = {
    {0, false, -1, 0.0f, 0},     {1, false, -1, 0.0f, 0},    {1000, false, -1, 0.0f, 0},
    {2000, false, -1, 0.0f, 0},  {2001, false, -1, 0.0f, 0}, {2002, false, -1, 0.0f, 2},
    {2003, true, 30, 0.0f, 1},   {2004, false, 60, 0.9f, 0}, {2005, true, -1, 1.0f, 0},
    {2006, false, 120, 1.1f, 0}, {2007, true, 60, 0.95f, 0},
};

constexpr int kGoldenKeptFrames = 3;
constexpr uint8_t kGoldenStoredMinusOne = 0xFF;  // first byte of an int32 -1
constexpr uint8_t kGoldenUnusedByte = 0xAB;      // bytes 1-3 of the short entries
constexpr int kGoldenTwoBlockPadding = 6;        // bytes after the two blocks of versions 0, 1
constexpr int kGoldenTypedSingleBlockType = 9;   // a typed block that holds one entry

inline std::string GoldenFileName(int32_t version) {
  char name[32];
  snprintf(name, sizeof(name), "capture_v%04d.qvm", static_cast<int>(version));
  return name;
}

// Content. frame is the kept frame's index; the skipped frame i uses frame -1 - i.
inline iQQuaternionData GoldenQuaternion(int frame, int id) {
  return iQQuaternionData{0.5f + 0.125f * static_cast<float>(frame), static_cast<float>(id) / 64.0f,
                          -0.25f + static_cast<float>(frame) / 8.0f, -static_cast<float>(id) / 128.0f};
}
inline float GoldenAux(int frame, int id, int axis) {
  return static_cast<float>(frame) + 0.5f - static_cast<float>(id) * static_cast<float>(axis + 1);
}
inline int16_t GoldenRaw(int frame, int id, int reading) {
  return static_cast<int16_t>(id * 300 - frame * 1000 + reading * 7 - 9000);
}
inline uint64_t GoldenTimeStamp(int frame) {
  return frame < 0 ? 5000 : static_cast<uint64_t>(frame) * 1000 / 60;
}
inline int32_t GoldenSkipFlag(int frame) { return frame == 1 ? 1 : 0; }

// Sensor ids of a frame in file order (0 and kGoldenStoredMinusOne carry no sensor).
inline std::vector<int> GoldenEntryIds(QVCaptureFrameData kind) {
  switch (kind) {
    case kQVFrameTwoBlocks:
      return {1, 2, 3, 4, 5, 6, 0, 8, 9, 10};  // block A, block B
    case kQVFrameTypedBlocks:
      return {1, 2, 3, 4, 5, 6, 7, 8, 9, kGoldenStoredMinusOne, 18};  // five, five, one
    case kQVFrameEntries:
      break;
  }
  return {1, 6, kGoldenStoredMinusOne, 51};
}

inline bool GoldenCarriesSensor(int id) { return id >= 1 && id <= 51; }

inline const QVCaptureLayout& GoldenLayout(const GoldenCase& golden) {
  const QVCaptureLayout* layout = QVFindCaptureLayout(golden.version, true);
  if (layout == nullptr) layout = QVFindCaptureLayout(golden.version, false);
  return *layout;
}

inline const QVCaptureEntryLayout& GoldenEntry(const GoldenCase& golden) {
  const QVCaptureLayout& layout = GoldenLayout(golden);
  return golden.raw && layout.rawEntry.bytes > 0 ? layout.rawEntry : layout.entry;
}

inline int GoldenSkippedFrames(const GoldenCase& golden) {
  const int fixed = GoldenLayout(golden).skipCount;
  return fixed >= 0 ? fixed : golden.skipCount;
}

inline void GoldenAppendEntry(ByteBuilder& out, const QVCaptureEntryLayout& entry, int frame, int id) {
  const size_t start = out.size();
  const bool sensor = GoldenCarriesSensor(id);
  if (entry.auxOffset >= 0) {
    out.I32(id == kGoldenStoredMinusOne ? -1 : id);  // the long entries store an int32 id
  } else {
    out.U8(static_cast<uint8_t>(id)).Fill(3, kGoldenUnusedByte);
  }
  const iQQuaternionData q = sensor ? GoldenQuaternion(frame, id) : iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f};
  out.F32(q.w).F32(q.x).F32(q.y).F32(q.z);
  if (entry.auxOffset >= 0) {
    for (int axis = 0; axis < 3; ++axis) out.F32(sensor ? GoldenAux(frame, id, axis) : 0.0f);
  }
  if (entry.rawOffset >= 0) {
    for (int r = 0; r < 9; ++r) out.I16(sensor ? GoldenRaw(frame, id, r) : 0);
  }
  while (out.size() - start < static_cast<size_t>(entry.bytes)) out.U8(kGoldenUnusedByte);
}

inline std::vector<uint8_t> GoldenFrameData(const GoldenCase& golden, int frame) {
  const QVCaptureLayout& layout = GoldenLayout(golden);
  const QVCaptureEntryLayout& entry = GoldenEntry(golden);
  const std::vector<int> ids = GoldenEntryIds(layout.frameData);
  ByteBuilder out;
  switch (layout.frameData) {
    case kQVFrameTwoBlocks:
      out.I32(static_cast<int32_t>(GoldenTimeStamp(frame)));  // block A's header: the time stamp
      for (int e = 0; e < kQVCaptureEntriesPerBlock; ++e) GoldenAppendEntry(out, entry, frame, ids[e]);
      out.Fill(kQVCaptureBlockHeaderBytes, 0xCD);  // block B's header is not used
      for (int e = 5; e < 10; ++e) GoldenAppendEntry(out, entry, frame, ids[e]);
      out.Fill(kGoldenTwoBlockPadding, 0xEE);
      break;
    case kQVFrameTypedBlocks:
      out.U8(0).Fill(3, 0);  // type 0: five entries
      for (int e = 0; e < 5; ++e) GoldenAppendEntry(out, entry, frame, ids[e]);
      out.U8(1).Fill(3, 0);  // type 1: five entries
      for (int e = 5; e < 10; ++e) GoldenAppendEntry(out, entry, frame, ids[e]);
      out.U8(kGoldenTypedSingleBlockType).Fill(3, 0);  // any other type: one entry
      GoldenAppendEntry(out, entry, frame, ids[10]);
      break;
    case kQVFrameEntries:
      for (int id : ids) GoldenAppendEntry(out, entry, frame, id);
      break;
  }
  return out.bytes();
}

inline void GoldenAppendFrame(ByteBuilder& out, const GoldenCase& golden, const QVCaptureFrameField* fields,
                              int fieldCount, int number, int frame) {
  const std::vector<uint8_t> data = GoldenFrameData(golden, frame);
  for (int f = 0; f < fieldCount; ++f) {
    switch (fields[f]) {
      case kQVFrameNumber:
        out.I32(number);
        break;
      case kQVFrameTimeStamp:
        out.U64(GoldenTimeStamp(frame));
        break;
      case kQVFrameSkipFlag:
        out.I32(frame >= 0 ? GoldenSkipFlag(frame) : 0);
        break;
      case kQVFrameDataSize:
        out.I32(static_cast<int32_t>(data.size()));
        break;
      case kQVFrameData:
        out.Append(data);
        break;
    }
  }
}

inline std::vector<uint8_t> BuildGoldenCapture(const GoldenCase& golden) {
  const QVCaptureLayout& layout = GoldenLayout(golden);
  const int skipped = GoldenSkippedFrames(golden);
  const int32_t dataSize = static_cast<int32_t>(GoldenFrameData(golden, 0).size());
  ByteBuilder out;
  for (int i = 0; i < layout.headerFields; ++i) {
    switch (layout.header[i]) {
      case kQVHeaderMagic:
        out.Text("QVM", 4);
        break;
      case kQVHeaderVersion:
        out.I32(golden.version);
        break;
      case kQVHeaderFrameCount:
        out.I32(skipped + kGoldenKeptFrames);
        break;
      case kQVHeaderFrameRate:
        out.I32(golden.frameRate);
        break;
      case kQVHeaderSkipCount:
        out.I32(golden.skipCount);
        break;
      case kQVHeaderSensorCount:
        out.I32(static_cast<int32_t>(GoldenEntryIds(layout.frameData).size()));
        break;
      case kQVHeaderFrameDataSize:
        out.I32(dataSize);
        break;
      case kQVHeaderDataFormat:
        out.I32(golden.raw ? 2 : 1);
        break;
      case kQVHeaderRawDataFlag:
        out.I32(golden.raw ? 1 : 0);
        break;
      case kQVHeaderRootHeight:
        out.F32(golden.rootHeight);
        break;
      case kQVHeaderReserved:
        out.I32(0);
        break;
    }
  }
  for (int i = 0; i < skipped; ++i) {
    GoldenAppendFrame(out, golden, layout.skippedFrame, layout.skippedFrameFields, i, -1 - i);
  }
  for (int k = 0; k < kGoldenKeptFrames; ++k) {
    GoldenAppendFrame(out, golden, layout.frame, layout.frameFields, skipped + k, k);
  }
  return out.bytes();
}

}  // namespace quvo::test

#endif
