// `quvo play --gltf` and `quvo record --gltf`, read by readers we did not write: the Khronos
// validator and three.js's GLTFLoader (tests/engine/gltf_client), three.js's BVHLoader for
// the BVH of the same playback (the two files must put every joint at the same place, the
// glTF y up: x, y, z of the BVH become x, z, -y) and assimp; then the command-line checks.
#include <gtest/gtest.h>
#include <math.h>

#include <filesystem>
#include <string>
#include <vector>

#include "BvhClient.h"
#include "ToolRunner.h"
#include "support/GltfClient.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

constexpr double kHeight = 1.8;  // m, the standard humanoid
const std::vector<int> kFrames = {0, 1, 30, 77, 119};

// A take of two seconds of the demo's walk, made once.
class GltfTool : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!quvo::test::InPrivateNetwork()) return;
    dir_ = new TempDir();
    demo_ = new ToolRun(RunTool({"demo", "--out", dir_->path(), "--seconds", "2"}, dir_->path(), 180.0));
  }
  static void TearDownTestSuite() {
    delete demo_;
    delete dir_;
    demo_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    ASSERT_EQ(demo_->exitCode, 0) << demo_->out << demo_->err;
  }
  static std::string Path(const std::string& name) { return dir_->path() + "/" + name; }

  static TempDir* dir_;
  static ToolRun* demo_;
};

TempDir* GltfTool::dir_ = nullptr;
ToolRun* GltfTool::demo_ = nullptr;

TEST_F(GltfTool, PlayWritesAValidTakeThatMatchesItsBvh) {
  const std::string qvm = Path("demo.qvm");
  const ToolRun glb = RunTool({"play", qvm, "--gltf", Path("walk.glb"), "--json"}, dir_->path());
  ASSERT_EQ(glb.exitCode, 0) << glb.err;
  EXPECT_NE(glb.out.find("\"gltf\": \"" + Path("walk.glb") + "\""), std::string::npos) << glb.out;
  const ToolRun json = RunTool({"play", qvm, "--gltf", Path("walk.gltf"), "--quiet"}, dir_->path());
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const ToolRun bvh = RunTool({"play", qvm, "--bvh", Path("walk.bvh"), "--quiet"}, dir_->path());
  ASSERT_EQ(bvh.exitCode, 0) << bvh.err;
  for (const auto& entry : fs::directory_iterator(dir_->path())) {
    EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
  }

  if (quvo::test::HaveProgram("assimp")) {
    const quvo::test::AssimpInfo info = quvo::test::RunAssimpInfo(Path("walk.glb"));
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.counts.at("Animation Channels"), "25");  // 24 joints and the base
    EXPECT_EQ(info.parents.at("Hips"), "QuvoBase");
    EXPECT_EQ(info.parents.at("LeftToeEnd"), "LeftToe");
  }
  if (!quvo::test::HaveProgram("node") || !quvo::test::HaveProgram("npm")) GTEST_SKIP() << "no node or npm";
  std::string error;
  const fs::path gltfClient = quvo::test::PrepareGltfClient(&error);
  ASSERT_FALSE(gltfClient.empty()) << error;
  const fs::path bvhClient = quvo::test::PrepareBvhClient(&error);
  ASSERT_FALSE(bvhClient.empty()) << error;

  for (const char* file : {"walk.glb", "walk.gltf"}) {
    const quvo::test::GltfValidation v = quvo::test::ValidateGltf(gltfClient, Path(file));
    ASSERT_TRUE(v.ok) << v.output;
    EXPECT_EQ(v.errors, 0) << file << "\n" << v.output;
    EXPECT_EQ(v.warnings, 0) << file << "\n" << v.output;
  }
  const quvo::test::GltfPlayback g = quvo::test::PlayGltf(gltfClient, Path("walk.glb"), kFrames);
  ASSERT_TRUE(g.ok) << g.output;
  const quvo::test::BvhClientReport b = quvo::test::RunBvhClient(bvhClient, Path("walk.bvh"), kFrames);
  ASSERT_TRUE(b.ok) << b.output;
  ASSERT_EQ(g.bones.size(), 24u);
  EXPECT_EQ(g.bones, b.bones);
  // The capture's time stamps are 1/60 s apart in whole milliseconds: the clip lasts as long
  // as the BVH's frames, to the millisecond.
  EXPECT_EQ(g.keys, b.frames);
  EXPECT_NEAR(g.duration, (b.frames - 1) * b.frameTime, 1e-3);
  for (int f : kFrames) {
    for (const auto& [name, p] : b.positions.at(f)) {
      const quvo::test::GltfPoint q = g.positions.at(f).at(name);
      const double d = sqrt((q.x - p.x) * (q.x - p.x) + (q.y - p.z) * (q.y - p.z) + (q.z + p.y) * (q.z + p.y));
      EXPECT_LE(d, 1e-4 * kHeight) << "frame " << f << " " << name;
    }
  }
}

