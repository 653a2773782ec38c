// Motion quality under real sensor conditions, over the procedural walk on the standard
// humanoid (1.8 m), solved with every flag of `quvo play` (root position and heading, foot
// constraints): each case reports, as counters,
//   err_mean / err_p95 / err_max   degrees between every sensor joint's solved global
//                                  rotation and the walk's truth,
//   skate_mean / skate_max         mm the stance foot slides per stance phase (as the demo
//                                  measures it),
//   pen_max                        mm the contact joint's sphere reaches below the floor,
//   contact_changes / foot_changes how often the planted joint changed from the first frame
//                                  on, and how often the truth's stance foot did (flicker
//                                  shows as more),
//   stray_changes                  changes of the planted joint's foot that follow no change
//                                  of the truth's within kHandOverFrames (the lifting foot
//                                  must first rise).
// Cases: white orientation noise of 0, 0.5, 1 and 2 degrees RMS with smoothing off and on
// (the library's default: factor 0, minimum weight 0.1), the same with up to four contacts
// blended (multiple contacts on), and a heading drift of up to 0.5 degrees per minute after
// 1, 5 and 10 simulated minutes, without and with a heading reset in the natural pose just
// before. Each case is one 8 s walk; the numbers repeat exactly (the conditions come from a
// seed). The time per iteration is the cost of the whole case.
#include <benchmark/benchmark.h>
#include <math.h>

#include <algorithm>
#include <vector>

#include "../tests/engine/LiveHumanoid.h"
#include "../tools/quvo/FootSkate.h"

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::kPositionSensor;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::SensorConditions;
using quvo::simmotion::SensorConditionSettings;
using quvo::simmotion::SensorSample;
using quvo::test::AngleBetween;
using quvo::test::FromSample;
using quvo::test::HumanoidBase;
using quvo::test::kLiveRate;
using quvo::test::LiveHumanoid;
using quvo::test::RotationOf;
using quvo::test::StandardSensorJoint;
using quvo::tool::FootSkateMeter;
using quvo::tool::SkatePoint;

constexpr double kDegrees = 180.0 / 3.14159265358979323846;
constexpr double kMillimetres = 1000.0;  // the humanoid's unit is the metre
constexpr double kWalkSeconds = 8.0;
constexpr uint64_t kSeed = 2026;
constexpr int kHandOverFrames = 6;

struct Quality {
  double errMean = 0, errP95 = 0, errMax = 0;
  double skateMean = 0, skateMax = 0;
  double penetrationMax = 0;
  int contactChanges = 0, footChanges = 0, strayChanges = 0;
};

SkatePoint PositionOf(const iQBoneJoint& joint) {
  return {joint.globalMotion[9], joint.globalMotion[10], joint.globalMotion[11]};
}

