// Strict reading of capture files: golden files with one damaged header field are refused
// with a one-line reason naming the field (or, for rates, read with the rate their time
// stamps give); samples that are not rotations are read as missing; a file cut short keeps
// its whole frames and tells how many its header announced.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "CaptureGolden.h"
#include "QvCapture/iQDataImporter.h"
#include "support/TempDir.h"

namespace {

using namespace quvo::test;

constexpr int32_t kIntMax = 2147483647;

const GoldenCase& GoldenOf(int32_t version) {
  for (const GoldenCase& golden : kGoldenCases) {
    if (golden.version == version) return golden;
  }
  return kGoldenCases[0];
}

void PatchI32(std::vector<uint8_t>& bytes, size_t offset, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int k = 0; k < 4; ++k) bytes[offset + static_cast<size_t>(k)] = static_cast<uint8_t>((v >> (8 * k)) & 0xFF);
}

void PatchF32(std::vector<uint8_t>& bytes, size_t offset, float value) {
  int32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  PatchI32(bytes, offset, bits);
}

class StrictReading : public ::testing::Test {
 protected:
  // Loads bytes as a file; the importer keeps the result.
  int Load(const std::vector<uint8_t>& bytes) {
    const std::string path = dir.path() + "/take.qvm";
    EXPECT_TRUE(WriteFileBytes(path, bytes));
    return importer.LoadMocapFile(path.c_str());
  }
  TempDir dir;
  iQDataImporter importer;
};

// Header fields of the golden files, damaged one at a time. The 2007 golden file holds four
// 50-byte entries (raw readings, data format 2) per frame: frame data 200 bytes.
TEST_F(StrictReading, DamagedHeadersAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    int32_t version;  // the golden file
    size_t offset;    // of the int32 written
    int32_t value;
    const char* reason;  // what the one line names
  };
  const Case cases[] = {
      {"raw-data flag 189", 2007, 32, 189, "raw-data flag is 189"},
      {"raw-data flag -1", 2007, 32, -1, "raw-data flag is -1"},
      {"frame data size 1723", 2007, 24, 1723, "frame data size 1723 is not 4 sensors of 50 bytes (200)"},
      {"frame data size 0", 2007, 24, 0, "frame data size 0 is not 4 sensors"},
      {"frame data size of 32-byte entries", 2007, 24, 128, "frame data size 128 is not 4 sensors of 50 bytes"},
      {"frame data size 4097", 2007, 24, 4097, "outside 0 to 4096"},
      {"sensor count 0", 2007, 20, 0, "sensor count 0 is outside 1 to 51"},
      {"sensor count 52", 2007, 20, 52, "sensor count 52 is outside 1 to 51"},
      {"sensor count -3", 2007, 20, -3, "sensor count -3 is outside 1 to 51"},
      {"sensor count 50 over 200 bytes", 2007, 20, 50, "frame data size 200 is not 50 sensors of 50 bytes (2500)"},
      {"raw readings without format 2", 2007, 28, 1, "raw-data flag 1 does not match data format 1"},
      {"version 46807", 2007, 4, 46807, "unknown version 46807"},
      {"version 2008", 2007, 4, 2008, "unknown version 2008"},
      {"version 3000", 2007, 4, 3000, "unknown version 3000"},
      {"version 9999", 2007, 4, 9999, "unknown version 9999"},
      {"version 2003 after the mark", 2007, 4, 2003, "unknown version 2003"},
      {"negative frame count", 2007, 8, -1, "frame count is negative (-1)"},
      {"2006: raw-data flag 2", 2006, 32, 2, "raw-data flag is 2"},
      {"2005: sensor count 0", 2005, 20, 0, "sensor count 0 is outside 1 to 51"},
      {"2004: frame data size 1723", 2004, 24, 1723, "frame data size 1723 is not 4 sensors of 20 bytes (80)"},
      {"2003: raw-data flag 189", 2003, 28, 189, "raw-data flag is 189"},
      {"2003: sensor count 0", 2003, 16, 0, "sensor count 0 is outside 1 to 51"},
      {"2002: frame data size 0", 2002, 20, 0, "frame data size 0 is not 4 sensors of 20 bytes"},
      {"2002: negative skip count", 2002, 12, -2, "skip count is negative (-2)"},
      {"1000: frame count below its five skipped frames", 1000, 4, 4, "frame count 4 is below its skip count 5"},
      {"0: frame data size 5000", 0, 4, 5000, "frame data size 5000 is outside the 388 bytes"},
      {"1: frame data size 207", 1, 4, 207, "frame data size 207 is outside the 208 bytes"},
      {"no mark, version 2008", 2002, 0, 2008, "neither the QVM mark nor a known version (2008)"},
      {"no mark, version 2005", 2002, 0, 2005, "version 2005 without the QVM mark"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = BuildGoldenCapture(GoldenOf(c.version));
    PatchI32(bytes, c.offset, c.value);
    EXPECT_EQ(Load(bytes), 0);
    const std::string why = importer.GetLoadRefusal();
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << "one line";
    EXPECT_EQ(importer.GetMocapDataNumber(), 0);
  }
}

