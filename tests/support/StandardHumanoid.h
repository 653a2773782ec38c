// The standard humanoid of the engine tests and benchmarks, and a capture instance inside a
// started library to define it on.
//
// The humanoid is 1.8 units tall (HeadEnd at z = 1.8), z up, facing -y (its left is +x), in
// a T pose with unit local rotations (the hips may be given a bind rotation). Joints: Hips,
// Spine, Chest, Neck, Head, HeadEnd, shoulders, arms, forearms, hands, thighs (UpLeg), shins
// (Leg), feet, toes and toe ends; 24 joints, 25 with the "Reference" joint at the origin.
// Standard sensor layout: 6 hips, 1 chest, 3/2 left arm/forearm, 5/4 right arm/forearm, 8/7
// left thigh/shin (the shin's child is the left foot), 10/9 right thigh/shin, 11 head, 12/13
// left/right hand, 16/17 left/right foot (child: the toe), 18 the position sensor on the hips.
//
// The bone-name hash lives in the started library, so skeletons are defined on a
// MocapInstance (or after another QVStartMocap).
#ifndef QUVO_TESTS_SUPPORT_STANDARDHUMANOID_H
#define QUVO_TESTS_SUPPORT_STANDARDHUMANOID_H

#include <initializer_list>

#include "engine/iQuvoManager.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"

namespace quvo::test {

// A capture instance of a started library; the library stops with the last instance.
class MocapInstance {
 public:
  explicit MocapInstance(int channel = -2) : id_(QVStartMocap(channel)), instance_(QVGetQuvoDevice(id_)) {}
  ~MocapInstance() { QVFinishMocap(id_); }
  MocapInstance(const MocapInstance&) = delete;
  MocapInstance& operator=(const MocapInstance&) = delete;

  iQuvoManager& operator*() const { return *instance_; }
  iQuvoManager* operator->() const { return instance_; }
  unsigned id() const { return id_; }

