// The capture-file reader on hand-made files: which files it opens, which it refuses, frames
// cut short, unfinished recordings, counts larger than the file, entry decoding, typed
// blocks, the derived rate and the accessors' bounds.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "QvCapture/iQDataImporter.h"
#include "support/TempDir.h"

namespace {

using namespace quvo::test;

constexpr int32_t kIntMax = 2147483647;

// A unit quaternion told apart by its w (0 to 1): (w, sqrt(1 - w^2), 0, 0).
float UnitX(float w) { return sqrtf(1.0f - w * w); }

// Entries of the current layout: int32 id, quaternion, auxiliary vector (, raw readings).
void Entry32(ByteBuilder& b, int32_t id, float w, float aux = 0.0f) {
  b.I32(id).F32(w).F32(UnitX(w)).F32(0.0f).F32(0.0f).F32(aux).F32(0.0f).F32(0.0f);
}
// The short entries: id byte, three unused bytes, quaternion (, nine raw readings).
void Entry20(ByteBuilder& b, uint8_t id, float w) {
  b.U8(id).Fill(3, 0).F32(w).F32(UnitX(w)).F32(0.0f).F32(0.0f);
}

// A current-version header.
ByteBuilder Header2007(int32_t frameCount, int32_t sensorCount, int32_t frameDataSize, int32_t rate = 60,
                       int32_t version = 2007) {
  ByteBuilder b;
  b.Text("QVM", 4)
      .I32(version)
      .I32(frameCount)
      .I32(rate)
      .I32(0)
      .I32(sensorCount)
      .I32(frameDataSize)
      .I32(1)
      .I32(0)
      .F32(1.0f);
  return b;
}

// A current-version frame of one 32-byte entry: sensor 1 with w = first quaternion component.
void Frame2007(ByteBuilder& b, int32_t number, uint64_t stamp, float w, int32_t skip = 0) {
  b.I32(number).U64(stamp).I32(skip);
  Entry32(b, 1, w);
}
constexpr size_t kFrame2007Bytes = 16 + 32;

class ImporterTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const ByteBuilder& b) {
    const std::string path = dir.path() + "/" + name;
    EXPECT_TRUE(WriteFileBytes(path, b.bytes()));
    return path;
  }
  // A current-version file with frames 0 .. frames - 1 (w = 0.1 * (k + 1)) and a header count.
  std::string WriteFrames(const std::string& name, int32_t headerCount, int frames) {
    ByteBuilder b = Header2007(headerCount, 1, 32);
    for (int k = 0; k < frames; ++k)
      Frame2007(b, k, static_cast<uint64_t>(k) * 16, 0.1f * static_cast<float>(k + 1));
    return Write(name, b);
  }

  TempDir dir;
};

TEST_F(ImporterTest, ExtensionComesFromTheLastPathComponent) {
  ASSERT_EQ(mkdir((dir.path() + "/v1.2").c_str(), 0755), 0);
  WriteFrames("take.qvm", 1, 1);
  WriteFrames("take.QVM", 1, 1);
  WriteFrames("v1.2/take.qvm", 1, 1);
  WriteFrames("take.bin", 1, 1);  // a valid file under a refused name
  struct Case {
    const char* path;
    int loaded;
  };
  const Case cases[] = {
      {"take", 1},          {"take.qvm", 1}, {"take.QVM", 1}, {"v1.2/take", 1},
      {"v1.2/take.qvm", 1}, {"take.bin", 0}, {"missing", 0},  {"v1.2", 0},  // directory, no v1.2.qvm
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    iQDataImporter importer;
    EXPECT_EQ(importer.LoadMocapFile((dir.path() + "/" + c.path).c_str()), c.loaded);
  }
  iQDataImporter importer;
  EXPECT_EQ(importer.LoadMocapFile(nullptr), 0);
}

