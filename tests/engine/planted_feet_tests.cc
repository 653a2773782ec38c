// The planted feet under sensor noise: on a noisy walk (seeded, so it repeats) the planted
// joint changes feet only where the wearer does, from the first frame on, a foot that stands
// stays where it stands, and a foot on the floor turns only by what its sensor turns past the
// band.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <vector>

#include "LiveHumanoid.h"
#include "engine/QvContactTuning.h"
#include "engine/QvPlantedFeet.h"

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::SensorConditions;
using quvo::simmotion::SensorConditionSettings;
using quvo::test::HumanoidBase;
using quvo::test::kLiveRate;
using quvo::test::LiveHumanoid;

constexpr double kWalkSeconds = 8.0;
constexpr double kDegrees = 180.0 / 3.14159265358979323846;

struct NoisyWalk {
  double noiseDegrees;
  bool smooth;
  uint64_t seed;
  double worstSkateMm;  // any stance
  double meanSkateMm;   // over the stances
  bool blend = false;   // up to four contacts blended
};

void PrintTo(const NoisyWalk& c, std::ostream* os) {
  *os << c.noiseDegrees << " deg RMS, smoothing " << (c.smooth ? "on" : "off") << ", seed " << c.seed
      << (c.blend ? ", blended contacts" : "");
}

class PlantedFeetOnANoisyWalk : public ::testing::TestWithParam<NoisyWalk> {};

// Per frame: which foot carries the contact, and each foot's joints (foot, toe, toe end).
struct Solved {
  int contactFoot;
  double joints[2][3][3];  // x, y, z
  bool stance[2];
};

std::vector<Solved> WalkNoisy(const NoisyWalk& c) {
  LiveHumanoid live(HumanoidBase::kReferenceJoint);
  iQuvoManager& m = *live.m;
  if (c.smooth) m.SetSmoothDeviceData(1, 0.0f, 0.1f);
  SensorConditionSettings settings;
  settings.noiseDegrees = c.noiseDegrees;
  settings.seed = c.seed;
  HumanoidMotion walk(Gait::kWalk, kLiveRate);
  walk.SetConditions(SensorConditions(settings));
  const auto& j = live.joints;
  const int feet[2][3] = {{j.leftFoot, j.leftToe, j.leftToeEnd}, {j.rightFoot, j.rightToe, j.rightToeEnd}};
  std::vector<Solved> solved;
  for (int i = 0; i < static_cast<int>(kWalkSeconds * kLiveRate); ++i) {
    MotionFrame frame;
    walk.Sample(i / kLiveRate, &frame);
    live.Acquire(frame);
    m.GenerateMotionFromMocapData(1, 1, 1, c.blend ? 1 : 0, 0);
    Solved s{};
    s.contactFoot = -1;
    for (int f = 0; f < 2; ++f) {
      s.stance[f] = frame.stance[f];
      for (int k = 0; k < 3; ++k) {
        if (feet[f][k] == m.lastContactJoint) s.contactFoot = f;
        for (int a = 0; a < 3; ++a) s.joints[f][k][a] = m.boneJoints[feet[f][k]].globalMotion[9 + a];
      }
    }
    solved.push_back(s);
  }
  return solved;
}

