// The file playback connection: set-up and its callback, frame access with delta times, skip
// flags (the first frame with data is never skipped), rate and root height, frames announced
// and read, the refusal logged, the two session commands a file answers, Disconnect, and the
// device-data recording hooks every connection shares.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "CaptureBytes.h"
#include "CaptureControllers.h"
#include "CaptureGolden.h"
#include "QvCapture/iQDataExporter.h"
#include "QvConnection/iQFileConnection.h"
#include "runtime/QvLog.h"
#include "runtime/QvPath.h"
#include "support/QvScriptedConnection.h"
#include "support/TempDir.h"

namespace {

using namespace quvo::test;

struct Calls {
  std::vector<std::vector<int>> connect, calibration, setupPose;
};

void OnConnect(int channel, unsigned status, void* user) {
  static_cast<Calls*>(user)->connect.push_back({channel, static_cast<int>(status)});
}
void OnCalibration(int channel, unsigned char mask, int count, unsigned all, void* user) {
  static_cast<Calls*>(user)->calibration.push_back({channel, mask, count, static_cast<int>(all)});
}
void OnSetupPose(int channel, unsigned status, int quality, void* user) {
  static_cast<Calls*>(user)->setupPose.push_back({channel, static_cast<int>(status), quality});
}

class FileConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvSetAppDataPath(nullptr);
    // Three frames, skip flags 0, 1, 0, rate 60, root height 0.95.
    path = dir.path() + "/take.qvm";
    ASSERT_TRUE(WriteFileBytes(path, BuildGoldenCapture(kGoldenCases[std::size(kGoldenCases) - 1])));
    connection.BindConnectCallback(OnConnect, &calls);
    connection.BindCalibrationCallback(OnCalibration, &calls);
    connection.BindSetupPoseCallback(OnSetupPose, &calls);
  }

  TempDir dir;
  std::string path;
  Calls calls;
  iQFileConnection connection;
};

TEST_F(FileConnectionTest, WithoutAFile) {
  EXPECT_EQ(connection.SetupFileConnection((dir.path() + "/missing").c_str()), 0);
  EXPECT_TRUE(calls.connect.empty());
  EXPECT_EQ(connection.GetMocapDataNumber(), -1);
  EXPECT_EQ(connection.GetMocapDataFPS(), -1);
  EXPECT_EQ(connection.GetRootHeight(), 0.0f);
  EXPECT_EQ(connection.IsSkipFrame(1), 0);
  float dt = -5.0f;
  EXPECT_EQ(connection.GetMocapData(0, &dt), nullptr);
  EXPECT_EQ(dt, -5.0f);  // untouched
  EXPECT_EQ(connection.IsAvailable(), 1);
  EXPECT_EQ(connection.Update(), 1);
  EXPECT_EQ(connection.IsDeviceConnected(1), 0);
}

TEST_F(FileConnectionTest, SetupLoadsTheFileAndReportsOnce) {
  ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
  ASSERT_EQ(calls.connect.size(), 1u);
  EXPECT_EQ(calls.connect[0], (std::vector<int>{-1, 1}));
  EXPECT_EQ(connection.GetMocapStep(), -1);  // the step is not touched
  EXPECT_EQ(connection.GetMocapDataNumber(), 3);
  EXPECT_EQ(connection.GetMocapDataFPS(), 60);
  EXPECT_EQ(connection.GetRootHeight(), 0.95f);
  EXPECT_EQ(connection.IsSkipFrame(0), 0);
  EXPECT_EQ(connection.IsSkipFrame(1), 1);
  EXPECT_EQ(connection.IsAvailable(), 1);
  EXPECT_EQ(connection.Update(), 1);

  // A failed set-up later keeps the loaded file.
  EXPECT_EQ(connection.SetupFileConnection((dir.path() + "/take.bin").c_str()), 0);
  EXPECT_EQ(connection.GetMocapDataNumber(), 3);
  EXPECT_EQ(calls.connect.size(), 1u);
}

TEST_F(FileConnectionTest, FramesWithDeltaTimes) {
  ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
  float dt = -1.0f;
  const iQRawMotionData* first = connection.GetMocapData(0, &dt);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(dt, 0.0f);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(connection.GetMocapData(0, &dt), first);
  EXPECT_GE(dt, 0.019f);
  EXPECT_LT(dt, 0.5f);
  dt = -1.0f;
  EXPECT_EQ(connection.GetMocapData(3, &dt), nullptr);
  EXPECT_GE(dt, 0.0f);  // written even outside the file
  EXPECT_EQ(connection.GetMocapData(2, nullptr)->frameIndex, 2);
}