TEST_F(GltfTool, MotionOptionsAreCheckedBeforeAnyWork) {
  const std::string qvm = Path("demo.qvm");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"play", qvm, "--gltf", Path("a.glb"), "--bvh", Path("a.bvh")}, "--bvh or --gltf"},
      {{"play", qvm, "--gltf", Path("a.obj")}, "must end in .glb or .gltf"},
      {{"play", qvm, "--gltf", Path("a.glb"), "--up", "y"}, "glTF is y up in metres"},
      {{"play", qvm, "--gltf", Path("a.glb"), "--frames", "2:5"}, "glTF is y up in metres"},
      {{"record", "--channel", "2", "--out", Path("a.qvm"), "--gltf", Path("a.glb"), "--units", "cm"},
       "glTF is y up in metres"},
      {{"record", "--channel", "2", "--out", Path("a.qvm"), "--gltf", Path("a.fbx")}, "must end in .glb or .gltf"},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool(c.args, dir_->path());
    EXPECT_EQ(run.exitCode, 2) << c.says;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
  EXPECT_FALSE(fs::exists(Path("a.glb")));
  // A directory that does not exist is named before the playback.
  const ToolRun missing = RunTool({"play", qvm, "--gltf", Path("none/a.glb"), "--quiet"}, dir_->path());
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("none"), std::string::npos) << missing.err;
}

TEST_F(GltfTool, RecordWritesTheLiveTakeAsGltf) {
  ToolProcess sim({"sim", "transponder", "--channel", "6", "--seconds", "60"}, dir_->path(), "gltf-sim");
  const ToolRun record = RunTool({"record", "--channel", "6", "--out", Path("live.qvm"), "--seconds", "1", "--timeout",
                                  "15", "--gltf", Path("live.glb")},
                                 dir_->path(), 60.0);
  ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
  ASSERT_TRUE(fs::exists(Path("live.glb")));
  if (!quvo::test::HaveProgram("node") || !quvo::test::HaveProgram("npm")) GTEST_SKIP() << "no node or npm";
  std::string error;
  const fs::path client = quvo::test::PrepareGltfClient(&error);
  ASSERT_FALSE(client.empty()) << error;
  const quvo::test::GltfValidation v = quvo::test::ValidateGltf(client, Path("live.glb"));
  EXPECT_EQ(v.errors, 0) << v.output;
  EXPECT_EQ(v.warnings, 0) << v.output;
  const quvo::test::GltfPlayback g = quvo::test::PlayGltf(client, Path("live.glb"), {0});
  ASSERT_TRUE(g.ok) << g.output;
  EXPECT_EQ(g.keys, 60);
  // Live frames are stamped with the host's clock as they arrive: about a second.
  EXPECT_GT(g.duration, 0.7);
  EXPECT_LT(g.duration, 1.5);
  sim.Stop(10.0);
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