TEST_P(PlantedFeetOnANoisyWalk, TheContactChangesFeetOnlyWithTheWearer) {
  const std::vector<Solved> solved = WalkNoisy(GetParam());
  // The wearer's stance foot: the one planted; while both are, the one before (at the start,
  // either is right: the contact's). From the first frame on, every change of the contact's
  // foot follows a change of the wearer's within a few frames (the lifting foot must first
  // rise), and there are as many of each.
  constexpr size_t kLatestHandOver = 6;  // frames
  int truthChanges = 0, contactChanges = 0;
  int stance = -1;
  size_t lastTruthChange = 0;
  for (size_t i = 0; i < solved.size(); ++i) {
    ASSERT_GE(solved[i].contactFoot, 0) << "frame " << i;
    const bool both = solved[i].stance[0] && solved[i].stance[1];
    const int now = both ? (stance >= 0 ? stance : solved[i].contactFoot) : (solved[i].stance[0] ? 0 : 1);
    if (stance >= 0 && now != stance) {
      ++truthChanges;
      lastTruthChange = i;
    }
    stance = now;
    if (i > 0 && solved[i].contactFoot != solved[i - 1].contactFoot) {
      ++contactChanges;
      EXPECT_GT(lastTruthChange, 0u) << "frame " << i;
      EXPECT_LE(i - lastTruthChange, kLatestHandOver) << "frame " << i;
    }
  }
  EXPECT_GT(truthChanges, 10);
  EXPECT_EQ(contactChanges, truthChanges);
}

class StandingFootOnANoisyWalk : public PlantedFeetOnANoisyWalk {};

TEST_P(StandingFootOnANoisyWalk, StaysWhereItStands) {
  const NoisyWalk& c = GetParam();
  const std::vector<Solved> solved = WalkNoisy(c);
  // Every run of frames in which the wearer stands on one foot alone: how far any joint of
  // that foot moves on the floor from where it stood at the run's first frame.
  std::vector<double> drifts;
  for (size_t i = 0; i < solved.size();) {
    const bool single = solved[i].stance[0] != solved[i].stance[1];
    if (!single) {
      ++i;
      continue;
    }
    const int f = solved[i].stance[0] ? 0 : 1;
    const size_t first = i;
    double drift = 0.0;
    for (; i < solved.size() && solved[i].stance[f] && !solved[i].stance[1 - f]; ++i) {
      for (int k = 0; k < 3; ++k) {
        drift = fmax(drift, hypot(solved[i].joints[f][k][0] - solved[first].joints[f][k][0],
                                  solved[i].joints[f][k][1] - solved[first].joints[f][k][1]));
      }
    }
    drifts.push_back(drift * 1000.0);
  }
  ASSERT_GT(drifts.size(), 10u);
  double sum = 0.0;
  for (double d : drifts) {
    EXPECT_LE(d, c.worstSkateMm);
    sum += d;
  }
  EXPECT_LE(sum / drifts.size(), c.meanSkateMm);
}

class LowestFootOnANoisyWalk : public PlantedFeetOnANoisyWalk {};

TEST_P(LowestFootOnANoisyWalk, StaysWhereItStands) {
  const NoisyWalk& c = GetParam();
  const std::vector<Solved> solved = WalkNoisy(c);
  // The stance foot as the solved pose shows it: per frame, the foot with the lowest joint.
  // Every run of at least kMinFrames frames of one stance foot (shorter ones are the hand-over
  // between two feet on the floor): how far any joint of that foot moves on the floor from
  // where it stood at the run's first frame. This counts the frames in which both feet stand
  // too, and the toes as much as the ankle.
  constexpr size_t kMinFrames = 5;
  auto lowest = [](const Solved& s) {
    int foot = 0;
    double z = s.joints[0][0][2];
    for (int f = 0; f < 2; ++f) {
      for (int k = 0; k < 3; ++k) {
        if (s.joints[f][k][2] < z) foot = f, z = s.joints[f][k][2];
      }
    }
    return foot;
  };
  std::vector<double> drifts;
  for (size_t i = 0; i < solved.size();) {
    const int f = lowest(solved[i]);
    const size_t first = i;
    double drift = 0.0;
    for (; i < solved.size() && lowest(solved[i]) == f; ++i) {
      for (int k = 0; k < 3; ++k) {
        drift = fmax(drift, hypot(solved[i].joints[f][k][0] - solved[first].joints[f][k][0],
                                  solved[i].joints[f][k][1] - solved[first].joints[f][k][1]));
      }
    }
    if (i - first >= kMinFrames) drifts.push_back(drift * 1000.0);
  }
  ASSERT_GT(drifts.size(), 10u);
  double sum = 0.0;
  for (size_t k = 0; k < drifts.size(); ++k) {
    EXPECT_LE(drifts[k], c.worstSkateMm) << "stance " << k;
    sum += drifts[k];
  }
  EXPECT_LE(sum / drifts.size(), c.meanSkateMm);
}