TEST_F(FileConnectionTest, AnswersCalibrationAndCaptureStart) {
  ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
  unsigned char magCheck[] = {0xFE, 0x0B, 0xEF};
  unsigned char start[] = {0xFE, 0x01, 0xEF};
  unsigned char stop[] = {0xFE, 0x02, 0xEF};
  unsigned char rawStart[] = {0xFE, 0x0D, 0xEF};
  EXPECT_EQ(connection.SendCommand(magCheck, 3), 3);
  ASSERT_EQ(calls.calibration.size(), 1u);
  EXPECT_EQ(calls.calibration[0], (std::vector<int>{-1, 16, 51, 0}));
  EXPECT_EQ(connection.SendCommand(start, 3), 3);
  ASSERT_EQ(calls.setupPose.size(), 1u);
  EXPECT_EQ(calls.setupPose[0], (std::vector<int>{-1, 1, 0}));
  EXPECT_EQ(connection.SendCommand(stop, 3), 0);
  EXPECT_EQ(connection.SendCommand(rawStart, 3), 0);
  // Only the first length bytes count: FE alone is the start of Cmd_Mag_Check.
  EXPECT_EQ(connection.SendCommand(stop, 1), 1);
  EXPECT_EQ(calls.calibration.size(), 2u);
  EXPECT_EQ(connection.SendCommand(magCheck, 0), 0);
  EXPECT_EQ(calls.calibration.size(), 2u);
  EXPECT_EQ(calls.setupPose.size(), 1u);

  // Without callbacks the commands are still recognised.
  iQFileConnection bare;
  EXPECT_EQ(bare.SendCommand(magCheck, 3), 3);
  EXPECT_EQ(bare.SendCommand(start, 3), 3);
}

TEST_F(FileConnectionTest, DisconnectDropsTheFileSilently) {
  ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
  connection.Disconnect();
  EXPECT_EQ(calls.connect.size(), 1u);  // no status 0
  EXPECT_EQ(connection.GetMocapStep(), 0);
  EXPECT_EQ(connection.GetMocapDataNumber(), -1);
  EXPECT_EQ(connection.GetMocapDataFPS(), -1);
  EXPECT_EQ(connection.GetRootHeight(), 0.0f);
  EXPECT_EQ(connection.IsAvailable(), 1);
  // And loads again.
  ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
  EXPECT_EQ(connection.GetMocapDataNumber(), 3);
  EXPECT_EQ(calls.connect.size(), 2u);
}

// A current-version file of one sensor per frame: skip flag and whether the sample is data (a
// rotation with a vector part) or the identity a controller without data is written with.
std::vector<uint8_t> FlaggedFile(const std::vector<int>& flags, const std::vector<bool>& data) {
  ByteBuilder b;
  b.Text("QVM", 4).I32(2007).I32(static_cast<int32_t>(flags.size())).I32(60).I32(0).I32(1).I32(32).I32(1).I32(0);
  b.F32(1.0f);
  for (size_t k = 0; k < flags.size(); ++k) {
    b.I32(static_cast<int32_t>(k)).U64(k * 16).I32(flags[k]);
    b.I32(1);
    if (data[k]) {
      b.F32(0.6f).F32(0.8f).F32(0.0f).F32(0.0f);
    } else {
      b.F32(1.0f).F32(0.0f).F32(0.0f).F32(0.0f);
    }
    b.F32(0.0f).F32(0.0f).F32(0.0f);
  }
  return b.bytes();
}

