// The golden file of every accepted version: still made byte for byte by the generator, of
// the size its layout gives, and read back with its frames, sensor ids, quaternions,
// auxiliary vectors, raw readings, skip flags, rate and root height.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "CaptureGolden.h"
#include "QvCapture/iQDataImporter.h"

namespace {

using namespace quvo::test;

std::string GoldenPath(int32_t version) {
  return std::string(QUVO_FIXTURES_DIR) + "/capture/" + GoldenFileName(version);
}

TEST(GoldenCaptureFiles, GeneratorStillMakesTheCommittedBytes) {
  for (const GoldenCase& golden : kGoldenCases) {
    SCOPED_TRACE(golden.version);
    const std::vector<uint8_t> committed = ReadFileBytes(GoldenPath(golden.version));
    ASSERT_FALSE(committed.empty()) << GoldenPath(golden.version);
    EXPECT_TRUE(committed == BuildGoldenCapture(golden));
  }
}

// File sizes worked out by hand from the format's numbers (header bytes; per frame its fixed
// fields and its data: 5 + 5 entries of 38 or 20 bytes in two blocks plus padding, typed
// blocks of 194/104 and 42/24 bytes, or back-to-back entries), not from the layout table, so
// a wrong row of the table shows here even though generator and reader share it.
TEST(GoldenCaptureFiles, SizesFollowTheVersionsLayouts) {
  struct Case {
    int32_t version;
    size_t bytes;
  };
  const Case cases[] = {
      {0, 12 + 8 * (4 + 2 * (4 + 5 * 38) + 6)},
      {1, 12 + 8 * (4 + 2 * (4 + 5 * 20) + 6)},
      {1000, 8 + 8 * (16 + 194 + 194 + 42)},
      {2000, 8 + 8 * (16 + 104 + 104 + 24)},
      {2001, 8 + 8 * (16 + 104 + 104 + 24)},
      {2002, 32 + 2 * (16 + 4 * 20) + 3 * (12 + 4 * 20)},
      {2003, 32 + 1 * (16 + 4 * 38) + 3 * (12 + 4 * 38)},
      {2004, 36 + 3 * (12 + 4 * 20)},
      {2005, 36 + 3 * (16 + 4 * 38)},
      {2006, 36 + 3 * (16 + 4 * 32)},
      {2007, 40 + 3 * (16 + 4 * 50)},
  };
  ASSERT_EQ(std::size(cases), std::size(kGoldenCases));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(ReadFileBytes(GoldenPath(c.version)).size(), c.bytes);
  }
}

// Where the magic versions keep their root height and where their frames start.
TEST(GoldenCaptureFiles, MagicHeadersPlaceRootHeightAndFirstFrame) {
  struct Case {
    int32_t version;
    size_t rootHeightOffset;
    size_t firstFrameOffset;
    float rootHeight;
  };
  const Case cases[] = {
      {2004, 16, 36, 0.9f}, {2005, 16, 36, 1.0f}, {2006, 16, 36, 1.1f}, {2007, 36, 40, 0.95f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const std::vector<uint8_t> bytes = ReadFileBytes(GoldenPath(c.version));
    ASSERT_GT(bytes.size(), c.firstFrameOffset + 4);
    EXPECT_EQ(ReadF32(bytes, c.rootHeightOffset), c.rootHeight);
    EXPECT_EQ(ReadI32(bytes, c.firstFrameOffset), 0);  // number of the first frame
    EXPECT_EQ(ReadI32(bytes, 4), c.version);
  }
}

void ExpectGoldenFrame(const GoldenCase& golden, const iQRawMotionData& frame, int k) {
  const QVCaptureLayout& layout = GoldenLayout(golden);
  const QVCaptureEntryLayout& entry = GoldenEntry(golden);
  EXPECT_EQ(frame.frameIndex, k);
  EXPECT_EQ(frame.sensorCount, 51);
  EXPECT_EQ(frame.timeStamp, GoldenTimeStamp(k));
  std::vector<bool> carried(52, false);
  for (int id : GoldenEntryIds(layout.frameData)) {
    if (GoldenCarriesSensor(id)) carried[static_cast<size_t>(id)] = true;
  }
  for (int id = 1; id <= 51; ++id) {
    SCOPED_TRACE(id);
    const iQSensorMotionData& r = frame.sensors[id - 1];
    if (!carried[static_cast<size_t>(id)]) {
      EXPECT_EQ(r.sensorId, -1);
      continue;
    }
    EXPECT_EQ(r.sensorId, id);
    EXPECT_EQ(r.fixedWord, 0x01000000u);
    const iQQuaternionData q = GoldenQuaternion(k, id);
    EXPECT_EQ(r.quaternion.w, q.w);
    EXPECT_EQ(r.quaternion.x, q.x);
    EXPECT_EQ(r.quaternion.y, q.y);
    EXPECT_EQ(r.quaternion.z, q.z);
    for (int axis = 0; axis < 3; ++axis) {
      EXPECT_EQ(r.auxVector[axis], entry.auxOffset >= 0 ? GoldenAux(k, id, axis) : 0.0f);
    }
    for (int reading = 0; reading < 9; ++reading) {
      EXPECT_EQ(r.rawData[reading], entry.rawOffset >= 0 ? GoldenRaw(k, id, reading) : 0);
    }
  }
}

TEST(GoldenCaptureFiles, EveryVersionReadsBack) {
  for (const GoldenCase& golden : kGoldenCases) {
    SCOPED_TRACE(golden.version);
    iQDataImporter importer;
    ASSERT_EQ(importer.LoadMocapFile(GoldenPath(golden.version).c_str()), 1);
    ASSERT_EQ(importer.GetMocapDataNumber(), kGoldenKeptFrames);
    for (int k = 0; k < kGoldenKeptFrames; ++k) {
      SCOPED_TRACE(k);
      const iQRawMotionData* frame = importer.GetMocapData(k);
      ASSERT_NE(frame, nullptr);
      ExpectGoldenFrame(golden, *frame, k);
      // Skip flags exist from version 2005 on; earlier files report none.
      EXPECT_EQ(importer.IsSkipFrame(k), golden.version >= 2005 ? GoldenSkipFlag(k) : 0);
    }
    // Versions 0 and 1 have no skip-flag table, 1000-2004 one of zeros.
    EXPECT_EQ(importer.skipFlags != nullptr, golden.version >= 1000);
    // Without a header rate the first two time stamps (0, 16 ms) give 62 Hz.
    const int headerRate = golden.version >= 2002 ? golden.frameRate : -1;
    EXPECT_EQ(importer.GetMocapDataFPS(), headerRate >= 0 ? headerRate : 62);
    EXPECT_EQ(importer.GetRootHeigth(), golden.version >= 2004 ? golden.rootHeight : 0.0f);
  }
}

}  // namespace