TEST_F(StrictReading, ImplausibleRootHeightsAreRefused) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int32_t version;
    size_t offset;
    float height;
    int loaded;
  };
  const Case cases[] = {
      {2007, 36, nan, 0},  {2007, 36, inf, 0},     {2007, 36, -inf, 0},    {2007, 36, 2e6f, 0},
      {2007, 36, 1e-30f, 0}, {2005, 16, nan, 0},   {2007, 36, 0.0f, 1},    {2007, 36, -0.5f, 1},
      {2007, 36, 180.0f, 1}, {2004, 16, 0.001f, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " " << c.height);
    std::vector<uint8_t> bytes = BuildGoldenCapture(GoldenOf(c.version));
    PatchF32(bytes, c.offset, c.height);
    EXPECT_EQ(Load(bytes), c.loaded);
    if (c.loaded == 0) {
      EXPECT_NE(std::string(importer.GetLoadRefusal()).find("root height"), std::string::npos);
    }
  }
}

// A rate outside 1-1000 Hz is not refused: it is unknown, and the golden file's time stamps
// (0, 16 ms) give 62 Hz.
TEST_F(StrictReading, RatesOutOfRangeComeFromTheTimeStamps) {
  const int32_t cases[][2] = {{-2130706411, 62}, {0, 62}, {kIntMax, 62}, {-1, 62}, {1001, 62}, {1000, 1000}, {60, 60}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    std::vector<uint8_t> bytes = BuildGoldenCapture(GoldenOf(2007));
    PatchI32(bytes, 12, c[0]);
    ASSERT_EQ(Load(bytes), 1);
    EXPECT_EQ(importer.GetMocapDataFPS(), c[1]);
    EXPECT_STREQ(importer.GetLoadRefusal(), "");
  }
}

