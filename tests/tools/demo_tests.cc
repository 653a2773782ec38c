// `quvo demo` run as a user runs it, inside a network namespace of this test program's own:
// it must finish with exit code 0, report the session's steps and results, and write a
// capture file the library reads, a BVH file that three.js's BVHLoader plays as a walk on
// the floor, and a PNG picture.
#define STB_IMAGE_IMPLEMENTATION
#include <gtest/gtest.h>
#include <math.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BvhClient.h"
#include "QvCapture/iQDataImporter.h"
#include "ToolRunner.h"
#include "stb_image.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::BvhClientReport;
using quvo::test::Field;
using quvo::test::Lines;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolRun;

constexpr int kFrames = 600;  // 10 s at 60 Hz, the demo's defaults

// The parent of each joint of the standard humanoid, as the BVH must carry it.
const std::pair<const char*, const char*> kHierarchy[] = {
    {"Spine", "Hips"},         {"Chest", "Spine"},          {"Neck", "Chest"},
    {"Head", "Neck"},          {"HeadEnd", "Head"},         {"LeftShoulder", "Chest"},
    {"LeftArm", "LeftShoulder"}, {"LeftForeArm", "LeftArm"}, {"LeftHand", "LeftForeArm"},
    {"RightShoulder", "Chest"}, {"RightArm", "RightShoulder"}, {"RightForeArm", "RightArm"},
    {"RightHand", "RightForeArm"}, {"LeftUpLeg", "Hips"},   {"LeftLeg", "LeftUpLeg"},
    {"LeftFoot", "LeftLeg"},   {"LeftToe", "LeftFoot"},     {"LeftToeEnd", "LeftToe"},
    {"RightUpLeg", "Hips"},    {"RightLeg", "RightUpLeg"},  {"RightFoot", "RightLeg"},
    {"RightToe", "RightFoot"}, {"RightToeEnd", "RightToe"},
};

class Demo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!quvo::test::InPrivateNetwork()) return;
    dir_ = new TempDir();
    out_ = dir_->path() + "/results/today";  // made by the demo
    run_ = new ToolRun(RunTool({"demo", "--out", out_}, dir_->path(), 180.0));
  }
  static void TearDownTestSuite() {
    delete run_;
    delete dir_;
    run_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(run_->exitCode, 0) << "stdout:\n" << run_->out << "\nstderr:\n" << run_->err;
  }

  static TempDir* dir_;
  static std::string out_;
  static ToolRun* run_;
};

TempDir* Demo::dir_ = nullptr;
std::string Demo::out_;
ToolRun* Demo::run_ = nullptr;

