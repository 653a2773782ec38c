// glTF motion recordings read by readers we did not write: the Khronos validator, three.js's
// GLTFLoader with an AnimationMixer (both under Node, tests/engine/gltf_client) and Debian's
// assimp. The tests drive the joints directly, record a take and compare what the readers
// report with the library's own global joint positions; then the file-handling cases: the
// time stamps, a failed write, a refused start.
//
// Without node and npm (or assimp) the reader's tests skip; a failing npm install fails them.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine/QvGltfTake.h"
#include "engine/iQuvoManager.h"
#include "support/GltfClient.h"
#include "support/MotionDrive.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::BuildStandardHumanoid;
using quvo::test::GltfPoint;
using quvo::test::HumanoidBase;
using quvo::test::JointRotation;
using quvo::test::RecordedHierarchy;
using quvo::test::TurnM9;
using quvo::test::MocapInstance;
using quvo::test::TempDir;

constexpr int kFrames = 40;
const std::vector<int> kCheckedFrames = {0, 1, 13, 26, kFrames - 1};

// A host skeleton of an unusual shape: a root with a 40-joint chain and a fan of 24
// children, every joint with its own bind rotation. EndSkeleton creates the base above it.
void BuildUnusualSkeleton(iQuvoManager& m) {
  const int chain = 40, fan = 24;
  m.BeginSkeleton(1 + chain + fan);
  float bind[9];
  const float up[3] = {0.0f, 0.0f, 1.0f};
  const float rootAt[3] = {0.0f, 0.0f, 1.0f};
  TurnM9(0.3f, up, bind);
  m.AddBoneJoint("Root", nullptr, bind, rootAt);
  char name[32], parent[32];
  for (int i = 0; i < chain; ++i) {
    snprintf(name, sizeof(name), "Chain%d", i);
    snprintf(parent, sizeof(parent), i == 0 ? "Root" : "Chain%d", i - 1);
    const float axis[3] = {cosf(0.7f * i), sinf(0.7f * i), 0.4f};
    TurnM9(0.05f + 0.02f * (i % 5), axis, bind);
    const float offset[3] = {0.003f * (i % 3), 0.01f, 0.02f};
    m.AddBoneJoint(name, parent, bind, offset);
  }
  for (int i = 0; i < fan; ++i) {
    snprintf(name, sizeof(name), "Fan%d", i);
    const float angle = 6.2831853f * static_cast<float>(i) / fan;
    const float axis[3] = {sinf(angle), 1.0f, cosf(2.0f * angle)};
    TurnM9(0.2f * i, axis, bind);
    const float offset[3] = {0.3f * cosf(angle), 0.3f * sinf(angle), i % 2 == 0 ? 0.0f : -0.1f};
    m.AddBoneJoint(name, "Root", bind, offset);
  }
  m.EndSkeleton();
}

enum class Shape { kHumanoidReference, kHumanoidCreatedBase, kUnusual };

struct TakeCase {
  Shape shape;
  bool baseMotion;  // the host asked for base motion: a turning, moving ground frame
  const char* file;
  float unitScale;  // qvGLTFUnitScale
  const char* label;
};

void PrintTo(const TakeCase& c, std::ostream* os) { *os << c.label; }

// A recorded take and what the library computed for it, in glTF axes and metres.
struct Take {
  std::string path;
  std::vector<std::string> names;
  std::vector<std::string> parents;
  std::map<int, std::map<std::string, GltfPoint>> expected;
  double duration = 0.0;  // s
  double height = 0.0;    // of the character in its bind pose, metres
};