 private:
  unsigned id_;
  iQuvoManager* instance_;
};

enum class HumanoidBase {
  kReferenceJoint,  // a parentless "Reference" joint at the origin, Hips under it
  kCreatedBase,     // Hips on top, 1.0 up: EndSkeleton creates "QuvoBase" above it
};

// Joint index of every named joint (-1: not in this variant).
struct HumanoidJoints {
  int reference = -1;
  int hips = -1, spine = -1, chest = -1, neck = -1, head = -1, headEnd = -1;
  int leftShoulder = -1, leftArm = -1, leftForeArm = -1, leftHand = -1;
  int rightShoulder = -1, rightArm = -1, rightForeArm = -1, rightHand = -1;
  int leftUpLeg = -1, leftLeg = -1, leftFoot = -1, leftToe = -1, leftToeEnd = -1;
  int rightUpLeg = -1, rightLeg = -1, rightFoot = -1, rightToe = -1, rightToeEnd = -1;
  int count = 0;  // joints added
};

struct HumanoidJointDef {
  const char* name;
  const char* parent;
  float offset[3];  // from the parent, units
  int HumanoidJoints::*index;
};

// Parents before children; children in the order they are listed.
inline const HumanoidJointDef kHumanoidJoints[] = {
    {"Hips", "Reference", {0.0f, 0.0f, 1.0f}, &HumanoidJoints::hips},
    {"Spine", "Hips", {0.0f, 0.0f, 0.1f}, &HumanoidJoints::spine},
    {"Chest", "Spine", {0.0f, 0.0f, 0.2f}, &HumanoidJoints::chest},
    {"Neck", "Chest", {0.0f, 0.0f, 0.2f}, &HumanoidJoints::neck},
    {"Head", "Neck", {0.0f, 0.0f, 0.15f}, &HumanoidJoints::head},
    {"HeadEnd", "Head", {0.0f, 0.0f, 0.15f}, &HumanoidJoints::headEnd},
    {"LeftShoulder", "Chest", {0.05f, 0.0f, 0.15f}, &HumanoidJoints::leftShoulder},
    {"LeftArm", "LeftShoulder", {0.15f, 0.0f, 0.0f}, &HumanoidJoints::leftArm},
    {"LeftForeArm", "LeftArm", {0.28f, 0.0f, 0.0f}, &HumanoidJoints::leftForeArm},
    {"LeftHand", "LeftForeArm", {0.25f, 0.0f, 0.0f}, &HumanoidJoints::leftHand},
    {"RightShoulder", "Chest", {-0.05f, 0.0f, 0.15f}, &HumanoidJoints::rightShoulder},
    {"RightArm", "RightShoulder", {-0.15f, 0.0f, 0.0f}, &HumanoidJoints::rightArm},
    {"RightForeArm", "RightArm", {-0.28f, 0.0f, 0.0f}, &HumanoidJoints::rightForeArm},
    {"RightHand", "RightForeArm", {-0.25f, 0.0f, 0.0f}, &HumanoidJoints::rightHand},
    {"LeftUpLeg", "Hips", {0.1f, 0.0f, -0.05f}, &HumanoidJoints::leftUpLeg},
    {"LeftLeg", "LeftUpLeg", {0.0f, 0.0f, -0.45f}, &HumanoidJoints::leftLeg},
    {"LeftFoot", "LeftLeg", {0.0f, 0.0f, -0.42f}, &HumanoidJoints::leftFoot},
    {"LeftToe", "LeftFoot", {0.0f, -0.12f, -0.04f}, &HumanoidJoints::leftToe},
    {"LeftToeEnd", "LeftToe", {0.0f, -0.06f, 0.0f}, &HumanoidJoints::leftToeEnd},
    {"RightUpLeg", "Hips", {-0.1f, 0.0f, -0.05f}, &HumanoidJoints::rightUpLeg},
    {"RightLeg", "RightUpLeg", {0.0f, 0.0f, -0.45f}, &HumanoidJoints::rightLeg},
    {"RightFoot", "RightLeg", {0.0f, 0.0f, -0.42f}, &HumanoidJoints::rightFoot},
    {"RightToe", "RightFoot", {0.0f, -0.12f, -0.04f}, &HumanoidJoints::rightToe},
    {"RightToeEnd", "RightToe", {0.0f, -0.06f, 0.0f}, &HumanoidJoints::rightToeEnd},
};
inline constexpr int kHumanoidJointCount = sizeof(kHumanoidJoints) / sizeof(kHumanoidJoints[0]);

struct HumanoidSensorDef {
  int sensorId;
  int HumanoidJoints::*joint;
};

inline const HumanoidSensorDef kHumanoidSensors[] = {
    {6, &HumanoidJoints::hips},          {1, &HumanoidJoints::chest},
    {3, &HumanoidJoints::leftArm},       {2, &HumanoidJoints::leftForeArm},
    {5, &HumanoidJoints::rightArm},      {4, &HumanoidJoints::rightForeArm},
    {8, &HumanoidJoints::leftUpLeg},     {7, &HumanoidJoints::leftLeg},
    {10, &HumanoidJoints::rightUpLeg},   {9, &HumanoidJoints::rightLeg},
    {11, &HumanoidJoints::head},         {12, &HumanoidJoints::leftHand},
    {13, &HumanoidJoints::rightHand},    {16, &HumanoidJoints::leftFoot},
    {17, &HumanoidJoints::rightFoot},    {18, &HumanoidJoints::hips},
};

inline const float kUnitM9[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};

// BeginSkeleton(capacity, at least the humanoid's joint count) and the humanoid's joints.
// hipsRotation (M9) gives the hips a bind rotation; null keeps it unit.
inline HumanoidJoints AddStandardHumanoidJoints(iQuvoManager& m, HumanoidBase base, int capacity = 0,
                                                const float* hipsRotation = nullptr) {
  const bool reference = base == HumanoidBase::kReferenceJoint;
  const int needed = kHumanoidJointCount + (reference ? 1 : 0);
  m.BeginSkeleton(capacity > needed ? capacity : needed);
  HumanoidJoints joints;
  if (reference) {
    const float origin[3] = {0.0f, 0.0f, 0.0f};
    joints.reference = m.AddBoneJoint("Reference", nullptr, kUnitM9, origin);
    ++joints.count;
  }
  for (const HumanoidJointDef& def : kHumanoidJoints) {
    const bool isHips = def.index == &HumanoidJoints::hips;
    const char* parent = isHips && !reference ? nullptr : def.parent;
    const float* rotation = isHips && hipsRotation != nullptr ? hipsRotation : kUnitM9;
    joints.*def.index = m.AddBoneJoint(def.name, parent, rotation, def.offset);
    ++joints.count;
  }
  return joints;
}

// Joint of a sensor of the standard layout, -1 for a sensor it does not use.
inline int StandardSensorJoint(const HumanoidJoints& joints, int sensorId) {
  for (const HumanoidSensorDef& def : kHumanoidSensors) {
    if (def.sensorId == sensorId) return joints.*def.joint;
  }
  return -1;
}

inline void AttachStandardSensors(iQuvoManager& m, const HumanoidJoints& joints,
                                  std::initializer_list<int> leaveOut = {}) {
  for (const HumanoidSensorDef& def : kHumanoidSensors) {
    bool skip = false;
    for (int s : leaveOut) skip = skip || s == def.sensorId;
    if (!skip) m.AttachControllerToJoint(static_cast<unsigned>(def.sensorId), joints.*def.joint);
  }
}

// The whole definition: joints, the standard sensors but those left out, EndSkeleton.
inline HumanoidJoints BuildStandardHumanoid(iQuvoManager& m, HumanoidBase base,
                                            std::initializer_list<int> leaveOut = {},
                                            const float* hipsRotation = nullptr) {
  HumanoidJoints joints = AddStandardHumanoidJoints(m, base, 0, hipsRotation);
  AttachStandardSensors(m, joints, leaveOut);
  m.EndSkeleton();
  return joints;
}

}  // namespace quvo::test

#endif