TEST_F(Demo, ReportsTheSessionStepsInOrderAndTheResults) {
  EXPECT_EQ(run_->err, "") << "a clean run prints nothing on stderr";
  const char* const steps[] = {"connect: linked",       "check devices: hub ports 0 and 1, 5 extra sensors",
                               "sensors found (15)",    "calibration: all sensors calibrated",
                               "natural pose: accepted", "capture: running",
                               "frames solved",         "solve time",
                               "foot skate"};
  size_t at = 0;
  for (const char* step : steps) {
    const size_t found = run_->out.find(step, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << step << "\n" << run_->out;
    at = found;
  }
  EXPECT_EQ(Field(run_->out, "  frames solved").rfind("600 of 600", 0), 0u) << run_->out;
  const std::string skate = Field(run_->out, "  foot skate");
  // Ten one-second gait cycles, each foot planted once per cycle.
  EXPECT_GE(atoi(skate.c_str()), 18) << skate;
  for (const char* file : {"demo.qvm", "demo.bvh", "demo.png"}) {
    EXPECT_NE(run_->out.find(fs::absolute(out_ + "/" + file).lexically_normal().string()), std::string::npos)
        << "the demo did not say where " << file << " went";
  }
}

TEST_F(Demo, TheCaptureFileHoldsTheWalkOfFifteenSensors) {
  const std::string qvm = out_ + "/demo.qvm";
  iQDataImporter reader;
  ASSERT_EQ(reader.LoadMocapFile(qvm.c_str()), 1);
  EXPECT_EQ(reader.GetMocapDataNumber(), kFrames);
  EXPECT_EQ(reader.GetMocapDataFPS(), 60);
  const ToolRun info = RunTool({"info", qvm}, dir_->path());
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(atoi(Field(info.out, "frames").c_str()), kFrames);
  EXPECT_EQ(atoi(Field(info.out, "sensors").c_str()), 15) << Field(info.out, "sensors");
  EXPECT_EQ(atoi(Field(info.out, "version").c_str()), 2007);
}

// The motion lines of a BVH file (the frame values after "Frame Time:").
std::vector<std::string> MotionLines(const std::string& path) {
  const std::vector<std::string> lines = Lines(quvo::test::ReadFile(path));
  size_t k = 0;
  while (k < lines.size() && lines[k].rfind("Frame Time:", 0) != 0) ++k;
  return std::vector<std::string>(lines.begin() + static_cast<long>(k < lines.size() ? k + 1 : k), lines.end());
}

// Playing the demo's capture file again gives the demo's own motion, from the first frame on
// (the recording flags its first frame as bringing no new device data).
TEST_F(Demo, PlayingTheCaptureFileGivesTheLiveMotionFrameByFrame) {
  const std::string played = dir_->path() + "/played.bvh";
  const ToolRun play = RunTool({"play", out_ + "/demo.qvm", "--bvh", played, "--quiet"}, dir_->path());
  ASSERT_EQ(play.exitCode, 0) << play.err;
  const std::vector<std::string> live = MotionLines(out_ + "/demo.bvh");
  const std::vector<std::string> again = MotionLines(played);
  ASSERT_EQ(live.size(), static_cast<size_t>(kFrames));
  ASSERT_EQ(again.size(), live.size());
  for (size_t f = 0; f < live.size(); ++f) ASSERT_EQ(again[f], live[f]) << "frame " << f;
}

TEST_F(Demo, TheBvhFilePlaysInThreeJsAsAWalkOnTheFloor) {
  if (!quvo::test::HaveCommand("node") || !quvo::test::HaveCommand("npm")) GTEST_SKIP() << "node or npm missing";
  std::string error;
  const fs::path client = quvo::test::PrepareBvhClient(&error);
  ASSERT_FALSE(client.empty()) << error;
  const std::vector<int> frames = {60, 300, kFrames - 1};
  const BvhClientReport r = quvo::test::RunBvhClient(client, out_ + "/demo.bvh", frames);
  ASSERT_TRUE(r.ok) << r.output;
  EXPECT_EQ(r.frames, kFrames);
  EXPECT_NEAR(r.frameTime, 1.0 / 60.0, 1e-5);
  ASSERT_EQ(r.bones.size(), 24u);
  EXPECT_EQ(r.bones[0].first, "Hips");
  for (const auto& [joint, parent] : kHierarchy) {
    bool found = false;
    for (const auto& bone : r.bones) found = found || (bone.first == joint && bone.second == parent);
    EXPECT_TRUE(found) << joint << " under " << parent;
  }
  for (int f : frames) {
    SCOPED_TRACE(f);
    const auto& pose = r.positions.at(f);
    double lowest = 1e9;
    for (const auto& [name, p] : pose) lowest = fmin(lowest, p.z);
    // The toes stand 0.04 units below the ankles; joint spheres rest on the floor.
    EXPECT_GT(lowest, -0.01) << "a joint sank into the floor (z up, units of the skeleton)";
    EXPECT_LT(lowest, 0.06) << "the lowest joint is not on the floor (z up, units of the skeleton)";
    EXPECT_GT(pose.at("HeadEnd").z, 1.55) << "not upright";
    EXPECT_LT(pose.at("HeadEnd").z, 1.85);
  }
  // The walk covers 0.6 units a second.
  const auto& a = r.positions.at(frames[0]).at("Hips");
  const auto& b = r.positions.at(frames[2]).at("Hips");
  const double travelled = hypot(b.x - a.x, b.y - a.y);
  const double expected = 0.6 * (frames[2] - frames[0]) / 60.0;
  EXPECT_NEAR(travelled, expected, 0.25 * expected);
}

TEST_F(Demo, ThePictureDecodes) {
  int w = 0, h = 0, channels = 0;
  unsigned char* pixels = stbi_load((out_ + "/demo.png").c_str(), &w, &h, &channels, 3);
  ASSERT_NE(pixels, nullptr) << stbi_failure_reason();
  EXPECT_EQ(w, 8 * 200);
  EXPECT_EQ(h, 600);
  // Not a blank canvas: the skeletons' limbs are drawn in colour.
  int coloured = 0;
  for (int i = 0; i < w * h; ++i) {
    const unsigned char* p = pixels + 3 * i;
    coloured += (p[0] != p[1] || p[1] != p[2]) && !(p[0] == 250 && p[1] == 250 && p[2] == 247) ? 1 : 0;
  }
  stbi_image_free(pixels);
  EXPECT_GT(coloured, 2000);
}

TEST(DemoErrors, AnOutputDirectoryThatCannotBeMadeIsOneLine) {
  TempDir dir;
  const std::string file = dir.path() + "/taken";
  std::ofstream(file) << "a file where the directory should go";
  const ToolRun run = RunTool({"demo", "--out", file + "/sub"}, dir.path());
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("output directory"), std::string::npos) << run.err;
}

// A second demo into the same directory leaves the first one's files byte for byte unless
// --force, which replaces all three whole.
TEST(DemoErrors, ASecondDemoOverwritesOnlyWithForce) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  TempDir dir;
  const std::string out = dir.path() + "/out";
  ASSERT_EQ(RunTool({"demo", "--out", out, "--seconds", "0.5"}, dir.path(), 120.0).exitCode, 0);
  const std::string files[] = {"demo.qvm", "demo.bvh", "demo.png"};
  std::vector<std::string> first;
  for (const std::string& f : files) first.push_back(quvo::test::ReadFile(out + "/" + f));
  const ToolRun again = RunTool({"demo", "--out", out, "--seconds", "0.5"}, dir.path(), 120.0);
  EXPECT_EQ(again.exitCode, 1);
  ASSERT_EQ(Lines(again.err).size(), 1u) << again.err;
  EXPECT_NE(again.err.find("demo.qvm exists"), std::string::npos) << again.err;
  EXPECT_NE(again.err.find("--force"), std::string::npos) << again.err;
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(quvo::test::ReadFile(out + "/" + files[i]), first[i]) << files[i];
  const ToolRun forced = RunTool({"demo", "--out", out, "--seconds", "0.5", "--force"}, dir.path(), 120.0);
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_NE(quvo::test::ReadFile(out + "/demo.qvm"), first[0]) << "a new take has new time stamps";
  EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 3) << "a temporary file was left";
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