Quality Walk(const SensorConditionSettings& settings, bool smooth, double startSeconds, bool resetFirst,
             bool blend = false) {
  LiveHumanoid live(HumanoidBase::kReferenceJoint);
  iQuvoManager& m = *live.m;
  if (smooth) m.SetSmoothDeviceData(1, 0.0f, 0.1f);
  const SensorConditions conditions(settings);
  HumanoidMotion walk(Gait::kWalk, kLiveRate);
  walk.SetConditions(conditions);
  if (resetFirst) {
    live.Acquire(quvo::test::NaturalPoseFrame(conditions, startSeconds - 1.0 / kLiveRate));
    m.ResetHeading();
  }
  const auto& j = live.joints;
  const int feet[2][3] = {{j.leftFoot, j.leftToe, j.leftToeEnd}, {j.rightFoot, j.rightToe, j.rightToeEnd}};
  std::vector<double> errors;
  FootSkateMeter skate;
  Quality q;
  int lastContact = -2;
  int lastStance = -1;
  int lastContactFoot = -1;
  int lastFootChange = -1;  // frame
  const int frames = static_cast<int>(kWalkSeconds * kLiveRate);
  for (int i = 0; i < frames; ++i) {
    MotionFrame frame;
    walk.Sample(startSeconds + i / kLiveRate, &frame);
    live.Acquire(frame);
    m.GenerateMotionFromMocapData(1, 1, 1, blend ? 1 : 0, 0);
    for (const SensorSample& s : frame.sensors) {
      if (s.sensorId == kPositionSensor) continue;
      const iQBoneJoint& joint = m.boneJoints[StandardSensorJoint(live.joints, s.sensorId)];
      errors.push_back(AngleBetween(FromSample(s.library), RotationOf(joint.globalMotion)) * kDegrees);
    }
    std::vector<std::vector<SkatePoint>> points(2);
    for (int f = 0; f < 2; ++f) {
      for (int k : feet[f]) points[f].push_back(PositionOf(m.boneJoints[k]));
    }
    skate.AddFrame(points);
    if (m.lastContactJoint >= 0) {
      const iQBoneJoint& c = m.boneJoints[m.lastContactJoint];
      const double radius = c.sphereRadius > 0 ? c.sphereRadius : 0.0;
      q.penetrationMax = std::max(q.penetrationMax, -(c.globalMotion[11] - radius) * kMillimetres);
    }
    if (i > 0 && m.lastContactJoint != lastContact) ++q.contactChanges;
    lastContact = m.lastContactJoint;
    // The truth's stance foot: the one planted; while both are, the one before (at the start
    // either is right: the contact's).
    int contactFoot = -1;
    for (int f = 0; f < 2; ++f) {
      for (int k : feet[f]) contactFoot = k == m.lastContactJoint ? f : contactFoot;
    }
    const bool both = frame.stance[0] && frame.stance[1];
    const int stance = both ? (lastStance >= 0 ? lastStance : contactFoot) : frame.stance[0] ? 0 : frame.stance[1] ? 1 : lastStance;
    if (lastStance >= 0 && stance != lastStance) {
      ++q.footChanges;
      lastFootChange = i;
    }
    lastStance = stance;
    if (lastContactFoot >= 0 && contactFoot != lastContactFoot && (lastFootChange < 0 || i - lastFootChange > kHandOverFrames)) {
      ++q.strayChanges;
    }
    lastContactFoot = contactFoot;
  }
  std::sort(errors.begin(), errors.end());
  double sum = 0;
  for (double e : errors) sum += e;
  q.errMean = sum / errors.size();
  q.errP95 = errors[static_cast<size_t>(0.95 * (errors.size() - 1))];
  q.errMax = errors.back();
  const quvo::tool::SkateSummary summary = skate.Summary();
  q.skateMean = summary.meanDrift * kMillimetres;
  q.skateMax = summary.maxDrift * kMillimetres;
  q.penetrationMax = std::max(q.penetrationMax, 0.0);
  return q;
}

void Report(benchmark::State& state, const Quality& q) {
  state.counters["err_mean"] = q.errMean;
  state.counters["err_p95"] = q.errP95;
  state.counters["err_max"] = q.errMax;
  state.counters["skate_mean"] = q.skateMean;
  state.counters["skate_max"] = q.skateMax;
  state.counters["pen_max"] = q.penetrationMax;
  state.counters["contact_changes"] = q.contactChanges;
  state.counters["foot_changes"] = q.footChanges;
  state.counters["stray_changes"] = q.strayChanges;
}

// Arguments: noise in tenths of a degree, smoothing 0/1.
void BM_Noise(benchmark::State& state) {
  SensorConditionSettings settings;
  settings.noiseDegrees = state.range(0) / 10.0;
  settings.seed = kSeed;
  Quality q;
  for (auto _ : state) q = Walk(settings, state.range(1) != 0, 0.0, false);
  Report(state, q);
}
BENCHMARK(BM_Noise)
    ->ArgNames({"noise_tenth_deg", "smooth"})
    ->ArgsProduct({{0, 5, 10, 20}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The same with up to four contacts blended (multiple contacts on). Arguments as above.
void BM_NoiseBlend(benchmark::State& state) {
  SensorConditionSettings settings;
  settings.noiseDegrees = state.range(0) / 10.0;
  settings.seed = kSeed;
  Quality q;
  for (auto _ : state) q = Walk(settings, state.range(1) != 0, 0.0, false, true);
  Report(state, q);
}
BENCHMARK(BM_NoiseBlend)
    ->ArgNames({"noise_tenth_deg", "smooth"})
    ->ArgsProduct({{0, 5, 10, 20}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Arguments: simulated minutes of drift at up to 0.5 degrees per minute, heading reset 0/1.
void BM_Drift(benchmark::State& state) {
  SensorConditionSettings settings;
  settings.driftDegreesPerMinute = 0.5;
  settings.seed = kSeed;
  Quality q;
  for (auto _ : state) q = Walk(settings, false, 60.0 * state.range(0), state.range(1) != 0);
  Report(state, q);
}
BENCHMARK(BM_Drift)
    ->ArgNames({"minutes", "reset"})
    ->ArgsProduct({{1, 5, 10}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