INSTANTIATE_TEST_SUITE_P(NoiseAndSmoothing, PlantedFeetOnANoisyWalk,
                         ::testing::Values(NoisyWalk{1.0, true, 2026, 0, 0}, NoisyWalk{1.0, true, 7, 0, 0},
                                           NoisyWalk{2.0, true, 2026, 0, 0}, NoisyWalk{0.5, false, 2026, 0, 0}));
INSTANTIATE_TEST_SUITE_P(NoiseAndSmoothing, StandingFootOnANoisyWalk,
                         ::testing::Values(NoisyWalk{1.0, true, 2026, 2.0, 1.0}, NoisyWalk{0.5, false, 2026, 2.0, 1.0}, NoisyWalk{1.0, true, 7, 2.0, 1.0}));
// The figure the walk is held to: 1 deg RMS, smoothing on, every stance within 1 mm, over
// several seeds; and 1 deg without smoothing, and with blended contacts.
INSTANTIATE_TEST_SUITE_P(NoiseAndSmoothing, LowestFootOnANoisyWalk,
                         ::testing::Values(NoisyWalk{1.0, true, 2026, 1.0, 0.25}, NoisyWalk{1.0, true, 7, 1.0, 0.25},
                                           NoisyWalk{1.0, true, 3, 1.0, 0.25}, NoisyWalk{1.0, true, 9, 1.0, 0.25},
                                           NoisyWalk{1.0, false, 2026, 1.0, 0.25}, NoisyWalk{1.0, true, 2026, 1.0, 0.25, true}));

// The left foot's sensor (16) of a frame turned about the vertical by headingDegrees, after
// it was pitched about the world's x axis by pitchDegrees.
MotionFrame TurnLeftFootSensor(const MotionFrame& frame, double headingDegrees, double pitchDegrees) {
  MotionFrame turned = frame;
  for (auto& s : turned.sensors) {
    if (s.sensorId != 16) continue;
    const double h = headingDegrees / kDegrees / 2.0;
    const double p = pitchDegrees / kDegrees / 2.0;
    const quvo::simmotion::Quat q = {s.library[0], s.library[1], s.library[2], s.library[3]};
    const quvo::simmotion::Quat turn = quvo::simmotion::Multiply({cos(h), 0.0, 0.0, sin(h)}, {cos(p), sin(p), 0.0, 0.0});
    const quvo::simmotion::Quat d = quvo::simmotion::LibraryToDevice(quvo::simmotion::Multiply(turn, q));
    s.device[0] = float(d.w), s.device[1] = float(d.x), s.device[2] = float(d.y), s.device[3] = float(d.z);
  }
  return turned;
}