TEST_F(ImporterTest, RefusedFiles) {
  struct Case {
    const char* what;
    ByteBuilder file;
  };
  std::vector<Case> cases;
  {  // the magic with a version below 2004
    ByteBuilder b = Header2007(0, 1, 32, 60, 2003);
    cases.push_back({"magic 2003", b});
  }
  {  // version 2004 without the magic
    ByteBuilder b;
    b.I32(2004).I32(1).I32(60).I32(0).I32(1).I32(32).I32(1).I32(0).I32(0);
    cases.push_back({"2004 without magic", b});
  }
  {
    ByteBuilder b;
    b.I32(1).I32(208).I32(6).Fill(8, 0);
    cases.push_back({"20-byte file", b});
  }
  {
    ByteBuilder b;
    b.I32(3).Fill(60, 0);
    cases.push_back({"unknown version", b});
  }
  {  // 1000-2001 skip five frames
    ByteBuilder b;
    b.I32(1000).I32(4).Fill(40, 0);
    cases.push_back({"count below skip count", b});
  }
  {
    ByteBuilder b;
    b.I32(2002).I32(2).I32(60).I32(3).I32(1).I32(20).I32(1).I32(0).Fill(40, 0);
    cases.push_back({"2002 count below its skip count", b});
  }
  {
    ByteBuilder b;
    b.I32(2002).I32(2).I32(60).I32(-1).I32(1).I32(20).I32(1).I32(0).Fill(40, 0);
    cases.push_back({"negative skip count", b});
  }
  cases.push_back({"negative frame count", Header2007(-1, 1, 32)});
  cases.push_back({"frame data above the buffer", Header2007(1, 1, 4097)});
  cases.push_back({"negative frame data", Header2007(1, 1, -32)});
  {
    ByteBuilder b = Header2007(1, 1, 32);
    std::vector<uint8_t> cut(b.bytes().begin(), b.bytes().begin() + 38);
    ByteBuilder c;
    c.Append(cut);
    cases.push_back({"header cut short", c});
  }
  {  // versions 0 and 1: the size must cover both blocks (208 bytes for version 1)
    ByteBuilder b;
    b.I32(1).I32(207).I32(6).Fill(40, 0);
    cases.push_back({"version 1 blocks not covered", b});
  }
  {
    ByteBuilder b;
    b.I32(0).I32(-1).I32(6).Fill(40, 0);
    cases.push_back({"version 0 negative size", b});
  }
  for (int32_t size : {-4, 4097}) {  // a frame's own size is checked wherever it is met
    ByteBuilder b;
    b.I32(2000).I32(6);
    b.I32(0).U64(0).I32(size).Fill(64, 0);
    cases.push_back({"bad size in a skipped frame", b});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    iQDataImporter importer;
    EXPECT_EQ(importer.LoadMocapFile(Write("refused.qvm", c.file).c_str()), 0);
    const std::string why = importer.GetLoadRefusal();
    EXPECT_FALSE(why.empty()) << "a refusal names its reason";
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

TEST_F(ImporterTest, MagicInAnyCase) {
  ByteBuilder b;
  b.Text("qVm", 4).I32(2007).I32(1).I32(60).I32(0).I32(1).I32(32).I32(1).I32(0).F32(0.5f);
  Frame2007(b, 0, 0, 0.75f);
  iQDataImporter importer;
  ASSERT_EQ(importer.LoadMocapFile(Write("later.qvm", b).c_str()), 1);
  ASSERT_EQ(importer.GetMocapDataNumber(), 1);
  EXPECT_EQ(importer.GetMocapData(0)->sensors[0].quaternion.w, 0.75f);
  EXPECT_EQ(importer.GetRootHeigth(), 0.5f);
}

// Only frames read whole are kept; a file that ends early no longer yields stale frames.
TEST_F(ImporterTest, FramesCutShortAreDropped) {
  struct Case {
    int32_t headerCount;
    int wholeFrames;
    size_t extraBytes;  // of one more frame
    int kept;
  };
  const Case cases[] = {
      {5, 3, 0, 3}, {5, 3, 20, 3}, {5, 3, kFrame2007Bytes - 1, 3}, {2, 3, 0, 2}, {1, 0, 10, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headerCount << " " << c.wholeFrames << " " << c.extraBytes);
    ByteBuilder b = Header2007(c.headerCount, 1, 32);
    for (int k = 0; k <= c.wholeFrames; ++k) Frame2007(b, k, 0, 0.1f * static_cast<float>(k + 1));
    std::vector<uint8_t> bytes = b.bytes();
    bytes.resize(40 + static_cast<size_t>(c.wholeFrames) * kFrame2007Bytes + c.extraBytes);
    ByteBuilder cut;
    cut.Append(bytes);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("cut.qvm", cut).c_str()), 1);
    ASSERT_EQ(importer.GetMocapDataNumber(), c.kept);
    for (int k = 0; k < c.kept; ++k)
      EXPECT_EQ(importer.GetMocapData(k)->sensors[0].quaternion.w, 0.1f * static_cast<float>(k + 1));
    EXPECT_EQ(importer.GetMocapData(c.kept), nullptr);
  }
}

