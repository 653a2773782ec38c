#include "motion/HumanoidMotion.h"

#include <math.h>

#include "motion/DeviceAxes.h"

namespace quvo::simmotion {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;
constexpr double kReferenceLeg = 0.87;  // leg length (units) the gait constants are tuned for

// The walk at kReferenceLeg; every length scales with the leg.
constexpr double kWalkSpeed = 0.6;       // units per second
constexpr double kSwingLift = 0.08;      // units, highest lift of the swing foot
constexpr double kPelvisSway = 0.02;     // units sideways, towards the stance foot
constexpr double kPelvisBob = 0.008;     // units up and down, twice per cycle
constexpr double kPelvisYaw = 4.0 * kDegree;
constexpr double kPelvisRoll = 2.0 * kDegree;
constexpr double kReachFraction = 0.97;  // of the leg's length, at the farthest stance point
// Part of the swing at each end in which the foot only rises or sinks: it lands where it
// comes down, so a solver that plants it at its previous place loses nothing.
constexpr double kVerticalSwingPart = 0.15;
constexpr double kSwingPitch = 10.0 * kDegree;  // toe up, middle of the swing
constexpr double kArmDown = 75.0 * kDegree;     // from the T pose
constexpr double kArmSwing = 15.0 * kDegree;
constexpr double kElbowFlex = 15.0 * kDegree;

// Idle at kReferenceLeg.
constexpr double kIdleSway = 0.015;  // units
constexpr double kIdleReach = 0.975;  // of the leg's length: the knees slightly bent
constexpr double kIdleArmDown = 78.0 * kDegree;

double Wave(double seconds, double period, double phase = 0.0) { return sin(2.0 * kPi * (seconds / period + phase)); }

double Clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// 0 to 1 with zero velocity and acceleration at both ends.
double Quintic(double s) {
  s = Clamp01(s);
  return s * s * s * (10.0 + s * (-15.0 + 6.0 * s));
}

void Store(const Quat& q, float* out) {
  out[0] = static_cast<float>(q.w);
  out[1] = static_cast<float>(q.x);
  out[2] = static_cast<float>(q.y);
  out[3] = static_cast<float>(q.z);
}

void Store(const Vec3& v, float* out) {
  out[0] = static_cast<float>(v.x);
  out[1] = static_cast<float>(v.y);
  out[2] = static_cast<float>(v.z);
}

}  // namespace

// One instant of the body in the walker's frame (the heading not yet applied).
struct HumanoidMotion::Pose {
  Vec3 pelvis;
  Quat pelvisRotation;
  Vec3 kneeForward;  // unit: the direction the knees bend towards
  Quat chest, head;
  Quat upperArm[2], foreArm[2], hand[2];  // left, right
  Quat foot[2];
  Vec3 ankle[2];
  bool stance[2];
};

const SensorSample* MotionFrame::Find(int sensorId) const {
  for (const SensorSample& s : sensors) {
    if (s.sensorId == sensorId) return &s;
  }
  return nullptr;
}

HumanoidMotion::HumanoidMotion(Gait gait, double frameRateHz, double headingDegrees, const BodyDimensions& body)
    : gait_(gait),
      rate_(frameRateHz > 0.0 ? frameRateHz : 60.0),
      heading_(RotZ(headingDegrees * kDegree)),
      body_(body) {
  const double leg = body_.thighLength + body_.shinLength;
  const double scale = leg / kReferenceLeg;
  speed_ = kWalkSpeed * scale;
  stride_ = speed_ * kCycleSeconds;
  lift_ = kSwingLift * scale;
  // Lowest pelvis (double support) with the stance foot farthest ahead or behind, the pelvis
  // turned and swayed: the leg then reaches kReachFraction of its length.
  const double half = 0.5 * speed_ * kStanceFraction * kCycleSeconds + body_.hipWidth * sin(kPelvisYaw);
  const double side = kPelvisSway * scale;
  const double reach = kReachFraction * leg;
  walkHeight_ = body_.AnkleHeight() + body_.hipDrop + kPelvisBob * scale + sqrt(reach * reach - half * half - side * side);
  idleHeight_ = body_.AnkleHeight() + body_.hipDrop + kIdleReach * leg;
}

HumanoidMotion::FootPlan HumanoidMotion::WalkFoot(double seconds, int side) const {
  const double offset = side == 0 ? 0.0 : 0.5;  // the right foot half a cycle behind
  const double u = seconds / kCycleSeconds - offset;
  const double cycle = floor(u);
  const double phase = u - cycle;
  // The footprint of this cycle's stance: under the hip at mid-stance.
  const double footprint = speed_ * kCycleSeconds * (cycle + offset + 0.5 * kStanceFraction);
  const double x = side == 0 ? body_.hipWidth : -body_.hipWidth;
  const double floorAnkle = body_.AnkleHeight();
  if (phase < kStanceFraction) return {true, {x, -footprint, floorAnkle}, 0.0};
  const double s = (phase - kStanceFraction) / (1.0 - kStanceFraction);
  const double travel = Quintic((s - kVerticalSwingPart) / (1.0 - 2.0 * kVerticalSwingPart));
  const double rise = sin(kPi * s);
  return {false, {x, -(footprint + stride_ * travel), floorAnkle + lift_ * rise * rise}, kSwingPitch * rise * rise};
}

