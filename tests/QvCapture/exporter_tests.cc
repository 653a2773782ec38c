// The capture-file writer: the worked sizes of both data formats, header fields, time
// stamps, entries in device axes, unattached controllers, unfinished files, the file-name
// rules and the refusals.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <limits>
#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "CaptureControllers.h"
#include "QvCapture/QvCaptureFileName.h"
#include "QvCapture/iQDataExporter.h"
#include "QvCapture/iQDataImporter.h"
#include "runtime/QvPath.h"
#include "support/TempDir.h"

namespace {

using namespace quvo::test;

// Ten fields of four bytes each, from the magic at 0 to the root height at 36; the first frame
// starts right after them, at byte 40.
constexpr size_t kHeader = 40;
// In front of each frame's entries stand an int32 index at 0, a uint64 time stamp at 4 and an
// int32 skip flag at 12.
constexpr size_t kFramePrefix = 16;

// The application-data directory is process-wide: every test starts without one.
class ExporterTest : public ::testing::Test {
 protected:
  void SetUp() override { QvSetAppDataPath(nullptr); }
  // Cleared again afterwards so that a directory set inside a test cannot redirect the files of
  // whatever runs next in the process.
  void TearDown() override { QvSetAppDataPath(nullptr); }
  std::string Path(const char* name) const { return dir.path() + "/" + name; }