void RecordTake(iQuvoManager& m, const TakeCase& c, const std::string& path, Take* take) {
  const std::vector<iQBoneJoint*> joints = RecordedHierarchy(m);
  iQBoneJoint& root = *joints[0];
  for (const iQBoneJoint* j : joints) {
    take->names.push_back(j->name);
    take->parents.push_back(j == &root ? "-" : j->parent->name);
    take->height = std::max(take->height, static_cast<double>(j->initialGlobal[11]) * c.unitScale);
  }
  take->path = path;
  ASSERT_EQ(m.StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  double firstStamp = 0.0, lastStamp = 0.0;
  for (int f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < joints.size(); ++k) JointRotation(static_cast<int>(k), f, joints[k]->localMotion);
    root.localMotion[9] = root.initialLocal[9] + 0.2f * sinf(0.1f * f);
    root.localMotion[10] = root.initialLocal[10] + 0.3f * f / kFrames;
    root.localMotion[11] = root.initialLocal[11] + 0.05f * cosf(0.2f * f);
    if (c.baseMotion) {
      // The ground frame turns and moves; the root is animated relative to it.
      float base[12];
      const float up[3] = {0.0f, 0.0f, 1.0f};
      TurnM9(0.02f * f - 0.4f, up, base);
      base[9] = 0.5f + 0.01f * f, base[10] = -0.2f * sinf(0.05f * f), base[11] = 0.0f;
      memcpy(m.baseJoint->localMotion, base, sizeof(base));
      memcpy(m.baseMotionMatrix, base, sizeof(base));
      m.MakeTransformDirty(m.baseJoint);
    }
    m.motionBaseRequested = c.baseMotion ? 1 : 0;
    m.MakeTransformDirty(&root);
    m.CalculateAllGlobalMatrix();
    // Frames about 60 Hz apart with some jitter, as device frames arrive.
    const double stamp = 12000.0 + f * (1000.0 / 60.0) + (f % 3) * 1.5;
    if (f == 0) firstStamp = stamp;
    lastStamp = stamp;
    m.frameTimeMs = stamp;
    m.RecordMotionData();
    for (const iQBoneJoint* j : joints) {
      const double s = c.unitScale;
      take->expected[f][j->name] = {s * j->globalMotion[9], s * j->globalMotion[11], -s * j->globalMotion[10]};
    }
  }
  take->duration = static_cast<double>(static_cast<float>((lastStamp - firstStamp) / 1000.0));
  ASSERT_EQ(m.FinishRecordMotionData(), 1);
}

class UnitScaleGuard {
 public:
  explicit UnitScaleGuard(float scale) : saved_(qvGLTFUnitScale) { qvGLTFUnitScale = scale; }
  ~UnitScaleGuard() { qvGLTFUnitScale = saved_; }

 private:
  float saved_;
};

class GltfReaders : public ::testing::TestWithParam<TakeCase> {};

TEST_P(GltfReaders, ValidatorThreeAndAssimpReadTheTake) {
  const TakeCase& c = GetParam();
  TempDir dir;
  MocapInstance m;
  float hipsBind[9];
  const float up[3] = {0.0f, 0.0f, 1.0f};
  TurnM9(0.5f, up, hipsBind);
  switch (c.shape) {
    case Shape::kHumanoidReference:
      BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
      break;
    case Shape::kHumanoidCreatedBase:
      BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase, {}, hipsBind);
      break;
    case Shape::kUnusual:
      BuildUnusualSkeleton(*m);
      break;
  }
  Take take;
  {
    UnitScaleGuard scale(c.unitScale);
    RecordTake(*m, c, dir.path() + "/" + c.file, &take);
  }
  ASSERT_TRUE(fs::exists(take.path));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), fs::path(c.file).filename()) << "left behind";
  }

  if (quvo::test::HaveProgram("assimp")) {
    // assimp reads the hierarchy, one channel per animated node (the base's two make one)
    // and the skin: it counts only the joints that move vertices, which leaves out the leaves.
    const quvo::test::AssimpInfo info = quvo::test::RunAssimpInfo(take.path);
    ASSERT_TRUE(info.ok) << info.output;
    EXPECT_EQ(info.counts.at("Animations"), "1") << info.output;
    EXPECT_EQ(info.counts.at("Animation Channels"), std::to_string(take.names.size() + (c.baseMotion ? 1 : 0)));
    EXPECT_EQ(info.counts.at("Meshes"), "1");
    EXPECT_GT(std::stoi(info.counts.at("Bones")), 0);
    for (size_t k = 0; k < take.names.size(); ++k) {
      const std::string parent = k > 0 ? take.parents[k] : c.baseMotion ? "QuvoBase" : "ROOT";
      ASSERT_EQ(info.parents.count(take.names[k]), 1u) << take.names[k] << "\n" << info.output;
      EXPECT_EQ(info.parents.at(take.names[k]), parent) << take.names[k];
    }
  }

  if (quvo::test::HaveProgram("node") && quvo::test::HaveProgram("npm")) {
    std::string error;
    const fs::path client = quvo::test::PrepareGltfClient(&error);
    ASSERT_FALSE(client.empty()) << error;

    const quvo::test::GltfValidation v = quvo::test::ValidateGltf(client, take.path);
    ASSERT_TRUE(v.ok) << v.output;
    EXPECT_EQ(v.errors, 0) << v.output;
    EXPECT_EQ(v.warnings, 0) << v.output;

    // three.js loads a .gltf's data URI through fetch and browser events that Node lacks;
    // the .glb it parses with no shims holds the same document and buffer.
    if (fs::path(take.path).extension() != ".glb") return;
    const quvo::test::GltfPlayback p = quvo::test::PlayGltf(client, take.path, kCheckedFrames);
    ASSERT_TRUE(p.ok) << p.output;
    ASSERT_EQ(p.bones.size(), take.names.size()) << p.output;
    for (size_t k = 0; k < take.names.size(); ++k) {
      EXPECT_EQ(p.bones[k].first, take.names[k]);
      EXPECT_EQ(p.bones[k].second, take.parents[k]);
    }
    EXPECT_EQ(p.keys, kFrames);
    EXPECT_NEAR(p.duration, take.duration, 1e-6);
    const double tolerance = 1e-4 * take.height;
    double worst = 0.0;
    for (int f : kCheckedFrames) {
      ASSERT_EQ(p.positions.at(f).size(), take.names.size()) << "frame " << f;
      for (const std::string& name : take.names) {
        const GltfPoint want = take.expected[f][name];
        const GltfPoint got = p.positions.at(f).at(name);
        const double d = std::sqrt((got.x - want.x) * (got.x - want.x) + (got.y - want.y) * (got.y - want.y) +
                                   (got.z - want.z) * (got.z - want.z));
        worst = std::max(worst, d);
        EXPECT_LE(d, tolerance) << "frame " << f << " joint " << name << ": (" << got.x << ", " << got.y << ", "
                                << got.z << ") against (" << want.x << ", " << want.y << ", " << want.z << ")";
      }
    }
    RecordProperty("worst_distance", std::to_string(worst));
  }

}