TEST_F(ImporterTest, OlderVersionsCutShortKeepWholeFrames) {
  {  // version 1: 8 frames declared, the file ends inside the third kept one
    ByteBuilder b;
    b.I32(1).I32(208).I32(8);
    for (int k = 0; k < 8; ++k) {
      b.I32(k).I32(k * 16);
      for (int e = 0; e < 5; ++e) Entry20(b, static_cast<uint8_t>(e + 1), 0.5f);
      b.I32(0);
      for (int e = 0; e < 5; ++e) Entry20(b, static_cast<uint8_t>(e + 6), 0.5f);
    }
    std::vector<uint8_t> bytes = b.bytes();
    bytes.resize(12 + 7 * 212 + 100);
    ByteBuilder cut;
    cut.Append(bytes);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("v1.qvm", cut).c_str()), 1);
    EXPECT_EQ(importer.GetMocapDataNumber(), 2);
  }
  {  // version 2000 ending among its skipped frames
    ByteBuilder b;
    b.I32(2000).I32(7);
    for (int k = 0; k < 3; ++k) b.I32(k).U64(0).I32(24).U8(9).Fill(3, 0).Fill(20, 0);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("v2000.qvm", b).c_str()), 1);
    EXPECT_EQ(importer.GetMocapDataNumber(), 0);
  }
}

// A recording that was never finished has count 0 in its header; its whole frames count.
TEST_F(ImporterTest, UnfinishedRecordingReadsItsWholeFrames) {
  struct Case {
    const char* what;
    int32_t version;
    int frames;
    size_t tail;
    int kept;
  };
  const Case cases[] = {
      {"four frames", 2007, 4, 0, 4},
      {"and half a frame", 2007, 4, 30, 4},
      {"header only", 2007, 0, 0, 0},
      {"half a frame only", 2007, 0, 20, 0},
      {"an older version keeps its count", 2006, 4, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ByteBuilder b = Header2007(0, 1, 32, 60, c.version);
    std::vector<uint8_t> bytes = b.bytes();
    if (c.version < 2007) bytes.resize(36);  // 2006 has no root-height field at 36
    ByteBuilder file;
    file.Append(bytes);
    for (int k = 0; k < c.frames + 1; ++k) Frame2007(file, k, static_cast<uint64_t>(k) * 16, 0.25f, k % 2);
    std::vector<uint8_t> all = file.bytes();
    all.resize(bytes.size() + static_cast<size_t>(c.frames) * kFrame2007Bytes + c.tail);
    ByteBuilder cut;
    cut.Append(all);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("open.qvm", cut).c_str()), 1);
    ASSERT_EQ(importer.GetMocapDataNumber(), c.kept);
    for (int k = 0; k < c.kept; ++k) {
      EXPECT_EQ(importer.GetMocapData(k)->frameIndex, k);
      EXPECT_EQ(importer.IsSkipFrame(k), k % 2);
    }
  }
}

// Counts far beyond the file cost nothing: only frames present are allocated and kept.
TEST_F(ImporterTest, CountsLargerThanTheFile) {
  {
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(WriteFrames("huge.qvm", kIntMax, 2).c_str()), 1);
    EXPECT_EQ(importer.GetMocapDataNumber(), 2);
  }
  {  // version 1000: a frame data size of 0 makes 16-byte frames
    ByteBuilder b;
    b.I32(1000).I32(kIntMax);
    for (int k = 0; k < 8; ++k) b.I32(k).U64(static_cast<uint64_t>(k)).I32(0);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("v1000.qvm", b).c_str()), 1);
    EXPECT_EQ(importer.GetMocapDataNumber(), 3);
    EXPECT_EQ(importer.GetMocapData(2)->timeStamp, 7u);
  }
  {  // version 2002: 20-byte frames and their 12-byte prefix
    ByteBuilder b;
    b.I32(2002).I32(kIntMax).I32(60).I32(0).I32(1).I32(20).I32(1).I32(0);
    for (int k = 0; k < 4; ++k) {
      b.I32(k).U64(static_cast<uint64_t>(k));
      Entry20(b, 3, 0.5f);
    }
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("v2002.qvm", b).c_str()), 1);
    EXPECT_EQ(importer.GetMocapDataNumber(), 4);
    EXPECT_EQ(importer.GetAnnouncedFrames(), kIntMax);
    EXPECT_EQ(importer.GetMocapData(3)->sensors[2].sensorId, 3);
  }
}

