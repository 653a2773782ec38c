// Checks shared by the end-to-end tests: the bound a data format allows between a solved
// sensor-joint rotation and the motion source's truth, the worst error over the sensors of a
// frame, and the standard humanoid defined and read through the C API.
//
// The rotation algebra here is the motion source's own (sim/motion, in doubles), never the
// library's, so a fault in the library's math cannot hide in the check.
#ifndef QUVO_TESTS_INTEGRATION_SOLVEDMOTION_H
#define QUVO_TESTS_INTEGRATION_SOLVEDMOTION_H

#include <math.h>

#include <functional>
#include <vector>

#include "motion/HumanoidMotion.h"
#include "motion/MotionMath.h"
#include "quvo/QvCApi.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {

using simmotion::Quat;

// Radians that the float pipeline (decode, axes, normalisation, quaternion to matrix and
// back) may lose on an exact quaternion.
inline constexpr double kFloatRotationSlack = 1e-4;

// Step of the packed format's 10-bit fields: 1 / (sqrt(2) * 511) per magnitude unit.
inline constexpr double kPackedStep = 0.0013837711;

// Largest rotation error of a packed quaternion. The three sent components are rounded to
// the step, so each is off by at most s/2. The left-out component c is the largest (c >= 1/2)
// and is rebuilt as sqrt(1 - sum of the others' squares); to first order it is then off by
// sum(|a_i|) * (s/2) / c, and sum(|a_i|) <= sqrt(3) * sqrt(1 - c^2) makes that at most
// 3 * s/2 (worst at c = 1/2). The quaternion as a whole is off by at most
// sqrt(3 * (s/2)^2 + (3s/2)^2) = sqrt(3) * s, and two unit quaternions d apart are
// 4 * asin(d / 2) radians apart as rotations: about 0.0048 rad (0.27 degrees).
inline double PackedRotationBound() { return 4.0 * asin(sqrt(3.0) * kPackedStep / 2.0); }

// What a data format allows between a solved sensor joint and the truth (format 3 packed,
// 1 and 2 exact floats).
inline double RotationTolerance(int format) {
  return (format == 3 ? PackedRotationBound() : 0.0) + kFloatRotationSlack;
}

inline Quat QuatOf(const float q[4]) { return Quat{q[0], q[1], q[2], q[3]}; }

struct PoseError {
  double radians = 0.0;
  int sensorId = 0;
};

// The largest angle, over the given sensors, between the solved global rotation of the
// sensor's joint and the truth; truth(sensorId) gives the joint's true global rotation.
inline PoseError WorstSensorError(const HumanoidJoints& joints, const std::vector<int>& sensorIds,
                                  const std::function<Quat(int joint)>& solvedGlobal,
                                  const std::function<Quat(int sensorId)>& truth) {
  PoseError worst;
  for (int id : sensorIds) {
    const double error = simmotion::AngleBetween(solvedGlobal(StandardSensorJoint(joints, id)), truth(id));
    if (error >= worst.radians) worst = PoseError{error, id};
  }
  return worst;
}

// The library-axes truth of a frame of the motion source.
inline Quat TruthOf(const simmotion::MotionFrame& frame, int sensorId) {
  const simmotion::SensorSample* s = frame.Find(sensorId);
  return s != nullptr ? QuatOf(s->library) : Quat{1.0, 0.0, 0.0, 0.0};
}

// --- The standard humanoid through the C API ----------------------------------------------

// Defines the standard humanoid (with its "Reference" joint) on an instance joint by joint
// and attaches the standard sensors, all through QvC calls.
inline HumanoidJoints DefineHumanoidThroughCApi(int id) {
  HumanoidJoints joints;
  QvCBeginSkeleton(id, kHumanoidJointCount + 1);
  float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float origin[3] = {0.0f, 0.0f, 0.0f};
  joints.reference = QvCAddBoneJoint(id, "Reference", "", unit, origin);
  ++joints.count;
  for (const HumanoidJointDef& def : kHumanoidJoints) {
    float offset[3] = {def.offset[0], def.offset[1], def.offset[2]};
    joints.*def.index = QvCAddBoneJoint(id, def.name, def.parent, unit, offset);
    ++joints.count;
  }
  for (const HumanoidSensorDef& def : kHumanoidSensors) QvCAttachControllerToJoint(id, def.sensorId, joints.*def.joint);
  QvCEndSkeleton(id);
  return joints;
}

// A joint's rotation (global or local) read through the C API.
inline Quat CApiJointRotation(int id, int joint, bool global) {
  float out[7] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  QvCGetBoneJointMotionData(id, joint, out, global);
  return QuatOf(out);
}

}  // namespace quvo::test

#endif