void HumanoidMotion::WalkPose(double t, Pose* pose) const {
  const double scale = (body_.thighLength + body_.shinLength) / kReferenceLeg;
  const double cyc = t / kCycleSeconds;
  const double midLeft = 0.5 * kStanceFraction;  // cycle phase of the left mid-stance
  const double yaw = -kPelvisYaw * cos(2.0 * kPi * cyc);  // the forward leg's hip leads
  const double roll = -kPelvisRoll * cos(2.0 * kPi * (cyc - midLeft));  // swing side drops
  pose->pelvis = {kPelvisSway * scale * cos(2.0 * kPi * (cyc - midLeft)), -speed_ * t,
                  walkHeight_ + kPelvisBob * scale * cos(4.0 * kPi * (cyc - midLeft))};
  pose->pelvisRotation = Multiply(RotZ(yaw), RotY(roll));
  pose->kneeForward = Rotate(RotZ(yaw), {0.0, -1.0, 0.0});

  const Quat chestYaw = RotZ(-0.7 * yaw);
  pose->chest = Multiply(chestYaw, RotX(4.0 * kDegree + 1.0 * kDegree * cos(4.0 * kPi * cyc)));
  pose->head = Multiply(RotZ(-0.3 * yaw), RotX(-3.0 * kDegree + 1.5 * kDegree * cos(4.0 * kPi * cyc)));
  for (int side = 0; side < 2; ++side) {
    // Each arm swings with the opposite leg (negative about x is forwards for a hanging arm).
    const double swing = -kArmSwing * cos(2.0 * kPi * (cyc - (side == 0 ? 0.5 : 0.0)));
    const double sign = side == 0 ? 1.0 : -1.0;  // mirror for the right side
    pose->upperArm[side] = Multiply(chestYaw, Multiply(RotX(swing), RotY(sign * kArmDown)));
    const double flex = kElbowFlex + 0.5 * kArmSwing * (1.0 - cos(2.0 * kPi * (cyc - (side == 0 ? 0.5 : 0.0))));
    pose->foreArm[side] = Multiply(pose->upperArm[side], RotZ(-sign * flex));
    pose->hand[side] = Multiply(pose->foreArm[side], RotX(5.0 * kDegree * Wave(t, kCycleSeconds, 0.25 * side)));

    const FootPlan plan = WalkFoot(t, side);
    pose->stance[side] = plan.stance;
    pose->ankle[side] = plan.ankle;
    pose->foot[side] = RotX(-plan.pitch);  // flat while planted
  }
}

void HumanoidMotion::IdlePose(double t, Pose* pose) const {
  const double scale = (body_.thighLength + body_.shinLength) / kReferenceLeg;
  const double yaw = 3.0 * kDegree * Wave(t, 6.0);
  pose->pelvis = {kIdleSway * scale * Wave(t, 4.0), 0.004 * scale * Wave(t, 5.0),
                  idleHeight_ + 0.003 * scale * Wave(t, 3.5)};
  pose->pelvisRotation = Multiply(RotZ(yaw), RotY(1.5 * kDegree * Wave(t, 4.0)));
  pose->kneeForward = Rotate(RotZ(yaw), {0.0, -1.0, 0.0});
  const Quat chestYaw = RotZ(-2.0 * kDegree * Wave(t, 6.0));
  pose->chest = Multiply(chestYaw, RotX(2.0 * kDegree + 1.5 * kDegree * Wave(t, 3.5)));  // breathing
  pose->head = Multiply(RotZ(12.0 * kDegree * Wave(t, 7.0)), RotX(4.0 * kDegree * Wave(t, 5.0)));
  for (int side = 0; side < 2; ++side) {
    const double sign = side == 0 ? 1.0 : -1.0;
    const double sway = 4.0 * kDegree * Wave(t, 4.5, 0.3 * side);
    pose->upperArm[side] = Multiply(chestYaw, Multiply(RotX(sway), RotY(sign * kIdleArmDown)));
    pose->foreArm[side] = Multiply(pose->upperArm[side], RotZ(-sign * (12.0 * kDegree + 3.0 * kDegree * Wave(t, 5.5))));
    pose->hand[side] = Multiply(pose->foreArm[side], RotX(5.0 * kDegree * Wave(t, 6.5, 0.5 * side)));
    pose->stance[side] = true;
    pose->ankle[side] = {sign * body_.hipWidth, 0.0, body_.AnkleHeight()};
    pose->foot[side] = {1.0, 0.0, 0.0, 0.0};
  }
}