  TempDir dir;
  CaptureControllers controllers;
};

// An entry is an int32 id, four quaternion floats and three vector floats, 32 bytes; the raw form
// adds nine int16 readings, 50 bytes. With 51 sensors a frame's data is 1632 or 2550 bytes, so
// three frames without readings give 40 + 3 * (16 + 1632) = 4984.
TEST_F(ExporterTest, ThreeFramesGiveTheWorkedSizesInBothFormats) {
  struct Case {
    int format;
    size_t fileBytes;
    int32_t frameDataSize;
    int32_t rawFlag;
  };
  // Format 2 alone brings the raw readings and their flag. Format 3 is laid out like format 1, yet
  // the header still has to carry the 3 it was given.
  const Case cases[] = {{1, 4984, 1632, 0}, {2, 40 + 3 * (16 + 2550), 2550, 1}, {3, 4984, 1632, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    // All formats write to the same path, so the exact size check also shows that a new recording
    // replaces the longer file left by the one before.
    const std::string path = Path("three.qvm");
    iQDataExporter exporter;
    ASSERT_EQ(exporter.StartRecord(path.c_str(), 60, 51, c.format, 0.9f), 1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(exporter.RecordFrame(controllers.data(), 0), 1);
    exporter.FinishRecord();
    EXPECT_EQ(exporter.file, nullptr);

    const std::vector<uint8_t> b = ReadFileBytes(path);
    ASSERT_EQ(b.size(), c.fileBytes);
    // The terminating zero is part of the four-byte magic; the explicit length keeps it in the
    // comparison, where a plain C string would stop after three characters.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), 4), std::string("QVM\0", 4));
    EXPECT_EQ(ReadI32(b, 4), 2007);
    EXPECT_EQ(ReadI32(b, 8), 3);    // frameCount
    EXPECT_EQ(ReadI32(b, 12), 60);  // frameRate
    EXPECT_EQ(ReadI32(b, 16), 0);   // reserved
    EXPECT_EQ(ReadI32(b, 20), 51);  // sensorCount
    EXPECT_EQ(ReadI32(b, 24), c.frameDataSize);
    EXPECT_EQ(ReadI32(b, 28), c.format);
    EXPECT_EQ(ReadI32(b, 32), c.rawFlag);
    EXPECT_EQ(ReadF32(b, 36), 0.9f);
    // Entry i of every frame names sensor i + 1: the entry size shows in where id 2 sits.
    const size_t entry = c.rawFlag != 0 ? 50 : 32;
    for (size_t frame = 0; frame < 3; ++frame) {
      const size_t base = kHeader + frame * (kFramePrefix + static_cast<size_t>(c.frameDataSize));
      EXPECT_EQ(ReadI32(b, base), static_cast<int32_t>(frame));
      EXPECT_EQ(ReadI32(b, base + kFramePrefix), 1);
      EXPECT_EQ(ReadI32(b, base + kFramePrefix + entry), 2);
      // The last entry starts 50 entries in. For the 32-byte form that is 1600 bytes past the
      // prefix, and its end at 1632 meets the next frame's index.
      EXPECT_EQ(ReadI32(b, base + kFramePrefix + 50 * entry), 51);
    }
  }
}

TEST_F(ExporterTest, FramesCarryIndexNominalTimeStampAndSkipFlag) {
  const std::string path = Path("stamps.qvm");
  iQDataExporter exporter;
  // One sensor keeps a frame at 16 + 32 = 48 bytes, so the sensor count given here, not the 51 a
  // record can hold, decides how many entries are written.
  ASSERT_EQ(exporter.StartRecord(path.c_str(), 60, 1, 1, 0.0f), 1);
  const unsigned flags[] = {0, 1, 0, 1, 0};
  for (unsigned flag : flags) exporter.RecordFrame(controllers.data(), flag);
  exporter.FinishRecord();

  const std::vector<uint8_t> b = ReadFileBytes(path);
  const size_t frameBytes = kFramePrefix + 32;
  ASSERT_EQ(b.size(), kHeader + 5 * frameBytes);
  // Each stamp is k * 1000 / 60 cut to whole milliseconds: 2000 / 60 gives 33 and 4000 / 60 gives
  // 66. Adding up a rounded step of 16 would drift to 32 and 64 instead.
  const uint64_t stamps[] = {0, 16, 33, 50, 66};
  for (size_t k = 0; k < 5; ++k) {
    SCOPED_TRACE(k);
    const size_t base = kHeader + k * frameBytes;
    EXPECT_EQ(ReadI32(b, base), static_cast<int32_t>(k));
    EXPECT_EQ(ReadLE(b, base + 4, 8), stamps[k]);
    EXPECT_EQ(ReadI32(b, base + 12), static_cast<int32_t>(flags[k]));
  }
}

TEST_F(ExporterTest, EntriesHoldDeviceAxesRawReadingsAndUnattachedDefaults) {
  // The components all differ, so a swapped pair or a lost sign changes at least one stored value.
  controllers.SetRotation(1, iQQuaternionData{0.5f, 0.1f, 0.2f, 0.3f});
  // Both int16 limits are included, so a reading that was clamped, scaled or widened wrongly would
  // not come back equal.
  const int16_t raw[9] = {-32768, -2, 3, 400, -500, 6000, 32767, 8, -9};
  controllers.SetRaw(1, raw);
  controllers.SetRotation(18, iQQuaternionData{0.0f, 1.0f, 0.0f, 0.0f});
  controllers.SetPosition(18, 1.0f, 2.0f, 3.0f);
  controllers.Detach(2);
  // Rotation and readings are set after the detach on purpose: the entry must follow the attached
  // state, not whatever values were supplied last.
  controllers.SetRotation(2, iQQuaternionData{0.0f, 0.0f, 1.0f, 0.0f});  // ignored: detached
  controllers.SetRaw(2, raw);

  const std::string path = Path("entries.qvm");
  iQDataExporter exporter;
  ASSERT_EQ(exporter.StartRecord(path.c_str(), 60, 51, 2, 0.0f), 1);
  exporter.RecordFrame(controllers.data(), 0);
  exporter.FinishRecord();
  const std::vector<uint8_t> b = ReadFileBytes(path);
  // Sensor ids start at 1 and entries lie in id order, so sensor 18 begins at 40 + 16 + 17 * 50 =
  // 906.
  auto entry = [](int sensorId) { return kHeader + kFramePrefix + static_cast<size_t>(sensorId - 1) * 50; };

  // (a, b, c, d) is stored (a, -c, -b, -d); the raw readings follow the vector.
  const size_t e1 = entry(1);
  EXPECT_EQ(ReadI32(b, e1), 1);
  EXPECT_EQ(ReadF32(b, e1 + 4), 0.5f);
  EXPECT_EQ(ReadF32(b, e1 + 8), -0.2f);
  EXPECT_EQ(ReadF32(b, e1 + 12), -0.1f);
  EXPECT_EQ(ReadF32(b, e1 + 16), -0.3f);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(ReadF32(b, e1 + 20 + 4 * k), 0.0f);  // no position
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(ReadI16(b, e1 + 32 + 2 * k), raw[k]);

  // A position (u, v, w) is stored (-v, -u, -w).
  const size_t e18 = entry(18);
  EXPECT_EQ(ReadI32(b, e18), 18);
  // Negating the zero component gives -0.0, which compares equal to 0.0, so this line checks the
  // value but not the sign of the zero.
  EXPECT_EQ(ReadF32(b, e18 + 8), -0.0f);
  EXPECT_EQ(ReadF32(b, e18 + 12), -1.0f);
  EXPECT_EQ(ReadF32(b, e18 + 20), -2.0f);
  EXPECT_EQ(ReadF32(b, e18 + 24), -1.0f);
  EXPECT_EQ(ReadF32(b, e18 + 28), -3.0f);

  // Unattached: id -1, unit quaternion, zero vector and readings.
  const size_t e2 = entry(2);
  // A detached sensor still takes up its full 50 bytes; leaving it out would shift every later
  // entry away from its place.
  EXPECT_EQ(ReadI32(b, e2), -1);
  const float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(ReadF32(b, e2 + 4 + 4 * k), unit[k]);
  for (size_t k = 0; k < 3; ++k) EXPECT_EQ(ReadF32(b, e2 + 20 + 4 * k), 0.0f);
  for (size_t k = 0; k < 9; ++k) EXPECT_EQ(ReadI16(b, e2 + 32 + 2 * k), 0);
}

TEST_F(ExporterTest, RecordingReadsBackThroughTheReader) {
  controllers.SetRotation(6, iQQuaternionData{0.5f, 0.1f, 0.2f, 0.3f});
  const std::string path = Path("back.qvm");
  iQDataExporter exporter;
  ASSERT_EQ(exporter.StartRecord(path.c_str(), 50, 51, 2, 1.25f), 1);
  const unsigned flags[] = {0, 1, 0};
  for (unsigned flag : flags) exporter.RecordFrame(controllers.data(), flag);
  exporter.FinishRecord();

  iQDataImporter importer;
  ASSERT_EQ(importer.LoadMocapFile(path.c_str()), 1);
  ASSERT_EQ(importer.GetMocapDataNumber(), 3);
  EXPECT_EQ(importer.GetMocapDataFPS(), 50);
  EXPECT_EQ(importer.GetRootHeigth(), 1.25f);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(importer.IsSkipFrame(k), static_cast<int>(flags[k]));
  // Sensor 6 is at index 5. The reader hands out the stored device axes and does not turn them
  // back: the 0.2 given as y returns as x = -0.2, and the 0.1 given as x as y = -0.1.
  const iQSensorMotionData& r = importer.GetMocapData(2)->sensors[5];
  EXPECT_EQ(r.sensorId, 6);
  EXPECT_EQ(r.quaternion.x, -0.2f);
  EXPECT_EQ(r.quaternion.y, -0.1f);
}

TEST_F(ExporterTest, HeaderKeepsNegativeRateAndUnfinishedCountZero) {
  const std::string path = Path("open.qvm");
  iQDataExporter exporter;
  // A rate of -1 is accepted and has to reach the header unchanged, not be refused or replaced by
  // a default.
  ASSERT_EQ(exporter.StartRecord(path.c_str(), -1, 51, 1, 0.0f), 1);
  exporter.RecordFrame(controllers.data(), 0);
  exporter.RecordFrame(controllers.data(), 0);
  // Flushed frame by frame: on disk before the recording is finished, count still 0.
  const std::vector<uint8_t> b = ReadFileBytes(path);
  // Two frames are on disk, one fewer than in the 4984-byte file: 40 + 2 * (16 + 1632) = 3336
  // bytes.
  ASSERT_EQ(b.size(), 4984u - 16 - 1632);
  EXPECT_EQ(ReadI32(b, 8), 0);
  EXPECT_EQ(ReadI32(b, 12), -1);
  EXPECT_EQ(exporter.pendingFrames, 0);
}

TEST_F(ExporterTest, RefusalsWriteNothing) {
  iQDataExporter exporter;
  EXPECT_EQ(exporter.RecordFrame(controllers.data(), 0), 0);  // before any StartRecord
  exporter.FinishRecord();                                    // nothing to finish
  EXPECT_EQ(exporter.StartRecord(nullptr, 60, 51, 1, 0.0f), 0);
  EXPECT_EQ(exporter.StartRecord(Path("no/such/dir/x").c_str(), 60, 51, 1, 0.0f), 0);
  EXPECT_EQ(exporter.file, nullptr);
  // The failed starts leave no recording open, so a frame handed over now is refused as it was
  // before the first start.
  EXPECT_EQ(exporter.RecordFrame(controllers.data(), 0), 0);
  // Frame records hold 51 sensors.
  EXPECT_EQ(exporter.StartRecord(Path("wide").c_str(), 60, 52, 1, 0.0f), 0);
  EXPECT_EQ(exporter.StartRecord(Path("negative").c_str(), 60, -1, 1, 0.0f), 0);
  // The name was given without its extension, so the file to look for is the completed name. Its
  // absence shows that the sensor count is checked before anything is created.
  EXPECT_FALSE(FileExists(Path("wide.qvm")));
}

// A recording without sensors would make a file the reader refuses: none is started.
TEST_F(ExporterTest, NoSensorsIsRefused) {
  const std::string path = Path("empty.qvm");
  iQDataExporter exporter;
  EXPECT_EQ(exporter.StartRecord(path.c_str(), 60, 0, 1, 0.0f), 0);
  EXPECT_EQ(exporter.RecordFrame(controllers.data(), 0), 0);
  EXPECT_FALSE(FileExists(path));
}

// Root heights the reader would refuse the file for are stored as none; the file then reads.
TEST_F(ExporterTest, RootHeightsTheReaderRefusesAreStoredAsNone) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Each pair is the height given and the height stored. A negative height and exactly 1e6 are
  // kept; NaN, infinity, 2e6 and the tiny non-zero 0.0005 become 0.
  const float cases[][2] = {{0.95f, 0.95f}, {-0.2f, -0.2f}, {0.0f, 0.0f},     {nan, 0.0f},
                            {INFINITY, 0.0f}, {2e6f, 0.0f}, {0.0005f, 0.0f}, {1e6f, 1e6f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c[0]);
    const std::string path = Path("height.qvm");
    iQDataExporter exporter;
    ASSERT_EQ(exporter.StartRecord(path.c_str(), 60, 51, 1, c[0]), 1);
    ASSERT_EQ(exporter.RecordFrame(controllers.data(), 0), 1);
    exporter.FinishRecord();
    // If a NaN reached the file this comparison would fail too, since NaN equals nothing, not even
    // itself.
    EXPECT_EQ(ReadF32(ReadFileBytes(path), 36), c[1]);
    iQDataImporter reader;
    EXPECT_EQ(reader.LoadMocapFile(path.c_str()), 1) << reader.GetLoadRefusal();
  }
}

TEST_F(ExporterTest, SuccessiveRecordingsReuseTheFrameTable) {
  iQDataExporter exporter;
  ASSERT_EQ(exporter.StartRecord(Path("first.qvm").c_str(), 60, 51, 1, 0.0f), 1);
  // The table and its first record are remembered by address, so the checks at the end can tell
  // reuse from freeing and allocating again.
  iQRawMotionData** table = exporter.frames;
  iQRawMotionData* record = exporter.frames[0];
  EXPECT_EQ(exporter.frameCapacity, 1024);
  for (int i = 0; i < 4; ++i) exporter.RecordFrame(controllers.data(), 0);
  // Starting again finishes the open file first, with its frame count.
  ASSERT_EQ(exporter.StartRecord(Path("second.qvm").c_str(), 60, 51, 1, 0.0f), 1);
  // The first file was never finished explicitly; its count of 4 can only have been written by the
  // second start.
  EXPECT_EQ(ReadI32(ReadFileBytes(Path("first.qvm")), 8), 4);
  exporter.RecordFrame(controllers.data(), 0);
  exporter.FinishRecord();
  EXPECT_EQ(exporter.frames, table);
  EXPECT_EQ(exporter.frames[0], record);
  const std::vector<uint8_t> second = ReadFileBytes(Path("second.qvm"));
  EXPECT_EQ(ReadI32(second, 8), 1);
  // Byte 40 is the index field of the first frame. It would read 4 here if the numbering ran on
  // from the first recording.
  EXPECT_EQ(ReadI32(second, 40), 0);  // frame index restarts
}

// Not on the fixture, because this test needs an application-data directory; it sets one itself
// and clears it before the last checks.
TEST(CaptureFileName, RecordingNames) {
  struct Case {
    const char* given;
    const char* name;  // under the application-data directory
  };
  // An existing extension is recognised in any letter case and kept as typed. A different one is
  // added to, not replaced, and a name that is nothing but "qvm" or ".qvm" still gets the
  // extension.
  const Case cases[] = {
      {"take1", "take1.qvm"}, {"take1.QVM", "take1.QVM"},   {"a.qvm", "a.qvm"},         {"qvm", "qvm.qvm"},
      {".qvm", ".qvm.qvm"},   {"take.bin", "take.bin.qvm"}, {"take1.QvM", "take1.QvM"},
  };
  TempDir dir;
  QvSetAppDataPath(dir.path().c_str());
  const std::string appData = dir.path() + "/QUVO/";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    char out[kQVPathBytes];
    QVCaptureRecordPath(c.given, out);
    EXPECT_EQ(std::string(out), appData + c.name);
  }
  // The file really lands there.
  CaptureControllers controllers;
  iQDataExporter exporter;
  ASSERT_EQ(exporter.StartRecord("take1", 60, 51, 1, 0.0f), 1);
  exporter.FinishRecord();
  EXPECT_TRUE(FileExists(appData + "take1.qvm"));

  // Without an application-data directory the name stands as given.
  QvSetAppDataPath(nullptr);
  char out[kQVPathBytes];
  QVCaptureRecordPath("/tmp/x/take1", out);
  EXPECT_STREQ(out, "/tmp/x/take1.qvm");
  const std::string longName(300, 'n');
  QVCaptureRecordPath(longName.c_str(), out);
  // A name of 300 characters is cut to 255, which together with the terminator fills 256 bytes.
  EXPECT_EQ(strlen(out), 255u);
}

}  // namespace
