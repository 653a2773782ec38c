// Recorded BVH files read by a second reader we did not write, beside three.js's BVHLoader:
// Debian's assimp. `assimp info` must read the hierarchy and one channel per joint, and
// `assimp dump` must give, at three frames, the root's position and every joint's rotation
// that the recording held (the root's global rotation, every other joint's local one), in
// every channel order.
#include <gtest/gtest.h>
#include <math.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/QvBvhWriter.h"
#include "engine/iQuvoManager.h"
#include "support/GltfClient.h"
#include "support/MotionDrive.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 30;
constexpr int kCheckedFrames[] = {0, 11, kFrames - 1};

struct Key {
  double v[4];  // x, y, z (, w for a rotation)
};

// Per node of `assimp dump`'s XML: its position keys and its rotation keys, in key order.
struct DumpedAnimation {
  std::map<std::string, std::vector<Key>> positions;
  std::map<std::string, std::vector<Key>> rotations;
};

DumpedAnimation ReadDump(const std::string& xml) {
  DumpedAnimation out;
  std::istringstream lines(xml);
  std::string node;
  std::vector<Key>* keys = nullptr;
  int width = 0;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("<NodeAnim node=\"");
    if (at != std::string::npos) {
      const size_t from = at + 16;
      node = line.substr(from, line.find('"', from) - from);
      continue;
    }
    if (line.find("<PositionKey ") != std::string::npos) {
      keys = &out.positions[node], width = 3;
    } else if (line.find("<RotationKey ") != std::string::npos) {
      keys = &out.rotations[node], width = 4;
    } else if (keys != nullptr) {
      std::istringstream values(line);
      Key k{};
      for (int i = 0; i < width; ++i) values >> k.v[i];
      keys->push_back(k);
      keys = nullptr;
    }
  }
  return out;
}

// The quaternion (x, y, z, w) of an M9 as column vectors turn: R = M^T.
Key QuaternionOf(const float* m) {
  const double r00 = m[0], r11 = m[4], r22 = m[8];
  const double r01 = m[3], r10 = m[1], r02 = m[6], r20 = m[2], r12 = m[7], r21 = m[5];
  double w, x, y, z;
  const double trace = r00 + r11 + r22;
  if (trace > 0) {
    const double s = 2 * sqrt(trace + 1);
    w = s / 4, x = (r21 - r12) / s, y = (r02 - r20) / s, z = (r10 - r01) / s;
  } else if (r00 > r11 && r00 > r22) {
    const double s = 2 * sqrt(1 + r00 - r11 - r22);
    w = (r21 - r12) / s, x = s / 4, y = (r01 + r10) / s, z = (r02 + r20) / s;
  } else if (r11 > r22) {
    const double s = 2 * sqrt(1 + r11 - r00 - r22);
    w = (r02 - r20) / s, x = (r01 + r10) / s, y = s / 4, z = (r12 + r21) / s;
  } else {
    const double s = 2 * sqrt(1 + r22 - r00 - r11);
    w = (r10 - r01) / s, x = (r02 + r20) / s, y = (r12 + r21) / s, z = s / 4;
  }
  return Key{{x, y, z, w}};
}

// Radians between two rotations given as quaternions of about unit length (the dump has six
// decimals): 2 atan2(|a - b|, |a + b|) with b on a's side, which stays exact near zero.
double AngleBetween(const Key& a, const Key& b) {
  double dot = 0, na = 0, nb = 0;
  for (int i = 0; i < 4; ++i) dot += a.v[i] * b.v[i], na += a.v[i] * a.v[i], nb += b.v[i] * b.v[i];
  const double sign = dot < 0 ? -1.0 : 1.0;
  double minus = 0, plus = 0;
  for (int i = 0; i < 4; ++i) {
    const double x = a.v[i] / sqrt(na), y = sign * b.v[i] / sqrt(nb);
    minus += (x - y) * (x - y), plus += (x + y) * (x + y);
  }
  return 2 * atan2(sqrt(minus), sqrt(plus));
}