// Two-bone leg from the hip joint to the planned ankle, the knee bending towards
// kneeForward. Both bones keep the hinge axis as their x axis, so a straight leg with the
// knee forward has unit rotations, as in the bind pose.
void HumanoidMotion::SolveLeg(const Pose& pose, int side, Quat* thigh, Quat* shin) const {
  const double sign = side == 0 ? 1.0 : -1.0;
  const Vec3 hip = Add(pose.pelvis, Rotate(pose.pelvisRotation, {sign * body_.hipWidth, 0.0, -body_.hipDrop}));
  const double l1 = body_.thighLength;
  const double l2 = body_.shinLength;
  const Vec3 toAnkle = Sub(pose.ankle[side], hip);
  double d = Length(toAnkle);
  const Vec3 u = Normalize(toAnkle);
  // The gait keeps the ankle within reach; the clamp only guards against a degenerate body.
  const double dMax = 0.999999 * (l1 + l2);
  const double dMin = fabs(l1 - l2) + 1e-9;
  if (d > dMax) d = dMax;
  if (d < dMin) d = dMin;
  const double along = (l1 * l1 - l2 * l2 + d * d) / (2.0 * d);
  const double across = sqrt(l1 * l1 - along * along > 0.0 ? l1 * l1 - along * along : 0.0);
  const Vec3 pole = Normalize(Sub(pose.kneeForward, Scale(u, Dot(pose.kneeForward, u))));
  const Vec3 knee = Add(hip, Add(Scale(u, along), Scale(pole, across)));
  const Vec3 hinge = Normalize(Cross(pole, u));
  const Vec3 thighDown = Normalize(Sub(knee, hip));
  const Vec3 shinDown = Normalize(Sub(Add(hip, Scale(u, d)), knee));
  const Vec3 thighZ = Scale(thighDown, -1.0);
  const Vec3 shinZ = Scale(shinDown, -1.0);
  *thigh = FromFrame(hinge, Cross(thighZ, hinge), thighZ);
  *shin = FromFrame(hinge, Cross(shinZ, hinge), shinZ);
}

void HumanoidMotion::Frame(long long index, MotionFrame* out) const {
  Sample(static_cast<double>(index) / rate_, out);
}

void HumanoidMotion::Sample(double seconds, MotionFrame* out) const {
  Pose pose;
  if (gait_ == Gait::kWalk) {
    WalkPose(seconds, &pose);
  } else {
    IdlePose(seconds, &pose);
  }
  Quat thigh[2], shin[2];
  for (int side = 0; side < 2; ++side) SolveLeg(pose, side, &thigh[side], &shin[side]);

  out->seconds = seconds;
  const Quat& h = heading_;
  auto world = [&h](const Quat& q) { return Normalize(Multiply(h, q)); };
  out->pelvis = Rotate(h, pose.pelvis);
  for (int side = 0; side < 2; ++side) {
    out->stance[side] = pose.stance[side];
    out->ankle[side] = Rotate(h, pose.ankle[side]);
    const Vec3 toe = Rotate(pose.foot[side], {0.0, -body_.toeForward, -body_.toeDrop});
    out->toe[side] = Rotate(h, Add(pose.ankle[side], toe));
  }

  for (int i = 0; i < kNumStandardSensors; ++i) {
    SensorSample& s = out->sensors[i];
    s.sensorId = kStandardSensors[i];
    Quat q;
    switch (s.sensorId) {
      case 6: case 18: q = pose.pelvisRotation; break;
      case 1: q = pose.chest; break;
      case 11: q = pose.head; break;
      case 3: q = pose.upperArm[0]; break;
      case 2: q = pose.foreArm[0]; break;
      case 12: q = pose.hand[0]; break;
      case 5: q = pose.upperArm[1]; break;
      case 4: q = pose.foreArm[1]; break;
      case 13: q = pose.hand[1]; break;
      case 8: q = thigh[0]; break;
      case 7: q = shin[0]; break;
      case 16: q = pose.foot[0]; break;
      case 10: q = thigh[1]; break;
      case 9: q = shin[1]; break;
      case 17: q = pose.foot[1]; break;
      default: q = {1.0, 0.0, 0.0, 0.0}; break;
    }
    const Quat library = world(q);
    Store(library, s.library);
    Store(LibraryToDevice(conditions_.Disturbs() ? conditions_.Disturb(s.sensorId, seconds, library) : library),
          s.device);
    s.hasPosition = s.sensorId == kPositionSensor;
    const Vec3 displacement = s.hasPosition ? Sub(out->pelvis, {0.0, 0.0, body_.pelvisHeight}) : Vec3{0.0, 0.0, 0.0};
    Store(displacement, s.libraryPosition);
    Store(LibraryToDevice(displacement), s.devicePosition);
  }
}

}  // namespace quvo::simmotion