// A recording that starts between two device frames flags its first frame although the
// frame holds the samples the live instance showed: playback hands them out.
TEST_F(FileConnectionTest, TheFirstFrameWithDataIsNeverSkipped) {
  struct Case {
    const char* what;
    std::vector<int> flags;
    std::vector<bool> data;
    std::vector<int> played;  // IsSkipFrame per frame
  };
  const Case cases[] = {
      {"flagged first frame with data", {1, 0, 1, 0}, {true, true, true, true}, {0, 0, 1, 0}},
      {"flagged frames without data first", {1, 1, 1, 0}, {false, false, true, true}, {1, 1, 0, 0}},
      {"no frame with data", {1, 1, 0}, {false, false, false}, {1, 1, 0}},
      {"unflagged first frame", {0, 1, 1}, {true, true, true}, {0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFileBytes(path, FlaggedFile(c.flags, c.data)));
    ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
    for (size_t k = 0; k < c.played.size(); ++k) {
      EXPECT_EQ(connection.IsSkipFrame(static_cast<int>(k)), c.played[k]) << "frame " << k;
    }
  }
  connection.Disconnect();
  EXPECT_EQ(connection.IsSkipFrame(0), 0);
}

TEST_F(FileConnectionTest, FramesAnnouncedAndRead) {
  int announced = -7;
  int read = -7;
  EXPECT_EQ(connection.GetFileFrames(&announced, &read), -1);
  EXPECT_EQ(announced, -7);  // untouched without a file
  EXPECT_EQ(read, -7);

  const std::vector<uint8_t> whole = BuildGoldenCapture(kGoldenCases[std::size(kGoldenCases) - 1]);
  struct Case {
    const char* what;
    size_t keep;     // bytes of the golden file kept
    int32_t count;   // header frame count, -1 as built
    int result, announced, read;
  };
  const Case cases[] = {
      {"whole", whole.size(), -1, 1, 3, 3},
      {"cut short", whole.size() - 1, -1, 0, 3, 2},
      {"never finished", whole.size(), 0, 0, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<long>(c.keep));
    if (c.count >= 0) bytes[8] = bytes[9] = bytes[10] = bytes[11] = 0;
    ASSERT_TRUE(WriteFileBytes(path, bytes));
    ASSERT_EQ(connection.SetupFileConnection(path.c_str()), 1);
    EXPECT_EQ(connection.GetFileFrames(&announced, &read), c.result);
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(connection.GetMocapDataNumber(), c.read) << "the whole frames are played";
    EXPECT_EQ(connection.GetFileFrames(nullptr, nullptr), c.result);
  }
}

std::vector<std::string>* gLogLines = nullptr;
void CollectLogLine(const char* line) { gLogLines->push_back(line); }

TEST_F(FileConnectionTest, ARefusedFileIsLoggedWithItsReason) {
  std::vector<uint8_t> bytes = BuildGoldenCapture(kGoldenCases[std::size(kGoldenCases) - 1]);
  bytes[32] = 189;  // raw-data flag
  ASSERT_TRUE(WriteFileBytes(path, bytes));
  std::vector<std::string> lines;
  gLogLines = &lines;
  QvBindDebugLogCallback(CollectLogLine);
  const int loaded = connection.SetupFileConnection(path.c_str());
  QvBindDebugLogCallback(nullptr);
  gLogLines = nullptr;
  EXPECT_EQ(loaded, 0);
  EXPECT_TRUE(calls.connect.empty());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("raw-data flag is 189"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(path), std::string::npos) << lines[0];
}

// The recording hooks of the connection base, on a scripted live connection.
TEST(RecordingHooks, StartRecordFinish) {
  QvSetAppDataPath(nullptr);
  TempDir dir;
  CaptureControllers controllers;
  QvScriptedConnection connection;
  // Before any start: nothing recorded, finishing only clears the flag.
  connection.RecordFrameData(controllers.data(), 0);
  connection.FinishRecordDeviceData();
  EXPECT_EQ(connection.IsRecording(), 0);

  connection.SetMocapDataFormat(2);
  const std::string path = dir.path() + "/hooks";
  ASSERT_EQ(connection.StartRecordDeviceData(path.c_str(), 59.9f, 51, 1.5f), 1);
  EXPECT_EQ(connection.IsRecording(), 1);
  connection.RecordFrameData(controllers.data(), 1);
  connection.RecordFrameData(controllers.data(), 0);
  connection.FinishRecordDeviceData();
  EXPECT_EQ(connection.IsRecording(), 0);
  const std::vector<uint8_t> b = ReadFileBytes(path + ".qvm");
  ASSERT_EQ(b.size(), 40u + 2 * (16 + 51 * 50));
  EXPECT_EQ(ReadI32(b, 8), 2);
  EXPECT_EQ(ReadI32(b, 12), 59);  // truncated
  EXPECT_EQ(ReadI32(b, 28), 2);   // the connection's data format
  EXPECT_EQ(ReadF32(b, 36), 1.5f);
  EXPECT_EQ(ReadI32(b, 40 + 12), 1);

  // A file that cannot be created: the result is the exporter's 0.
  EXPECT_EQ(connection.StartRecordDeviceData((dir.path() + "/none/x").c_str(), 60.0f, 51, 0.0f), 0);
  EXPECT_EQ(connection.IsRecording(), 0);
}

TEST(RecordingHooks, RatesWithoutAnIntValue) {
  QvSetAppDataPath(nullptr);
  TempDir dir;
  QvScriptedConnection connection;
  struct Case {
    float rate;
    int32_t stored;
  };
  const Case cases[] = {{-1.0f, -1}, {-0.5f, 0}, {1e20f, 2147483647}, {-1e20f, -2147483647 - 1}, {NAN, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    const std::string path = dir.path() + "/rate.qvm";
    ASSERT_EQ(connection.StartRecordDeviceData(path.c_str(), c.rate, 51, 0.0f), 1);
    connection.FinishRecordDeviceData();
    EXPECT_EQ(ReadI32(ReadFileBytes(path), 12), c.stored);
  }
}

}  // namespace
