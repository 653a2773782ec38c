// A procedural humanoid motion source: idle and walk, sampled at a chosen frame rate.
//
// Each frame yields, for every sensor of the standard layout, the sensor's orientation as
// the unit reports it (device axes) and the ground truth behind it: the global rotation of
// the sensor's joint in the library's axes (right-handed, z up, the character facing -y with
// its left towards +x in the bind pose). The bind pose is a T pose with unit rotations; a
// sensor reports its rotation from that pose, so for such a skeleton the truth is the joint's
// global rotation. Sensor 18 also reports a position: the pelvis's displacement from its bind
// place.
//
// Standard layout: 6 pelvis (root), 1 chest, 3/2 left upper arm/forearm, 5/4 right upper
// arm/forearm, 8/7 left thigh/shin (the shin's child is the foot), 10/9 right thigh/shin,
// 11 head, 12/13 left/right hand, 16/17 left/right foot (the foot's child is the toe), 18 the
// position sensor on the pelvis.
//
// The legs are solved from the feet: the walk plants each foot at a footprint for its
// stance, flat (heading only) and exactly still, so a solver that holds the stance foot has
// a stance to hold; the swing foot leaves and lands vertically. Everything is consistent
// forward kinematics of the body below, so a solver with the same bone lengths reproduces the
// joints' positions up to one translation. The library treats a sensor quaternion whose
// vector part is zero as "no data": the character's heading (default 25 degrees) keeps every
// rotation away from the identity.
//
// Depends on nothing but the C maths library (it also drives the device simulators).
#ifndef QUVO_SIM_MOTION_HUMANOIDMOTION_H
#define QUVO_SIM_MOTION_HUMANOIDMOTION_H

#include "motion/MotionMath.h"
#include "motion/SensorConditions.h"

namespace quvo::simmotion {

inline constexpr int kNumStandardSensors = 16;
// The sensor ids of the standard layout, in the order of MotionFrame::sensors.
inline constexpr int kStandardSensors[kNumStandardSensors] = {6, 1, 3, 2, 5, 4, 8, 7, 10, 9, 11, 12, 13, 16, 17, 18};
inline constexpr int kPositionSensor = 18;

// Proportions of the body in the bind pose (units: the skeleton's; these defaults are the
// standard 1.8-unit humanoid of the tests and the demo).
struct BodyDimensions {
  double pelvisHeight = 1.0;  // pelvis above the floor
  double hipWidth = 0.1;      // hip joint beside the pelvis (x), each side
  double hipDrop = 0.05;      // hip joint below the pelvis
  double thighLength = 0.45;
  double shinLength = 0.42;
  double toeForward = 0.12;  // toe ahead of the ankle (towards -y)
  double toeDrop = 0.04;     // toe below the ankle
  double AnkleHeight() const { return pelvisHeight - hipDrop - thighLength - shinLength; }
};

enum class Gait { kIdle, kWalk };

struct SensorSample {
  int sensorId = 0;
  float device[4] = {1.0f, 0.0f, 0.0f, 0.0f};   // (w, a, b, c) as the unit reports it
  float library[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // (w, x, y, z), library axes: the truth
  bool hasPosition = false;                     // sensor 18 only
  float devicePosition[3] = {0.0f, 0.0f, 0.0f};
  float libraryPosition[3] = {0.0f, 0.0f, 0.0f};
};

struct MotionFrame {
  double seconds = 0.0;
  SensorSample sensors[kNumStandardSensors];  // in kStandardSensors order
  // Ground truth in world coordinates, library axes.
  bool stance[2] = {true, true};  // left, right foot planted
  Vec3 ankle[2] = {};             // left, right
  Vec3 toe[2] = {};
  Vec3 pelvis = {};
  const SensorSample* Find(int sensorId) const;  // null for a sensor outside the layout
};

class HumanoidMotion {
 public:
  // The walk's gait: one cycle per second, each foot planted for 60 % of it, 0.6 units per
  // second forward (for the default body; lengths scale with the leg).
  static constexpr double kCycleSeconds = 1.0;
  static constexpr double kStanceFraction = 0.6;

  HumanoidMotion(Gait gait, double frameRateHz, double headingDegrees = 25.0,
                 const BodyDimensions& body = BodyDimensions());

  void Frame(long long index, MotionFrame* out) const;  // at index / frameRateHz seconds
  void Sample(double seconds, MotionFrame* out) const;
  // From now on the device orientations carry these disturbances; the library rotations stay
  // the truth.
  void SetConditions(const SensorConditions& conditions) { conditions_ = conditions; }
  const SensorConditions& Conditions() const { return conditions_; }

  Gait GetGait() const { return gait_; }
  double FrameRate() const { return rate_; }
  double Speed() const { return gait_ == Gait::kWalk ? speed_ : 0.0; }  // units per second

 private:
  struct FootPlan {
    bool stance;
    Vec3 ankle;  // walker frame
    double pitch;  // toe up, radians
  };
  struct Pose;

  FootPlan WalkFoot(double seconds, int side) const;
  void WalkPose(double seconds, Pose* pose) const;
  void IdlePose(double seconds, Pose* pose) const;
  void SolveLeg(const Pose& pose, int side, Quat* thigh, Quat* shin) const;

  Gait gait_;
  double rate_;        // Hz
  Quat heading_;       // about z
  BodyDimensions body_;
  double speed_;       // units per second
  double stride_;      // units a foot travels per swing
  double lift_;        // units, highest lift of the swing foot
  double walkHeight_;  // mean pelvis height while walking
  double idleHeight_;  // pelvis height while idle
  SensorConditions conditions_;
};

}  // namespace quvo::simmotion

#endif