TEST_F(ImporterTest, EntryIdsAndBounds) {
  // 2007 entries: a stored -1, id 0, id 52 and a duplicate (the later wins).
  ByteBuilder b = Header2007(1, 6, 6 * 32);
  b.I32(0).U64(0).I32(0);
  Entry32(b, -1, 0.9f);
  Entry32(b, 0, 0.9f);
  Entry32(b, 52, 0.9f);
  Entry32(b, 7, 0.25f, 3.0f);
  Entry32(b, 7 + 256, 0.5f, 4.0f);  // only the first byte counts: sensor 7 again
  Entry32(b, 51, 0.125f);
  iQDataImporter importer;
  ASSERT_EQ(importer.LoadMocapFile(Write("ids.qvm", b).c_str()), 1);
  const iQRawMotionData* frame = importer.GetMocapData(0);
  ASSERT_NE(frame, nullptr);
  for (int i = 0; i < 51; ++i) {
    SCOPED_TRACE(i + 1);
    const bool carried = i + 1 == 7 || i + 1 == 51;
    EXPECT_EQ(frame->sensors[i].sensorId, carried ? i + 1 : -1);
  }
  EXPECT_EQ(frame->sensors[6].quaternion.w, 0.5f);
  EXPECT_EQ(frame->sensors[6].auxVector[0], 4.0f);
  EXPECT_EQ(frame->sensors[50].quaternion.w, 0.125f);
}

TEST_F(ImporterTest, TypedBlocksStopAtTheFrameData) {
  // Version 2001, 5 skipped frames of nothing, then one frame: a one-entry block (type 4)
  // for sensor 12, a five-entry block (type 1) for 1-5, and a five-entry block that does not
  // fit the 24 bytes left.
  ByteBuilder b;
  b.I32(2001).I32(6);
  for (int k = 0; k < 5; ++k) b.I32(k).U64(0).I32(0);
  ByteBuilder data;
  data.U8(4).Fill(3, 0);
  Entry20(data, 12, 0.5f);
  data.U8(1).Fill(3, 0);
  for (int e = 0; e < 5; ++e) Entry20(data, static_cast<uint8_t>(e + 1), 0.25f);
  data.U8(0).Fill(3, 0);
  Entry20(data, 20, 0.125f);  // a five-entry block needs 104 bytes: it ends the frame
  b.I32(5).U64(77).I32(static_cast<int32_t>(data.size())).Append(data.bytes());
  iQDataImporter importer;
  ASSERT_EQ(importer.LoadMocapFile(Write("typed.qvm", b).c_str()), 1);
  ASSERT_EQ(importer.GetMocapDataNumber(), 1);
  const iQRawMotionData* frame = importer.GetMocapData(0);
  EXPECT_EQ(frame->timeStamp, 77u);
  EXPECT_EQ(frame->sensors[11].quaternion.w, 0.5f);
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(frame->sensors[id - 1].sensorId, id);
  EXPECT_EQ(frame->sensors[19].sensorId, -1);
}

TEST_F(ImporterTest, Version1000DropsFiveFramesAndKeepsZeroFlags) {
  ByteBuilder b;
  b.I32(1000).I32(7);
  for (int k = 0; k < 7; ++k) {
    b.I32(k).U64(static_cast<uint64_t>(k) * 10).I32(4 + 38).U8(9).Fill(3, 0);
    b.U8(static_cast<uint8_t>(k + 1)).Fill(3, 0).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f);
    for (int r = 0; r < 9; ++r) b.I16(static_cast<int16_t>(k * 10 + r));
  }
  iQDataImporter importer;
  ASSERT_EQ(importer.LoadMocapFile(Write("v1000.qvm", b).c_str()), 1);
  ASSERT_EQ(importer.GetMocapDataNumber(), 2);
  for (int k = 0; k < 2; ++k) {
    const iQRawMotionData* frame = importer.GetMocapData(k);
    EXPECT_EQ(frame->frameIndex, k);
    EXPECT_EQ(frame->timeStamp, static_cast<uint64_t>(k + 5) * 10);
    EXPECT_EQ(frame->sensors[k + 5].sensorId, k + 6);  // the sixth and seventh frames
    EXPECT_EQ(frame->sensors[k + 5].rawData[8], (k + 5) * 10 + 8);
    EXPECT_EQ(importer.IsSkipFrame(k), 0);
  }
  ASSERT_NE(importer.skipFlags, nullptr);
  EXPECT_EQ(importer.GetMocapDataFPS(), -1);  // two frames: no rate from time stamps
}

