// Disturbed simulators and the heading reset through the tool: `quvo sim` takes the sensor
// conditions (noise, drift, a heading step) and refuses what it cannot honour, and `quvo
// record --reset-heading` resets each simulator's drifted heading mid-take without losing a
// frame. The program runs in a network namespace of its own; the processes it starts inherit it.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

using quvo::test::Field;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

// Runs the built tool as a user would and judges it by its exit code and output. The first test
// needs no simulator, as its command lines must be refused outright. The live tests start a
// simulator process first, then give ExpectResetTake the arguments that select it as the source;
// that helper records from it and reads the frame count back with `quvo info`. The hub test has a
// step in between, because the recorder needs the ports that the simulator prints.
TEST(SensorConditionOptions, WhatASimulatorCannotHonourIsAUsageError) {
  TempDir dir;
  const std::string capture = std::string(QUVO_FIXTURES_DIR) + "/capture/capture_v2007.qvm";
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  // SCOPED_TRACE below reads args[1] to args[3], so a case needs at least four words.
  const Case cases[] = {
      {{"sim", "transponder", "--step", "8:30"}, "--step takes SENSOR:DEGREES@SECONDS"},
      {{"sim", "hub", "--step", "60:30@1"}, "--step takes SENSOR:DEGREES@SECONDS"},
      {{"sim", "hub", "--step", "8:30@1x"}, "--step takes SENSOR:DEGREES@SECONDS"},
      {{"sim", "transponder", "--drift", "1", "--replay", capture}, "not a replayed file"},
      {{"sim", "transponder", "--noise", "-1"}, "--noise"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args[2] + " " + c.args[3]);
    const ToolRun run = RunTool(c.args, dir.path(), 20.0);
    EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

class HeadingResetLive : public ::testing::Test {
 protected:
  void SetUp() override { QUVO_REQUIRE_PRIVATE_NETWORK(); }

  // An ASSERT in here returns from this helper and not from the test, so the tests call it as
  // their last step.
  void ExpectResetTake(const std::vector<std::string>& source) {
    const std::string qvm = dir_.path() + "/take.qvm";
    std::vector<std::string> args = {"record"};
    args.insert(args.end(), source.begin(), source.end());
    // The reset at 0.5 falls inside the one-second take, so frames are recorded on both sides of
    // it.
    args.insert(args.end(), {"--out", qvm, "--seconds", "1", "--timeout", "15", "--reset-heading", "0.5", "--force"});
    const ToolRun record = RunTool(args, dir_.path(), 60.0);
    ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
    EXPECT_NE(record.out.find("heading reset: each sensor's heading taken from the natural pose"), std::string::npos)
        << record.out;
    const ToolRun info = RunTool({"info", qvm}, dir_.path());
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // One second at 60 Hz is 60 frames; the exact match fails on an extra frame as well as on a
    // lost one.
    EXPECT_EQ(atoi(Field(info.out, "frames").c_str()), 60) << "a frame was lost across the reset";
  }

  TempDir dir_;
};

TEST_F(HeadingResetLive, ADriftingTransponderIsResetMidTakeWithEveryFrameRecorded) {
  ToolProcess sim({"sim", "transponder", "--channel", "12", "--seconds", "60", "--drift", "60", "--noise", "0.5",
                   "--step", "8:20@0.3", "--seed", "5"},
                  dir_.path(), "sim");
  ExpectResetTake({"--channel", "12"});
}

TEST_F(HeadingResetLive, ADriftingHubIsResetMidTakeWithEveryFrameRecorded) {
  ToolProcess hub({"sim", "hub", "--seconds", "90", "--drift", "60", "--seed", "5"}, dir_.path(), "hub");
  std::string ports;
  // Waits at most 500 x 10 ms, about 5 seconds, and goes on as soon as the ports appear.
  for (int i = 0; i < 500 && ports.empty(); ++i) {
    ports = Field(hub.OutputSoFar(), "QUVO_SERIAL_PORTS=");
    if (ports.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ports.empty()) << "the Hub simulator did not print its ports";
  ExpectResetTake({"--hub", "--serial-ports", ports});
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
