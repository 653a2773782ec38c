// Heading drift and its reset: the simulators' sensor conditions repeat exactly from a seed,
// and a heading reset in the natural pose takes a drifted suit's heading error out of every
// sensor without losing a frame or stopping a recording, and only while capturing.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "LiveHumanoid.h"
#include "QvCapture/iQDataImporter.h"
#include "support/TempDir.h"

namespace {

using quvo::simmotion::Gait;
using quvo::simmotion::HumanoidMotion;
using quvo::simmotion::kPositionSensor;
using quvo::simmotion::kStandardSensors;
using quvo::simmotion::MotionFrame;
using quvo::simmotion::Quat;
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

constexpr double kDegrees = 180.0 / 3.14159265358979323846;
constexpr Quat kIdentity = {1.0, 0.0, 0.0, 0.0};

// Narrows both quaternions to the library's float type, because AngleBetween takes those and
// returns radians. The order w, x, y, z must match in both structs.
double Degrees(const Quat& a, const Quat& b) {
  const iQQuaternionData qa = {float(a.w), float(a.x), float(a.y), float(a.z)};
  const iQQuaternionData qb = {float(b.w), float(b.x), float(b.y), float(b.z)};
  return AngleBetween(qa, qb) * kDegrees;
}

// --- The simulators' sensor conditions ---------------------------------------------------

TEST(SensorConditions, TheSameSeedGivesTheSameSamplesInAnyOrderAndAnotherSeedOthers) {
  SensorConditionSettings settings;
  settings.noiseDegrees = 1.0;
  settings.driftDegreesPerMinute = 0.5;
  settings.seed = 11;
  // a and b are built while the seed is still 11. The seed changes only afterwards, so other
  // differs from them in nothing else.
  const SensorConditions a(settings), b(settings);
  settings.seed = 12;
  const SensorConditions other(settings);
  const Quat truth = quvo::simmotion::Normalize({0.9, 0.1, -0.3, 0.2});
  std::vector<Quat> forward;
  // Sensor ids run 1 to 17 and wrap: i = 16 asks for sensor 17, i = 17 for sensor 1 again.
  for (int i = 0; i < 50; ++i) forward.push_back(a.Disturb(1 + i % 17, i / 60.0, truth));
  int differ = 0;
  // b is asked for the same samples backwards. A generator that carried state from call to call
  // would give other values here.
  for (int i = 49; i >= 0; --i) {
    const Quat q = b.Disturb(1 + i % 17, i / 60.0, truth);
    // Compared byte for byte, since a repeat from the same seed has to be exact and not merely
    // close.
    EXPECT_EQ(memcmp(&q, &forward[i], sizeof(q)), 0) << "sample " << i;
    differ += Degrees(other.Disturb(1 + i % 17, i / 60.0, truth), q) > 1e-6 ? 1 : 0;
  }
  EXPECT_EQ(differ, 50);
}

TEST(SensorConditions, NoiseHasTheAskedRmsAndDriftAndStepTurnTheHeadingOnly) {
  SensorConditionSettings noisy;
  noisy.noiseDegrees = 2.0;
  const SensorConditions noise(noisy);
  double squares = 0.0;
  const int samples = 4000;
  for (int i = 0; i < samples; ++i) {
    // The true orientation is the identity, so the angle away from it is the whole disturbance of
    // that sample.
    const double e = Degrees(noise.Disturb(6, i / 60.0, kIdentity), kIdentity);
    squares += e * e;
  }
  EXPECT_NEAR(sqrt(squares / samples), 2.0, 0.1);

  SensorConditionSettings drifting;
  drifting.driftDegreesPerMinute = 0.5;
  // One sensor also gets a sudden 30 degree heading jump at 5 s, on top of its slow drift.
  drifting.stepSensor = 8;
  drifting.stepDegrees = 30.0;
  drifting.stepAtSeconds = 5.0;
  const SensorConditions drift(drifting);
  int rising = 0, falling = 0;
  for (int id : kStandardSensors) {
    // Degrees per minute, with a sign: sensors may drift either way, but not faster than the
    // setting.
    const double rate = drift.DriftRate(id);
    EXPECT_LE(fabs(rate), 0.5);
    (rate > 0 ? rising : falling) += 1;
    // After ten minutes a level sample has turned by the drift about the vertical alone.
    const Quat q = drift.Disturb(id, 600.0, kIdentity);
    // For a turn about the vertical alone, w = cos(h/2) and z = sin(h/2), so 2 * atan2(z, w) gives
    // the heading h. The x and y checks below confirm that there is no tilt.
    EXPECT_NEAR(2.0 * atan2(q.z, q.w) * kDegrees, drift.HeadingError(id, 600.0), 1e-6) << id;
    EXPECT_NEAR(q.x, 0.0, 1e-12);
    EXPECT_NEAR(q.y, 0.0, 1e-12);
    // 600 s are ten minutes: a rate of 0.5 gives 5 degrees, and sensor 8 with that rate would
    // stand at 35.
    EXPECT_NEAR(drift.HeadingError(id, 600.0), rate * 10.0 + (id == 8 ? 30.0 : 0.0), 1e-9) << id;
  }
  // Both directions must occur among the sensors, otherwise the suit could turn as one without its
  // joints disagreeing.
  EXPECT_GT(rising, 0);
  EXPECT_GT(falling, 0);
  // Just before the step at 5 s sensor 8 shows drift alone; dividing by 60 turns seconds into the
  // minutes of the rate.
  EXPECT_NEAR(drift.HeadingError(8, 4.999), drift.DriftRate(8) * 4.999 / 60.0, 1e-12);
}

// --- The heading reset ---------------------------------------------------------------------

MotionFrame NaturalPose(const SensorConditions& drift, double seconds) {
  return quvo::test::NaturalPoseFrame(drift, seconds);
}

// Largest angle, degrees, between a sensor joint's solved global rotation and the truth.
double WorstError(LiveHumanoid& live, const MotionFrame& truth, bool identityTruth = false) {
  iQuvoManager& m = *live.m;
  // The solve has to run before the global rotations are read. This is an EXPECT because a fatal
  // ASSERT cannot be used in a function that returns a value.
  EXPECT_EQ(m.GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1);
  double worst = 0.0;
  for (const SensorSample& s : truth.sensors) {
    if (s.sensorId == kPositionSensor) continue;  // a live connection carries sensors 1-17 only
    const iQBoneJoint& joint = m.boneJoints[StandardSensorJoint(live.joints, s.sensorId)];
    // With identityTruth the frame supplies only the sensor ids, and each joint is held against
    // the unrotated pose instead of the frame's own sample.
    const iQQuaternionData expected = identityTruth ? iQQuaternionData{1, 0, 0, 0} : FromSample(s.library);
    worst = fmax(worst, AngleBetween(expected, RotationOf(joint.globalMotion)) * kDegrees);
  }
  return worst;
}

class HeadingReset : public ::testing::Test {
 protected:
  HeadingReset() : live(HumanoidBase::kReferenceJoint), walk(Gait::kWalk, kLiveRate) {
    // At 0.5 degrees per minute a sensor can be off by up to 5 degrees at kAfterTenMinutes. The
    // drift must be assigned before it is handed to the walk.
    SensorConditionSettings settings;
    settings.driftDegreesPerMinute = 0.5;
    settings.seed = 3;
    drift = SensorConditions(settings);
    walk.SetConditions(drift);
  }

