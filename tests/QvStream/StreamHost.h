// A host of the motion stream, through the public C API only: a capture instance with the
// standard humanoid (tests/support/StandardHumanoid.h's joints and sensors), solved frame
// by frame from sensor rotations of its own, and what the library says each frame should
// look like on a VMC receiver (Unity axes: position (x, y, z) -> (-x, z, -y), rotation
// (w, x, y, z) -> (w, x, -z, y); rotations relative to the bind pose).
#ifndef QUVO_TESTS_QVSTREAM_STREAMHOST_H
#define QUVO_TESTS_QVSTREAM_STREAMHOST_H

#include <math.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "quvo/QvCApi.h"
#include "quvo/QvStream.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {

using Quat = std::array<double, 4>;  // w, x, y, z
using Vec3 = std::array<double, 3>;

inline Quat Multiply(const Quat& a, const Quat& b) {
  return {a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
          a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0]};
}
inline Quat Conjugate(const Quat& q) { return {q[0], -q[1], -q[2], -q[3]}; }
inline Quat UnityRotation(const Quat& q) { return {q[0], q[1], -q[3], q[2]}; }
inline Vec3 UnityPosition(const float* p) { return {-p[0], p[2], -p[1]}; }
// The angle (radians) between two rotations.
inline double AngleBetween(const Quat& a, const Quat& b) {
  double dot = 0.0, na = 0.0, nb = 0.0;
  for (int i = 0; i < 4; ++i) dot += a[i] * b[i], na += a[i] * a[i], nb += b[i] * b[i];
  const double c = fabs(dot) / sqrt(na * nb);
  return 2.0 * acos(c > 1.0 ? 1.0 : c);
}
inline double Distance(const Vec3& a, const Vec3& b) {
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

struct ExpectedBone {
  Quat rotation;  // world, relative to the bind pose
  Vec3 position;  // world
};

struct ExpectedFrame {
  Vec3 root;  // the base's position
  std::map<std::string, ExpectedBone> bones;
};

class StreamHost {
 public:
  // hipsBindTurn: a bind rotation of the hips about the up axis (radians).
  explicit StreamHost(float hipsBindTurn = 0.0f) : id_(QvCStartMocap(-1)) {
    QvCBeginSkeleton(id_, kHumanoidJointCount);
    const float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    const float turn[4] = {cosf(hipsBindTurn / 2), 0.0f, 0.0f, sinf(hipsBindTurn / 2)};
    for (const HumanoidJointDef& def : kHumanoidJoints) {
      const bool hips = def.index == &HumanoidJoints::hips;
      float q[4], o[3] = {def.offset[0], def.offset[1], def.offset[2]};
      for (int i = 0; i < 4; ++i) q[i] = hips ? turn[i] : unit[i];
      joints_.*def.index = QvCAddBoneJoint(id_, def.name, hips ? nullptr : def.parent, q, o);
      ++joints_.count;
    }
    for (const HumanoidSensorDef& def : kHumanoidSensors) {
      if (def.sensorId != 18) QvCAttachControllerToJoint(id_, def.sensorId, joints_.*def.joint);
    }
    QvCEndSkeleton(id_);
    QvCSetSmoothDeviceData(id_, false, 0.0f, 0.0f);
  }
  ~StreamHost() {
    QvSStopStream(id_);
    QvCFinishMocap(id_);
  }
  StreamHost(const StreamHost&) = delete;
  StreamHost& operator=(const StreamHost&) = delete;

  int id() const { return id_; }
  const HumanoidJoints& joints() const { return joints_; }

  // Solves frame f: every sensor turns smoothly about an axis of its own, up to ~40 degrees.
  bool Solve(int f) {
    for (const HumanoidSensorDef& def : kHumanoidSensors) {
      if (def.sensorId == 18) continue;
      const int s = def.sensorId;
      float axis[3] = {sinf(1.7f * s), cosf(0.9f * s), 0.4f + 0.3f * sinf(2.3f * s)};
      const float n = sqrtf(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
      const float half = 0.35f * sinf(0.11f * f + 0.6f * s);
      float q[4] = {cosf(half), sinf(half) * axis[0] / n, sinf(half) * axis[1] / n, sinf(half) * axis[2] / n};
      QvCApplyDeviceData(id_, s, q, nullptr);
    }
    return QvCGenerateMotionFromMocapData(id_, true, true, true, false, false);
  }

  // The stream's bone of every joint it maps.
  std::map<std::string, int> MappedBones() const {
    std::map<std::string, int> out;
    for (int j = 0; j < joints_.count; ++j) {
      char bone[64];
      if (QvSGetBoneName(id_, j, bone) == 1) out[bone] = j;
    }
    return out;
  }

  ExpectedFrame Expected() const {
    ExpectedFrame e;
    float q[4], p[3];
    QvCGetUnityBaseMotionData(id_, q, p);
    e.root = {p[0], p[1], p[2]};
    for (const auto& [bone, j] : MappedBones()) {
      float motion[7], bind[7];
      QvCGetBoneJointMotionData(id_, j, motion, true);
      QvCGetBoneJointInitialData(id_, j, bind, true);
      const Quat g{motion[0], motion[1], motion[2], motion[3]}, b{bind[0], bind[1], bind[2], bind[3]};
      e.bones[bone] = {UnityRotation(Multiply(g, Conjugate(b))), UnityPosition(motion + 4)};
    }
    return e;
  }

  // Every mapped bone's bind-pose world position, Unity axes.
  std::map<std::string, Vec3> RestPositions() const {
    std::map<std::string, Vec3> out;
    for (const auto& [bone, j] : MappedBones()) {
      float bind[7];
      QvCGetBoneJointInitialData(id_, j, bind, true);
      out[bone] = UnityPosition(bind + 4);
    }
    return out;
  }

 private:
  int id_;
  HumanoidJoints joints_;
};

// A UDP socket bound to a free loopback port, for receivers that need a port number.
inline int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  socklen_t n = sizeof(a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace quvo::test

#endif