// A foot standing on the floor stays flat and keeps its heading while its sensor turns (about
// any axis) within the band; it follows only the part of a turn past the band, and all of one
// of 10 degrees at once. The band follows how much the sensor jitters while the foot stands:
// the full qvPlantedFootBand for one that jitters by a degree from solve to solve, none for
// one that does not jitter at all (a perfect sensor is followed exactly).
TEST(PlantedFeet, AFootTurnsOnlyByWhatItsSensorTurnsPastTheBand) {
  ASSERT_NEAR(qvPlantedFootBand * kDegrees, 2.86, 0.01);
  ASSERT_NEAR(qvPlantedFootJump * kDegrees, 10.0, 0.05);
  const double band = qvPlantedFootBand * kDegrees;
  struct Step {
    double headingDegrees;  // the sensor's turn from the truth
    double pitchDegrees;
    double footDegrees;  // the solved foot's turn from where it stood
  };
  for (const bool jitters : {true, false}) {
    SCOPED_TRACE(jitters ? "a sensor that jitters" : "a perfect sensor");
    LiveHumanoid live(HumanoidBase::kReferenceJoint);
    iQuvoManager& m = *live.m;
    HumanoidMotion walk(Gait::kWalk, kLiveRate);
    MotionFrame frame;
    walk.Sample(0.0, &frame);  // both feet flat on the floor
    // Standing: the sensor turned by -0.5 and +0.5 degrees in turn, or as the truth; the foot
    // lands at the first (-0.5) and stands there.
    const double stood = jitters ? -0.5 : 0.0;
    for (int i = 0; i < 10; ++i) {
      live.Acquire(TurnLeftFootSensor(frame, jitters && i % 2 == 1 ? 0.5 : stood, 0.0));
      m.GenerateMotionFromMocapData(1, 1, 1, 0, 0);
    }
    const int foot = live.joints.leftFoot;
    const iQQuaternionData before = quvo::test::RotationOf(m.boneJoints[foot].globalMotion);
    const Step jittery[] = {{1.0, 0.0, 0.0},          {0.0, 2.0, 0.0},          {1.5, 1.5, 0.0},  {5.0, 0.0, 5.5 - band},
                            {3.0, 0.0, 5.5 - band}, {-2.0, 0.0, band - 1.5}, {14.0, 0.0, 14.5}};
    const Step perfect[] = {{1.0, 0.0, 1.0}, {0.0, 2.0, 2.0}, {0.0, 0.0, 0.0}};
    const Step* first = jitters ? jittery : perfect;
    const Step* last = jitters ? std::end(jittery) : std::end(perfect);
    for (const Step* step = first; step != last; ++step) {
      live.Acquire(TurnLeftFootSensor(frame, step->headingDegrees, step->pitchDegrees));
      m.GenerateMotionFromMocapData(1, 1, 1, 0, 0);
      const double turnedBy = quvo::test::AngleBetween(before, quvo::test::RotationOf(m.boneJoints[foot].globalMotion));
      EXPECT_NEAR(turnedBy * kDegrees, step->footDegrees, 0.01) << step->headingDegrees << ", " << step->pitchDegrees;
    }
  }
}