INSTANTIATE_TEST_SUITE_P(
    Takes, GltfReaders,
    ::testing::Values(TakeCase{Shape::kHumanoidReference, false, "walk.glb", 1.0f, "HumanoidBinary"},
                      TakeCase{Shape::kHumanoidReference, true, "walk.glb", 1.0f, "HumanoidBaseMotion"},
                      TakeCase{Shape::kHumanoidCreatedBase, true, "walk.gltf", 1.0f, "HumanoidCreatedBaseJson"},
                      TakeCase{Shape::kHumanoidCreatedBase, false, "walk.glb", 0.01f, "HumanoidCentimetres"},
                      TakeCase{Shape::kUnusual, false, "odd.glb", 1.0f, "UnusualShape"},
                      TakeCase{Shape::kUnusual, true, "odd.GLTF", 1.0f, "UnusualShapeBaseMotionJson"}),
    [](const ::testing::TestParamInfo<TakeCase>& info) { return std::string(info.param.label); });

// --- The take's file ------------------------------------------------------------------------

class GltfTakeFile : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void Record(int frames) {
    for (int i = 0; i < frames; ++i) m_->RecordMotionData();
  }
  // The validator's and three.js's reading of a file; skipped without node and npm.
  bool Readers(fs::path* client) {
    if (!quvo::test::HaveProgram("node") || !quvo::test::HaveProgram("npm")) return false;
    std::string error;
    *client = quvo::test::PrepareGltfClient(&error);
    EXPECT_FALSE(client->empty()) << error;
    return !client->empty();
  }

  TempDir dir_;
  MocapInstance m_;
  quvo::test::HumanoidJoints joints_ = BuildStandardHumanoid(*m_, HumanoidBase::kCreatedBase);
};