// One entry of frame 0 of the 2007 golden file (sensor 6, the second entry) given a sample
// that is not a rotation: only that sample is missing; the file, its other sensors and the
// same sensor in the other frames are read as before.
TEST_F(StrictReading, SamplesThatAreNoRotationAreMissing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  constexpr size_t kEntry = 40 + 16 + 50;  // sensor 6 in frame 0
  struct Case {
    const char* what;
    size_t offset;  // within the entry
    std::vector<float> values;
    bool kept;
  };
  const Case cases[] = {
      {"NaN w", 4, {nan}, false},
      {"NaN z", 16, {nan}, false},
      {"infinite x", 8, {inf}, false},
      {"zero quaternion", 4, {0.0f, 0.0f, 0.0f, 0.0f}, false},
      {"length 2", 4, {2.0f, 0.0f, 0.0f, 0.0f}, false},
      {"length 0.4", 4, {0.4f, 0.0f, 0.0f, 0.0f}, false},
      {"huge components", 4, {1e20f, 1e20f, 0.0f, 0.0f}, false},
      {"tiny components", 4, {1e-20f, 0.0f, 1e-20f, 0.0f}, false},
      {"NaN position", 24, {nan}, false},
      {"position beyond 1e6", 20, {-2e6f}, false},
      {"unit", 4, {0.0f, 0.6f, 0.0f, 0.8f}, true},
      {"length 1.4", 4, {1.4f, 0.0f, 0.0f, 0.0f}, true},
      {"length 0.6", 4, {0.0f, 0.0f, 0.6f, 0.0f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = BuildGoldenCapture(GoldenOf(2007));
    for (size_t k = 0; k < c.values.size(); ++k) PatchF32(bytes, kEntry + c.offset + 4 * k, c.values[k]);
    ASSERT_EQ(Load(bytes), 1);
    ASSERT_EQ(importer.GetMocapDataNumber(), kGoldenKeptFrames);
    const iQRawMotionData* frame = importer.GetMocapData(0);
    EXPECT_EQ(frame->sensors[5].sensorId, c.kept ? 6 : -1);
    if (!c.kept) {
      EXPECT_EQ(frame->sensors[5].quaternion.w, 0.0f) << "a missing record holds no sample";
    }
    EXPECT_EQ(frame->sensors[0].sensorId, 1);
    EXPECT_EQ(frame->sensors[50].sensorId, 51);
    EXPECT_EQ(importer.GetMocapData(1)->sensors[5].sensorId, 6);
  }
}

// A later entry for the same sensor that is no rotation does not wipe out the earlier one.
TEST_F(StrictReading, AnInvalidDuplicateKeepsTheEarlierSample) {
  ByteBuilder b;
  b.Text("QVM", 4).I32(2007).I32(1).I32(60).I32(0).I32(2).I32(64).I32(1).I32(0).F32(1.0f);
  b.I32(0).U64(0).I32(0);
  b.I32(3).F32(0.0f).F32(1.0f).F32(0.0f).F32(0.0f).F32(0.5f).F32(0.0f).F32(0.0f);
  b.I32(3).F32(std::numeric_limits<float>::quiet_NaN()).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f).F32(0.0f);
  ASSERT_EQ(Load(b.bytes()), 1);
  const iQSensorMotionData& r = importer.GetMocapData(0)->sensors[2];
  EXPECT_EQ(r.sensorId, 3);
  EXPECT_EQ(r.quaternion.x, 1.0f);
  EXPECT_EQ(r.auxVector[0], 0.5f);
}

// Frames announced and read: whole, cut inside the last frame, cut to the header, unfinished;
// and an older version whose announced count leaves out its skipped leading frames.
TEST_F(StrictReading, AFileCutShortKeepsItsWholeFramesAndTellsTheAnnouncedCount) {
  const size_t frameBytes = 16 + 4 * 50;
  struct Case {
    const char* what;
    int32_t version;
    size_t cut;       // bytes removed from the end
    int32_t count;    // frame count written at offset 8 (2007) or 4 (1000), -1 as built
    int announced;
    int read;
  };
  const Case cases[] = {
      {"whole", 2007, 0, -1, 3, 3},
      {"cut inside the last frame", 2007, 100, -1, 3, 2},
      {"cut at a frame boundary", 2007, frameBytes, -1, 3, 2},
      {"only the header", 2007, 3 * frameBytes, -1, 3, 0},
      {"never finished", 2007, 0, 0, 0, 3},
      {"announces more than it holds", 2007, 0, 1000, 1000, 3},
      {"1000, whole", 1000, 0, -1, 3, 3},
      {"1000, cut", 1000, 10, -1, 3, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = BuildGoldenCapture(GoldenOf(c.version));
    if (c.count >= 0) PatchI32(bytes, c.version == 2007 ? 8 : 4, c.count);
    bytes.resize(bytes.size() - c.cut);
    ASSERT_EQ(Load(bytes), 1) << importer.GetLoadRefusal();
    EXPECT_EQ(importer.GetAnnouncedFrames(), c.announced);
    EXPECT_EQ(importer.GetMocapDataNumber(), c.read);
    for (int k = 0; k < c.read; ++k) {
      const iQRawMotionData* frame = importer.GetMocapData(k);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->timeStamp, GoldenTimeStamp(k)) << "frame " << k << " is the file's own";
    }
  }
}

}  // namespace