// A foot on the floor without the contact stays over where it landed through a solve in
// which its leg's sensors put its ankle farther than qvPlantedFootSlip from there (a spike of
// noise down the chain of hip, thigh and shin); when they do so in two solves in a row, the
// wearer moved the foot and it goes where the sensors put it.
TEST(PlantedFeet, AFootOnTheFloorIsLetGoOnlyForAMoveThatLasts) {
  ASSERT_EQ(qvContactSwitchFrames, 2);
  struct Case {
    int movedSolves;   // solves with the leg swung forward, then the leg as it was
    bool lastFollows;  // the ankle at the last moved solve stands where the sensors put it
  };
  for (const Case& c : {Case{1, false}, Case{2, true}}) {
    SCOPED_TRACE(c.movedSolves);
    LiveHumanoid live(HumanoidBase::kReferenceJoint);
    iQuvoManager& m = *live.m;
    HumanoidMotion walk(Gait::kWalk, kLiveRate);
    MotionFrame frame;
    walk.Sample(0.0, &frame);  // both feet flat on the floor
    for (int i = 0; i < 5; ++i) {
      live.Acquire(frame);
      m.GenerateMotionFromMocapData(1, 1, 1, 0, 0);
    }
    // The foot without the contact, and its thigh's and shin's sensors.
    const bool left = m.lastContactJoint == live.joints.rightFoot;
    ASSERT_TRUE(left || m.lastContactJoint == live.joints.leftFoot);
    const int ankle = left ? live.joints.leftFoot : live.joints.rightFoot;
    const int thigh = left ? 8 : 10, shin = left ? 7 : 9;
    const float stood[2] = {m.boneJoints[ankle].globalMotion[9], m.boneJoints[ankle].globalMotion[10]};
    // Thigh and shin swung 8 degrees forward (about the world's x axis): the ankle sensed
    // about 12 cm ahead (more than qvPlantedFootSlip, 6.75 cm here) and under 1 cm higher.
    MotionFrame swung = frame;
    const double half = 8.0 / kDegrees / 2.0;
    for (auto& s : swung.sensors) {
      if (s.sensorId != thigh && s.sensorId != shin) continue;
      const quvo::simmotion::Quat q = {s.library[0], s.library[1], s.library[2], s.library[3]};
      const quvo::simmotion::Quat d = quvo::simmotion::LibraryToDevice(quvo::simmotion::Multiply({cos(half), -sin(half), 0.0, 0.0}, q));
      s.device[0] = float(d.w), s.device[1] = float(d.x), s.device[2] = float(d.y), s.device[3] = float(d.z);
    }
    for (int i = 0; i < c.movedSolves; ++i) {
      live.Acquire(swung);
      m.GenerateMotionFromMocapData(1, 1, 1, 0, 0);
      const double moved = hypot(m.boneJoints[ankle].globalMotion[9] - stood[0], m.boneJoints[ankle].globalMotion[10] - stood[1]);
      if (i + 1 == c.movedSolves && c.lastFollows) {
        EXPECT_GT(moved, 0.1) << "solve " << i;
      } else {
        EXPECT_LT(moved, 1e-4) << "solve " << i;
      }
    }
    live.Acquire(frame);
    m.GenerateMotionFromMocapData(1, 1, 1, 0, 0);
    const double back = hypot(m.boneJoints[ankle].globalMotion[9] - stood[0], m.boneJoints[ankle].globalMotion[10] - stood[1]);
    if (!c.lastFollows) {
      EXPECT_LT(back, 1e-4);
    }
  }
}

// The band's usual step: the ring's lower quartile is the ((n - 1) / 4)-th smallest of the
// last n (at most QvStepRing::kSize) steps, while the ring fills and long after it wraps, for
// steps that all differ, runs of equal ones (a perfect sensor's zeros among a few others) and
// steps that only grow or only shrink (each one then leaves from an end of the order).
TEST(StepRing, TheLowerQuartileIsThatOfTheLastSteps) {
  struct Case {
    const char* name;
    float (*step)(int i, std::mt19937& random);
  };
  const Case cases[] = {
      {"all different", [](int, std::mt19937& r) { return std::uniform_real_distribution<float>(0.0f, 0.02f)(r); }},
      {"mostly zeros", [](int, std::mt19937& r) { return std::uniform_int_distribution<int>(0, 9)(r) < 8 ? 0.0f : 0.01f; }},
      {"a few values", [](int, std::mt19937& r) { return 0.005f * float(std::uniform_int_distribution<int>(0, 2)(r)); }},
      {"growing", [](int i, std::mt19937&) { return 0.001f * float(i); }},
      {"shrinking", [](int i, std::mt19937&) { return 1.0f - 0.001f * float(i); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(11);
    QvStepRing ring;
    ring.Clear();
    std::vector<float> added;
    for (int i = 0; i < 6 * QvStepRing::kSize; ++i) {
      added.push_back(c.step(i, random));
      ring.Add(added.back());
      const size_t n = std::min<size_t>(added.size(), QvStepRing::kSize);
      std::vector<float> last(added.end() - static_cast<long>(n), added.end());
      std::sort(last.begin(), last.end());
      ASSERT_EQ(ring.Count(), static_cast<int>(n));
      ASSERT_EQ(ring.LowerQuartile(), last[(n - 1) / 4]) << "after step " << i;
    }
  }
}

}  // namespace