// Times are seconds from the first frame's stamp; a frame without a stamp, or with one not
// later than the frame before, follows one frame time (1 / rate) after it.
TEST_F(GltfTakeFile, KeyTimesFollowTheStampsAndStepOverBadOnes) {
  const std::string path = Path("times.glb");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 50.0f, 1), 1);
  const double stamps[] = {2000.0, 2016.0, 2016.0, -1.0, 2050.0, 1900.0, 2200.0};
  const double times[] = {0.0, 0.016, 0.036, 0.056, 0.076, 0.096, 0.2};
  for (double stamp : stamps) {
    m_->frameTimeMs = stamp;
    m_->RecordMotionData();
  }
  ASSERT_EQ(m_->FinishRecordMotionData(), 1);
  fs::path client;
  if (!Readers(&client)) GTEST_SKIP() << "no node or npm";
  const quvo::test::GltfValidation v = quvo::test::ValidateGltf(client, path);
  EXPECT_EQ(v.errors, 0) << v.output;  // the inputs must increase strictly
  EXPECT_EQ(v.warnings, 0) << v.output;
  const quvo::test::GltfPlayback p = quvo::test::PlayGltf(client, path, {});
  ASSERT_TRUE(p.ok) << p.output;
  ASSERT_EQ(p.times.size(), std::size(times)) << p.output;
  for (size_t i = 0; i < std::size(times); ++i) EXPECT_NEAR(p.times[i], times[i], 1e-6) << i;
}

// A failed write names its reason, leaves nothing under the file's name or beside it, and
// keeps the take: once the cause is gone the same take is written whole.
TEST_F(GltfTakeFile, FailedWriteLeavesNoFileAndKeepsTheTake) {
  const std::string path = Path("take.glb");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  Record(5);
  fs::create_directory(path);  // the name is taken by a directory: the rename fails
  errno = 0;
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1) << "a partial file stayed";
  EXPECT_EQ(m_->motionRecordMode, 1);
  Record(2);
  EXPECT_EQ(m_->motionRecordFrames, 7);

  fs::remove(path);
  ASSERT_EQ(m_->FinishRecordMotionData(), 1);
  EXPECT_EQ(m_->motionGltf, nullptr);
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);  // nothing left to write
  fs::path client;
  if (!Readers(&client)) GTEST_SKIP() << "no node or npm";
  const quvo::test::GltfPlayback p = quvo::test::PlayGltf(client, path, {6});
  ASSERT_TRUE(p.ok) << p.output;
  EXPECT_EQ(p.keys, 7);
}

// The frames stream into the output's directory: one that does not exist refuses the start
// (a take is never recorded only to be lost at the end), and nothing is created.
TEST_F(GltfTakeFile, StartNeedsTheOutputDirectory) {
  EXPECT_EQ(m_->StartRecordMotionData(Path("later/take.glb").c_str(), 60.0f, 1), 0);
  EXPECT_EQ(m_->motionRecordMode, 0);
  EXPECT_EQ(m_->motionGltf, nullptr);
  EXPECT_TRUE(fs::is_empty(dir_.path()));
  EXPECT_TRUE(QVIsGltfPath("a/b.GlB"));
  EXPECT_TRUE(QVIsGltfPath("take.gltf"));
  EXPECT_FALSE(QVIsGltfPath("take.glb/x.bvh"));
  EXPECT_FALSE(QVIsGltfPath("glb"));
}

// A take finished before its first frame is the skeleton and its mesh without an animation;
// a device-data recording that took over ends the take without a file, as it does for BVH.
TEST_F(GltfTakeFile, EmptyTakeIsValidAndADeviceRecordingEndsTheTake) {
  const std::string empty = Path("empty.gltf");
  ASSERT_EQ(m_->StartRecordMotionData(empty.c_str(), 60.0f, 1), 1);
  ASSERT_EQ(m_->FinishRecordMotionData(), 1);

  const std::string taken = Path("taken.glb");
  ASSERT_EQ(m_->StartRecordMotionData(taken.c_str(), 60.0f, 1), 1);
  Record(2);
  m_->motionRecordMode = 0;  // what starting a device-data recording does
  Record(2);
  EXPECT_EQ(m_->motionRecordFrames, 2);
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);
  EXPECT_FALSE(fs::exists(taken));
  m_->BeginSkeleton(2);  // a new skeleton drops the take
  EXPECT_EQ(m_->motionGltf, nullptr);

  fs::path client;
  if (!Readers(&client)) GTEST_SKIP() << "no node or npm";
  const quvo::test::GltfValidation v = quvo::test::ValidateGltf(client, empty);
  EXPECT_EQ(v.errors, 0) << v.output;
  EXPECT_EQ(v.warnings, 0) << v.output;
}

}  // namespace
