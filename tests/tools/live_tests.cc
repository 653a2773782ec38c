// `quvo sim` and `quvo record` as separate processes, as a user runs them in two shells: the
// simulated Transponder (procedural walk, or replaying a capture file) and the simulated Hub
// recorded live into capture files. The program runs in a network namespace of its own;
// the processes it starts inherit it.
#include <gtest/gtest.h>
#include <math.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "QvCapture/iQDataImporter.h"
#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

using quvo::test::Field;
using quvo::test::Lines;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

constexpr int kRecordFrames = 60;  // at the default 60 Hz

class Live : public ::testing::Test {
 protected:
  void SetUp() override { QUVO_REQUIRE_PRIVATE_NETWORK(); }

  ToolRun Record(const std::vector<std::string>& source, const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"record"};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), {"--out", out, "--seconds", "1", "--timeout", "15"});
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args, dir_.path(), 60.0);
  }

  ToolRun Info(const std::string& path) { return RunTool({"info", path}, dir_.path()); }

  TempDir dir_;
};

TEST_F(Live, ATransponderSimulatorIsRecordedInTheAskedFormat) {
  ToolProcess sim({"sim", "transponder", "--channel", "3", "--seconds", "60"}, dir_.path(), "sim");
  const std::string qvm = dir_.path() + "/take.qvm";
  const ToolRun record = Record({"--channel", "3"}, qvm, {"--format", "2", "--bvh", dir_.path() + "/take.bvh"});
  ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
  EXPECT_NE(record.out.find("capture: running"), std::string::npos);

  const ToolRun info = Info(qvm);
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(atoi(Field(info.out, "frames").c_str()), kRecordFrames);
  // With raw readings the hub records (sensors 1-10) fill most of a 512-byte datagram: only
  // some of the extra sensors fit behind them.
  const int sensors = atoi(Field(info.out, "sensors").c_str());
  EXPECT_GT(sensors, 10) << Field(info.out, "sensors");
  EXPECT_LE(sensors, 15) << Field(info.out, "sensors");
  EXPECT_EQ(atoi(Field(info.out, "data format").c_str()), 2);
  EXPECT_NE(Field(info.out, "entries").find("raw readings"), std::string::npos);
  EXPECT_NE(quvo::test::ReadFile(dir_.path() + "/take.bvh").find("Frames: 60\n"), std::string::npos);

  const ToolRun stopped = sim.Stop(10.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("connected to the host"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("streaming frames"), std::string::npos) << stopped.out;
  const std::string sent = Field(stopped.out, "frames sent:");
  EXPECT_GT(atoi(sent.c_str()), 50) << sent;
}

// Every rotation of sensor `id` in frames that brought new data, from a file.
std::vector<iQQuaternionData> Rotations(const std::string& path, int id) {
  std::vector<iQQuaternionData> out;
  iQDataImporter reader;
  if (reader.LoadMocapFile(path.c_str()) != 1) return out;
  for (int f = 0; f < reader.GetMocapDataNumber(); ++f) {
    const iQRawMotionData* frame = reader.GetMocapData(f);
    if (frame == nullptr || reader.IsSkipFrame(f)) continue;
    out.push_back(frame->sensors[id - 1].quaternion);
  }
  return out;
}

TEST_F(Live, AReplayedCaptureFileArrivesAsItWasRecorded) {
  const std::string original = dir_.path() + "/original.qvm";
  {
    ToolProcess sim({"sim", "transponder", "--channel", "4", "--seconds", "60"}, dir_.path(), "walk");
    ASSERT_EQ(Record({"--channel", "4"}, original).exitCode, 0);
  }
  ToolProcess replay({"sim", "transponder", "--channel", "5", "--replay", original, "--seconds", "60"}, dir_.path(),
                     "replay");
  const std::string again = dir_.path() + "/again.qvm";
  const ToolRun record = Record({"--channel", "5"}, again);
  ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
  EXPECT_NE(record.out.find("sensors found (15)"), std::string::npos) << record.out;

  // The replay sends the file's rotations as the devices delivered them (device axes): each
  // one recorded again must be one of the original's.
  for (int id : {6, 1, 8, 16}) {
    SCOPED_TRACE(id);
    const std::vector<iQQuaternionData> before = Rotations(original, id);
    const std::vector<iQQuaternionData> after = Rotations(again, id);
    ASSERT_GT(after.size(), 30u);
    for (const iQQuaternionData& q : after) {
      double best = 1e9;
      for (const iQQuaternionData& p : before) {
        best = fmin(best, fabs(q.w - p.w) + fabs(q.x - p.x) + fabs(q.y - p.y) + fabs(q.z - p.z));
      }
      ASSERT_LT(best, 1e-6) << "(" << q.w << ", " << q.x << ", " << q.y << ", " << q.z << ") was never recorded";
    }
  }
}

TEST_F(Live, AHubSimulatorIsRecordedFromItsPseudoTerminals) {
  ToolProcess hub({"sim", "hub", "--seconds", "90"}, dir_.path(), "hub");
  std::string ports;
  for (int i = 0; i < 500 && ports.empty(); ++i) {
    ports = Field(hub.OutputSoFar(), "QUVO_SERIAL_PORTS=");
    if (ports.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ports.empty()) << "the Hub simulator did not print its ports";
  const std::string qvm = dir_.path() + "/hub.qvm";
  const ToolRun record = Record({"--hub", "--serial-ports", ports}, qvm);
  ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
  const ToolRun info = Info(qvm);
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(atoi(Field(info.out, "frames").c_str()), kRecordFrames);
  // Hub ports 0 and 1 carry sensors 1-10; the standard humanoid's other sensors stay empty.
  EXPECT_EQ(Field(info.out, "sensors").rfind("10: ", 0), 0u) << Field(info.out, "sensors");
  const ToolRun stopped = hub.Stop(10.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_GT(atoi(Field(stopped.out, "frames sent:").c_str()), 0) << stopped.out;
}

TEST_F(Live, RecordingWithoutADeviceNamesWhatIsMissing) {
  const ToolRun run = RunTool({"record", "--channel", "7", "--out", dir_.path() + "/none.qvm", "--timeout", "0.5"},
                              dir_.path(), 60.0);
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("no Transponder connected"), std::string::npos) << lines[0];
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