class BvhAssimp : public ::testing::TestWithParam<int> {};

TEST_P(BvhAssimp, InfoAndDumpGiveTheHierarchyAndTheRotationsWeWrote) {
  if (!quvo::test::HaveProgram("assimp")) GTEST_SKIP() << "assimp is not installed";
  const int savedMode = qvUseZUP4BVH;
  qvUseZUP4BVH = GetParam();
  quvo::test::TempDir dir;
  quvo::test::MocapInstance m;
  quvo::test::BuildStandardHumanoid(*m, quvo::test::HumanoidBase::kReferenceJoint);
  const std::vector<iQBoneJoint*> joints = quvo::test::RecordedHierarchy(*m);
  iQBoneJoint& root = *joints[0];
  const std::string bvh = dir.path() + "/take.bvh";
  ASSERT_EQ(m->StartRecordMotionData(bvh.c_str(), 60.0f, 1), 1);
  std::map<int, std::map<std::string, Key>> rotations;
  std::map<int, Key> rootPositions;
  for (int f = 0; f < kFrames; ++f) {
    for (size_t k = 0; k < joints.size(); ++k) quvo::test::JointRotation(static_cast<int>(k), f, joints[k]->localMotion);
    root.localMotion[9] = 0.1f * sinf(0.2f * f);
    root.localMotion[10] = root.initialLocal[10] + 0.01f * f;
    root.localMotion[11] = root.initialLocal[11];
    m->MakeTransformDirty(&root);
    m->CalculateAllGlobalMatrix();
    m->RecordMotionData();
    for (const iQBoneJoint* j : joints) rotations[f][j->name] = QuaternionOf(j == &root ? j->globalMotion : j->localMotion);
    rootPositions[f] = Key{{root.globalMotion[9], root.globalMotion[10], root.globalMotion[11], 0}};
  }
  ASSERT_EQ(m->FinishRecordMotionData(), 1);
  qvUseZUP4BVH = savedMode;

  const quvo::test::AssimpInfo info = quvo::test::RunAssimpInfo(bvh);
  ASSERT_TRUE(info.ok) << info.output;
  EXPECT_EQ(info.counts.at("Animation Channels"), std::to_string(joints.size()));
  for (size_t k = 1; k < joints.size(); ++k) {
    ASSERT_EQ(info.parents.count(joints[k]->name), 1u) << joints[k]->name << "\n" << info.output;
    EXPECT_EQ(info.parents.at(joints[k]->name), joints[k]->parent->name);
  }

  const std::string xml = dir.path() + "/take.xml";
  std::string output;
  ASSERT_TRUE(quvo::test::RunCaptured("assimp dump " + quvo::test::ShellQuoted(bvh) + " " + quvo::test::ShellQuoted(xml), &output))
      << output;
  const DumpedAnimation dumped = ReadDump(quvo::test::ReadWholeFile(xml));
  for (int f : kCheckedFrames) {
    ASSERT_GT(dumped.positions.at(root.name).size(), static_cast<size_t>(f));
    const Key& p = dumped.positions.at(root.name)[static_cast<size_t>(f)];
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(p.v[i], rootPositions[f].v[i], 2e-6) << "frame " << f;
    for (const iQBoneJoint* j : joints) {
      ASSERT_EQ(dumped.rotations.count(j->name), 1u) << j->name;
      ASSERT_EQ(dumped.rotations.at(j->name).size(), static_cast<size_t>(kFrames)) << j->name;
      const Key& got = dumped.rotations.at(j->name)[static_cast<size_t>(f)];
      const Key& want = rotations[f][j->name];
      EXPECT_LE(AngleBetween(got, want), 1e-4) << "frame " << f << " joint " << j->name << ": (" << got.v[0] << ", "
                                               << got.v[1] << ", " << got.v[2] << ", " << got.v[3] << ") against ("
                                               << want.v[0] << ", " << want.v[1] << ", " << want.v[2] << ", " << want.v[3] << ")";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ChannelOrders, BvhAssimp, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) { return "Mode" + std::to_string(info.param); });

}  // namespace