  LiveHumanoid live;
  HumanoidMotion walk;
  SensorConditions drift;
  static constexpr double kAfterTenMinutes = 600.0;
};

TEST_F(HeadingReset, InTheNaturalPoseTakesTenMinutesOfDriftOutOfEveryJoint) {
  iQuvoManager& m = *live.m;
  ASSERT_EQ(live.Acquire(NaturalPose(drift, kAfterTenMinutes)), 1);
  const double drifted = WorstError(live, NaturalPose(drift, kAfterTenMinutes), true);
  // Guards the test itself: with hardly any error to begin with, the limits below would pass even
  // if the reset did nothing.
  EXPECT_GT(drifted, 2.0) << "the drift this test removes is too small to tell";

  ASSERT_EQ(m.ResetHeading(), 1);
  // Right after the reset, the same pose and then the walk: every frame is taken, and every
  // sensor joint is back within a degree of the truth.
  ASSERT_EQ(live.Acquire(NaturalPose(drift, kAfterTenMinutes + 1.0 / kLiveRate)), 1);
  EXPECT_LT(WorstError(live, NaturalPose(drift, kAfterTenMinutes), true), 0.05);
  double worst = 0.0;
  for (int i = 0; i < 2 * kLiveRate; ++i) {
    MotionFrame frame;
    // Starts at i + 2 because the two natural pose frames took slots 0 and 1. Drift continues
    // meanwhile, but two seconds add less than 0.02 degrees.
    walk.Sample(kAfterTenMinutes + (i + 2) / kLiveRate, &frame);
    ASSERT_EQ(live.Acquire(frame), 1) << "frame " << i << " lost";
    worst = fmax(worst, WorstError(live, frame));
  }
  EXPECT_LT(worst, 1.0);
  printf("worst joint error: %.2f deg before the reset, %.3f deg over 2 s of walk after it\n", drifted, worst);
}

TEST_F(HeadingReset, IsRefusedAndChangesNothingWhenNotCapturingOrBeforeAnySample) {
  iQuvoManager& m = *live.m;
  const QvHeadingCorrection before = m.headingCorrection;
  EXPECT_EQ(m.ResetHeading(), 0) << "no sensor has delivered a sample yet";
  // From here a sample exists, so the refusals in the loop can come only from the connection's
  // step.
  ASSERT_EQ(live.Acquire(NaturalPose(drift, kAfterTenMinutes)), 1);
  for (int step : {kQVStepIdle, kQVStepCalibrated, kQVStepCaptureStarting, kQVStepDisconnected}) {
    live.connection->SetStep(step);
    EXPECT_EQ(m.ResetHeading(), 0) << "step " << step;
  }
  EXPECT_EQ(memcmp(&before, &m.headingCorrection, sizeof(before)), 0);
}

TEST_F(HeadingReset, ARecordingGoesOnWithEveryFrameAndTheCorrectedSamples) {
  iQuvoManager& m = *live.m;
  quvo::test::TempDir dir;
  const std::string path = dir.path() + "/reset.qvm";
  ASSERT_EQ(m.StartRecordDeviceData(path.c_str(), 60.0f), 1);
  const int frames = 40;
  for (int i = 0; i < frames; ++i) {
    // Frames 0 to 19 are recorded uncorrected, and the reset falls between frames 19 and 20 while
    // the recording stays open.
    if (i == frames / 2) {
      ASSERT_EQ(m.ResetHeading(), 1);
    }
    ASSERT_EQ(live.Acquire(NaturalPose(drift, kAfterTenMinutes + i / kLiveRate)), 1) << "frame " << i;
  }
  m.FinishRecordDeviceData();
  iQDataImporter file;
  ASSERT_EQ(file.LoadMocapFile(path.c_str()), 1) << file.GetLoadRefusal();
  ASSERT_EQ(file.GetMocapDataNumber(), frames);
  // The last frame holds the hips sensor's corrected sample: level again, no heading left.
  const iQSensorMotionData& hips = file.GetMocapData(frames - 1)->sensors[6 - 1];
  ASSERT_EQ(hips.sensorId, 6);
  // The file holds library axes, so the sample is turned back into device axes, where the natural
  // pose is the identity.
  const Quat device = {hips.quaternion.w, hips.quaternion.x, hips.quaternion.y, hips.quaternion.z};
  EXPECT_LT(Degrees(quvo::simmotion::LibraryToDevice(device), kIdentity), 0.05);
}

TEST_F(HeadingReset, ANewNaturalPoseSetUpClearsTheCorrection) {
  iQuvoManager& m = *live.m;
  ASSERT_EQ(live.Acquire(NaturalPose(drift, kAfterTenMinutes)), 1);
  // Puts a correction in place first, so that the comparison at the end shows it being cleared.
  ASSERT_EQ(m.ResetHeading(), 1);
  live.connection->SetStep(kQVStepCalibrated);
  m.StartMocap(nullptr, nullptr);
  QvHeadingCorrection cleared;
  QVClearHeadingCorrection(&cleared);
  EXPECT_EQ(memcmp(&cleared, &m.headingCorrection, sizeof(cleared)), 0);
}

}  // namespace
