// Recorded BVH files read by a client we did not write: three.js's BVHLoader under Node.
//
// The test drives the standard humanoid's joints directly, records the motion, and has
// tests/engine/bvh_client/bvh_fk.mjs load the file and play its clip on the loader's skeleton.
// The loader must accept the file, report our hierarchy and frame count, and its forward
// kinematics must put every joint where our global transforms put it, in every channel order.
//
// The npm package `three` is installed once per build tree, next to this program
// (<build>/tests/engine/bvh_client), with npm; concurrent test processes wait on a lock.
// Without node or npm the tests are skipped; a failing install fails them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QvBvhWriter.h"
#include "engine/iQuvoManager.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "support/MotionDrive.h"
#include "support/NodeClient.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::MocapInstance;
using quvo::test::TempDir;

constexpr int kFrames = 40;
constexpr int kCheckedFrames[] = {0, 1, 13, 26, kFrames - 1};

bool HaveCommand(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

std::string Quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The client's directory with three.js installed, or an empty path with *error filled.
fs::path PrepareClient(std::string* error) { return quvo::test::InstalledNodeClient(QUVO_BVH_CLIENT_DIR, error); }

struct Vec3 {
  double x, y, z;
};

struct ClientReport {
  std::vector<std::pair<std::string, std::string>> bones;  // name, parent ("-" for the root)
  int frames = -1;
  double frameTime = 0.0;
  std::map<int, std::map<std::string, Vec3>> positions;  // frame -> joint -> world position
};

bool RunClient(const fs::path& client, const fs::path& bvh, ClientReport* report, std::string* output) {
  std::string command = "node " + Quoted(client / "bvh_fk.mjs") + " " + Quoted(bvh);
  for (int f : kCheckedFrames) command += " " + std::to_string(f);
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output->append(buffer, n);
  const int status = pclose(pipe);
  std::istringstream in(*output);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "BONE") {
      std::string name, parent;
      fields >> name >> parent;
      report->bones.emplace_back(name, parent);
    } else if (kind == "FRAMES") {
      fields >> report->frames >> report->frameTime;
    } else if (kind == "POS") {
      int frame;
      std::string name;
      Vec3 p;
      fields >> frame >> name >> p.x >> p.y >> p.z;
      report->positions[frame][name] = p;
    }
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct ClientCase {
  int mode;  // qvUseZUP4BVH
  HumanoidBase base;
  bool moveBase;  // turn and shift the base joint, so the root's global and local differ
  const char* label;
};

void PrintTo(const ClientCase& c, std::ostream* os) { *os << c.label; }

class BvhClient : public ::testing::TestWithParam<ClientCase> {};

TEST_P(BvhClient, LoaderReproducesHierarchyFramesAndJointPositions) {
  if (!HaveCommand("node") || !HaveCommand("npm")) GTEST_SKIP() << "node or npm is not installed";
  std::string error;
  const fs::path client = PrepareClient(&error);
  ASSERT_FALSE(client.empty()) << error;

  const ClientCase& c = GetParam();
  const int savedMode = qvUseZUP4BVH;
  qvUseZUP4BVH = c.mode;
  TempDir dir;
  MocapInstance m;
  // The created-base variant also gets a bind rotation on the hips, so that child offsets
  // are expressed in a turned parent frame.
  float hipsBind[9];
  iQQuaternionData bindTurn;
  const float up[3] = {0.0f, 0.0f, 1.0f};
  QVAngleAxisToQuaternion(0.5f, up, &bindTurn);
  QVQuaternionToM9(&bindTurn, hipsBind);
  BuildStandardHumanoid(*m, c.base, {}, c.base == HumanoidBase::kCreatedBase ? hipsBind : nullptr);
  if (c.moveBase) {
    float base[12];
    iQQuaternionData q;
    const float axis[3] = {0.0f, 0.0f, 1.0f};
    QVAngleAxisToQuaternion(0.52f, axis, &q);
    QVQuaternionToM9(&q, base);
    base[9] = 1.0f, base[10] = 2.0f, base[11] = 0.0f;
    ASSERT_EQ(m->SetBaseInitialMotionDataInMatrix(base), 1);
  }
  float height = 0.0f;  // of the character in its bind pose
  for (int i = 0; i < m->numBoneJoints; ++i) height = std::max(height, m->boneJoints[i].initialGlobal[11]);
  ASSERT_GT(height, 1.0f);

  const std::vector<iQBoneJoint*> joints = quvo::test::RecordedHierarchy(*m);
  iQBoneJoint& root = m->boneJoints[m->rootJointIndex];
  const fs::path bvh = fs::path(dir.path()) / "take.bvh";
  ASSERT_EQ(m->StartRecordMotionData(bvh.c_str(), 60.0f, 1), 1);
  std::map<int, std::map<std::string, Vec3>> expected;
  for (int f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < joints.size(); ++k) {
      iQBoneJoint& j = m->boneJoints[joints[k]->id];
      quvo::test::JointRotation(static_cast<int>(k), f, j.localMotion);
    }
    root.localMotion[9] = root.initialLocal[9] + 0.2f * sinf(0.1f * f);
    root.localMotion[10] = root.initialLocal[10] + 0.3f * f / kFrames;
    root.localMotion[11] = root.initialLocal[11] + 0.05f * cosf(0.2f * f);
    m->MakeTransformDirty(&root);
    m->CalculateAllGlobalMatrix();
    m->RecordMotionData();
    for (const iQBoneJoint* j : joints) {
      expected[f][j->name] = {j->globalMotion[9], j->globalMotion[10], j->globalMotion[11]};
    }
  }
  ASSERT_EQ(m->FinishRecordMotionData(), 1);
  qvUseZUP4BVH = savedMode;

  ClientReport report;
  std::string output;
  ASSERT_TRUE(RunClient(client, bvh, &report, &output)) << output;

  ASSERT_EQ(report.bones.size(), joints.size()) << output;
  for (size_t k = 0; k < joints.size(); ++k) {
    EXPECT_EQ(report.bones[k].first, joints[k]->name);
    EXPECT_EQ(report.bones[k].second, k == 0 ? std::string("-") : std::string(joints[k]->parent->name));
  }
  EXPECT_EQ(report.frames, kFrames);
  EXPECT_NEAR(report.frameTime, 1.0 / 60.0, 1e-6);

  // The loader composes each joint's channels as column-vector rotations, which is the same
  // rotation as our row-vector extraction; positions stay in our axes (z up) in every mode.
  const double tolerance = 1e-3 * height;
  double worst = 0.0;
  for (int f : kCheckedFrames) {
    ASSERT_EQ(report.positions[f].size(), joints.size()) << "frame " << f;
    for (const iQBoneJoint* j : joints) {
      const Vec3 want = expected[f][j->name];
      const Vec3 got = report.positions[f][j->name];
      const double d = std::sqrt((got.x - want.x) * (got.x - want.x) + (got.y - want.y) * (got.y - want.y) +
                                 (got.z - want.z) * (got.z - want.z));
      worst = std::max(worst, d);
      EXPECT_LE(d, tolerance) << "frame " << f << " joint " << j->name << ": (" << got.x << ", " << got.y
                              << ", " << got.z << ") against (" << want.x << ", " << want.y << ", " << want.z
                              << ")";
    }
  }
  RecordProperty("worst_distance", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(
    ChannelOrders, BvhClient,
    ::testing::Values(ClientCase{0, HumanoidBase::kReferenceJoint, true, "Mode0ReferenceMovedBase"},
                      ClientCase{1, HumanoidBase::kReferenceJoint, true, "Mode1ReferenceMovedBase"},
                      ClientCase{2, HumanoidBase::kReferenceJoint, true, "Mode2ReferenceMovedBase"},
                      ClientCase{0, HumanoidBase::kCreatedBase, false, "Mode0CreatedBase"},
                      ClientCase{1, HumanoidBase::kCreatedBase, false, "Mode1CreatedBase"},
                      ClientCase{2, HumanoidBase::kCreatedBase, false, "Mode2CreatedBase"}),
    [](const ::testing::TestParamInfo<ClientCase>& info) { return std::string(info.param.label); });

}  // namespace