TEST_F(ImporterTest, RawFlagHonouredFrom2003) {
  // The same 40 bytes of frame data: two 20-byte entries for 2002, which has no raw readings
  // whatever its flag says; for 2003 one 38-byte entry whose readings are bytes 20-37.
  struct Case {
    int32_t version, sensors, frameDataSize;
  };
  for (const Case& c : {Case{2002, 2, 40}, Case{2003, 1, 38}}) {
    const int32_t version = c.version;
    SCOPED_TRACE(version);
    ByteBuilder b;
    b.I32(version).I32(1).I32(60).I32(0).I32(c.sensors).I32(c.frameDataSize).I32(2).I32(1);
    b.I32(0).U64(0);
    ByteBuilder data;
    data.U8(1).Fill(3, 0).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f);  // 20 bytes
    data.U8(2).Fill(3, 0).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f);  // 2002: the second entry
    b.Append(std::vector<uint8_t>(data.bytes().begin(), data.bytes().begin() + c.frameDataSize));
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("raw.qvm", b).c_str()), 1);
    const iQRawMotionData* frame = importer.GetMocapData(0);
    EXPECT_EQ(frame->sensors[1].sensorId, version == 2002 ? 2 : -1);
    EXPECT_EQ(frame->sensors[0].rawData[0], version == 2002 ? 0 : 2);
  }
}

TEST_F(ImporterTest, RateFromTheFirstTwoTimeStamps) {
  struct Case {
    int32_t headerRate;
    uint64_t first, second;
    int frames;
    int rate;
  };
  const Case cases[] = {
      {-1, 0, 16, 3, 62},
      {-1, 100, 100, 3, -1},
      {-1, 0, 16, 2, -1},
      {-1, 1000, 1040, 3, 25},
      {30, 0, 16, 3, 30},
      {-1, 16, 0, 3, -1},  // a later first stamp wraps to a huge difference: no rate
      {-1, 0, 1001, 3, -1},  // more than a second between frames: below 1 Hz, no rate
      {-1, 0, 1, 3, 999},  // 0.001 s in single precision is a little more
      // Header rates outside 1-1000 Hz are unknown: the time stamps give the rate.
      {0, 0, 16, 3, 62},
      {kIntMax, 0, 16, 3, 62},
      {-2130706411, 0, 33, 3, 30},
      {1001, 0, 16, 3, 62},
      {1000, 0, 16, 3, 1000},
      {1, 0, 16, 3, 1},
      {0, 5, 5, 3, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.headerRate << ": " << c.first << " " << c.second << " " << c.frames);
    ByteBuilder b = Header2007(c.frames, 1, 32, c.headerRate);
    Frame2007(b, 0, c.first, 1.0f);
    Frame2007(b, 1, c.second, 1.0f);
    for (int k = 2; k < c.frames; ++k) Frame2007(b, k, 50, 1.0f);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(Write("rate.qvm", b).c_str()), 1);
    EXPECT_EQ(importer.GetMocapDataFPS(), c.rate);
  }
}

TEST_F(ImporterTest, AccessorsStayWithinTheFrames) {
  iQDataImporter empty;
  EXPECT_EQ(empty.GetMocapDataNumber(), 0);
  EXPECT_EQ(empty.GetMocapDataFPS(), -1);
  EXPECT_EQ(empty.GetRootHeigth(), 0.0f);
  EXPECT_EQ(empty.GetMocapData(0), nullptr);
  EXPECT_EQ(empty.IsSkipFrame(0), 0);

  ByteBuilder zero;
  zero.Text("QVM", 4).I32(2004).I32(0).I32(60).F32(0.5f).I32(1).I32(20).I32(1).I32(0);
  iQDataImporter none;
  ASSERT_EQ(none.LoadMocapFile(Write("zero.qvm", zero).c_str()), 1);
  EXPECT_EQ(none.GetMocapDataNumber(), 0);
  EXPECT_EQ(none.GetMocapData(0), nullptr);
  EXPECT_EQ(none.IsSkipFrame(0), 0);
  EXPECT_EQ(none.GetRootHeigth(), 0.5f);

  ByteBuilder flagged = Header2007(2, 1, 32);
  Frame2007(flagged, 0, 0, 1.0f, 7);
  Frame2007(flagged, 1, 16, 1.0f, 0);
  iQDataImporter two;
  ASSERT_EQ(two.LoadMocapFile(Write("flags.qvm", flagged).c_str()), 1);
  EXPECT_EQ(two.IsSkipFrame(0), 1);  // any non-zero flag
  EXPECT_EQ(two.IsSkipFrame(1), 0);
  EXPECT_EQ(two.IsSkipFrame(-1), 0);
  EXPECT_EQ(two.IsSkipFrame(2), 0);
  EXPECT_EQ(two.GetMocapData(-1), nullptr);
  EXPECT_EQ(two.GetMocapData(2), nullptr);
}

}  // namespace
