// Cyclic-coordinate-descent chains and the toe correction: reaching targets, degenerate
// lines, angle limits and step order, two-point chains, invalid chains, scratch buffers
// from the library heap, the toe's height search within qvMaxIKAngle and the cosine bound it
// decides that limit on.
#include "math/QvInverseKinematics.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <random>
#include <vector>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvVector.h"
#include "runtime/QvHeap.h"
#include "runtime/QvMemory.h"

namespace {

using quvo_test::Uniform;

constexpr double kDegree = 3.14159265358979323846 / 180.0;

double Distance(const float* a, const float* b) {
  const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
  return sqrt(dx * dx + dy * dy + dz * dz);
}

std::vector<double> BoneLengths(const std::vector<float>& chain) {
  std::vector<double> lengths;
  for (size_t i = 3; i < chain.size(); i += 3) {
    lengths.push_back(Distance(&chain[i - 3], &chain[i]));
  }
  return lengths;
}

// Degrees between the directions pivot -> a and pivot -> b.
double AngleAt(const float* pivot, const float* a, const float* b) {
  double u[3], v[3];
  for (int c = 0; c < 3; ++c) {
    u[c] = a[c] - pivot[c];
    v[c] = b[c] - pivot[c];
  }
  const double d = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                   (sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                    sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  return acos(fmax(-1.0, fmin(1.0, d))) / kDegree;
}

TEST(InverseKinematicsCCD, ReachesReachableTargetWithRootFixed) {
  std::vector<float> chain = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0};
  const std::vector<float> before = chain;
  const float target[3] = {1.5f, 1.5f, 0.5f};
  EXPECT_EQ(1, QVInverseKinematicsByCCD(chain.data(), 4, target, 50, 1e-3f, nullptr));
  EXPECT_LE(Distance(&chain[9], target), 1e-3);
  for (int c = 0; c < 3; ++c) EXPECT_EQ(before[c], chain[c]);
  const std::vector<double> was = BoneLengths(before), now = BoneLengths(chain);
  for (size_t i = 0; i < was.size(); ++i) EXPECT_NEAR(was[i], now[i], 1e-5);
}

TEST(InverseKinematicsCCD, RandomChainsReachTargetsInsideTheirReach) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < 300; ++n) {
    const int count = 3 + n % 5;
    std::vector<float> chain(3 * count);
    for (int c = 0; c < 3; ++c) chain[c] = Uniform(rng, -2, 2);
    double reach = 0, longest = 0;
    for (int i = 1; i < count; ++i) {
      float dir[3];
      quvo_test::RandomUnitVector(rng, dir);
      const float length = Uniform(rng, 0.2f, 1.0f);
      reach += length;
      longest = fmax(longest, length);
      for (int c = 0; c < 3; ++c) chain[3 * i + c] = chain[3 * (i - 1) + c] + length * dir[c];
    }
    // Reachable distances from the root run from what the longest bone leaves uncovered
    // up to the full length; stay clear of both ends.
    const double closest = fmax(0.0, 2.0 * longest - reach);
    float dir[3];
    quvo_test::RandomUnitVector(rng, dir);
    const float r = static_cast<float>(closest + (reach - closest) * Uniform(rng, 0.15f, 0.85f));
    const float target[3] = {chain[0] + r * dir[0], chain[1] + r * dir[1], chain[2] + r * dir[2]};
    const std::vector<float> before = chain;
    // Nearly stretched chains converge slowly under CCD: allow plenty of sweeps.
    const int result = QVInverseKinematicsByCCD(chain.data(), count, target, 2000, 1e-3f, nullptr);
    EXPECT_EQ(1, result) << "case " << n;
    EXPECT_LE(Distance(&chain[3 * (count - 1)], target), 1e-3 + 1e-6) << "case " << n;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(before[c], chain[c]);
    const std::vector<double> was = BoneLengths(before), now = BoneLengths(chain);
    for (size_t i = 0; i < was.size(); ++i) EXPECT_NEAR(was[i], now[i], 2e-5) << "case " << n;
  }
}

TEST(InverseKinematicsCCD, StraightChainOnTheTargetLineDoesNotMove) {
  struct Case {
    const char* name;
    float target[3];
    int expected;
  } cases[] = {
      {"beyond the end", {5, 0, 0}, 0},
      {"behind the root", {-5, 0, 0}, 0},
      {"end already within tolerance", {2.0005f, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    float chain[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    const float before[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    EXPECT_EQ(c.expected, QVInverseKinematicsByCCD(chain, 3, c.target, 10, 1e-3f, nullptr))
        << c.name;
    EXPECT_ARRAY_NEAR(before, chain, 9, 0.0) << c.name;
  }
}

TEST(InverseKinematicsCCD, ZeroLimitsFreezeTheChain) {
  float chain[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0.5f};
  const float before[12] = {0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0.5f};
  const float limits[4] = {0, 0, 0, 0};
  const float target[3] = {-1, 1, 1};
  EXPECT_EQ(0, QVInverseKinematicsByCCD(chain, 4, target, 20, 1e-3f, limits));
  EXPECT_ARRAY_NEAR(before, chain, 12, 1e-6);
}

TEST(InverseKinematicsCCD, LimitsBoundEachStepAndPivotsCycleFromTheEnd) {
  // Only pivot 1 may turn, by 10 degrees per step. Pivots run 1, 0, 1, 0, ... for
  // 3 * iterations steps, so pivot 1 turns ceil(3 * iterations / 2) times.
  struct Case {
    int iterations;
    double degrees;
  } cases[] = {{1, 20}, {2, 30}, {3, 50}};
  const float limits[3] = {0, 10, 0};
  const float target[3] = {1, 5, 0};  // straight up from pivot 1: 90 degrees away
  for (const Case& c : cases) {
    float chain[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
    EXPECT_EQ(0, QVInverseKinematicsByCCD(chain, 3, target, c.iterations, 1e-3f, limits));
    const float pivot[3] = {1, 0, 0}, start[3] = {2, 0, 0};
    EXPECT_FLOAT3_NEAR(pivot, &chain[3], 0.0) << c.iterations;
    EXPECT_NEAR(c.degrees, AngleAt(pivot, start, &chain[6]), 1e-3) << c.iterations;
    EXPECT_NEAR(1.0, Distance(pivot, &chain[6]), 1e-6);
  }
}

TEST(InverseKinematicsCCD, TwoPointChainTurnsStraightAtTarget) {
  struct Case {
    const char* name;
    float target[3];
    float expectedEnd[3];
  } cases[] = {
      {"turned", {3, 4, 1}, {1.2f, 1.6f, 1}},          // 2 * (0.6, 0.8, 0) from (0, 0, 1)
      {"already on the line", {0, 0, 9}, {0, 0, 3}},   // parallel: unchanged
      {"opposite", {0, 0, -9}, {0, 0, 3}},             // antiparallel: no axis, unchanged
  };
  const float limits[2] = {0, 0};  // not used for two points
  for (const Case& c : cases) {
    float chain[6] = {0, 0, 1, 0, 0, 3};
    EXPECT_EQ(1, QVInverseKinematicsByCCD(chain, 2, c.target, 0, 0.0f, limits)) << c.name;
    const float root[3] = {0, 0, 1};
    EXPECT_FLOAT3_NEAR(root, chain, 0.0) << c.name;
    EXPECT_FLOAT3_NEAR(c.expectedEnd, &chain[3], 1e-6) << c.name;
  }
}

TEST(InverseKinematicsCCD, InvalidChainsTouchNothing) {
  const float target[3] = {1, 1, 1};
  float chain[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  const float before[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  for (int count : {1, 0, -4}) {
    EXPECT_EQ(0, QVInverseKinematicsByCCD(chain, count, target, 10, 1e-3f, nullptr)) << count;
  }
  EXPECT_EQ(0, QVInverseKinematicsByCCD(nullptr, 3, target, 10, 1e-3f, nullptr));
  EXPECT_EQ(0, QVInverseKinematicsByCCD(chain, 3, nullptr, 10, 1e-3f, nullptr));
  EXPECT_ARRAY_NEAR(before, chain, 9, 0.0);
}

TEST(InverseKinematicsCCD, DistanceIsOnlyExaminedBeforeEachStep) {
  // Without steps nothing is examined, not even an end effector sitting on the target.
  float chain[9] = {0, 0, 0, 1, 0, 0, 2, 0, 0};
  const float target[3] = {2, 0, 0};
  EXPECT_EQ(0, QVInverseKinematicsByCCD(chain, 3, target, 0, 1e-3f, nullptr));
  EXPECT_EQ(1, QVInverseKinematicsByCCD(chain, 3, target, 1, 1e-3f, nullptr));
}

TEST(InverseKinematicsCCD, HeapScratchBuffersOfAnyAlignment) {
  // Heap payloads are only 4-byte aligned; the solver's doubles must cope with both
  // alignments (UBSan checks the accesses). Results match the system-allocator run.
  const float target[3] = {1.2f, 1.1f, -0.4f};
  const float limits[5] = {30, 30, 30, 30, 30};
  const float start[15] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 2, 1, 0, 2, 2, 0};
  float reference[15];
  for (int i = 0; i < 15; ++i) reference[i] = start[i];
  const int expected = QVInverseKinematicsByCCD(reference, 5, target, 30, 1e-4f, limits);

  ASSERT_EQ(1, QvBeginMemorySystem(1.0f));
  bool sawMisaligned = false, sawAligned = false;
  for (unsigned shift = 0; shift < 8; ++shift) {
    void* filler = QvAllocateBuffer(4 + 4 * shift);
    void* probe = QvAllocateBuffer(5 * 3 * sizeof(double) + 4);
    ((reinterpret_cast<uintptr_t>(probe) % 8 == 0) ? sawAligned : sawMisaligned) = true;
    QvReleaseBuffer(probe);
    float chain[15];
    for (int i = 0; i < 15; ++i) chain[i] = start[i];
    EXPECT_EQ(expected, QVInverseKinematicsByCCD(chain, 5, target, 30, 1e-4f, limits));
    EXPECT_ARRAY_NEAR(reference, chain, 15, 0.0) << "shift " << shift;
    QvReleaseBuffer(filler);
    // Everything went back, merged: the next filler starts the arena again, so its size
    // shifts the probe.
    EXPECT_EQ(qvLocalHeap->CheckEmpty(), 1);
  }
  QvEndMemorySystem();
  EXPECT_TRUE(sawMisaligned);
  EXPECT_TRUE(sawAligned);
}

class ToeCorrection : public ::testing::Test {
 protected:
  void SetUp() override { savedMaxAngle_ = qvMaxIKAngle; }
  void TearDown() override { qvMaxIKAngle = savedMaxAngle_; }

 private:
  float savedMaxAngle_ = 0;
};

TEST_F(ToeCorrection, DefaultsOfTheTuningValues) {
  // 35 degrees through the five-digit pi: 3.14159 * 35 / 180 in single precision.
  EXPECT_EQ(0.6108647584915161f, qvMaxIKAngle);
  EXPECT_NEAR(35.0, qvMaxIKAngle / kDegree, 1e-4);
  EXPECT_EQ(0.01f, qvIKErrorDef);
  EXPECT_EQ(0.01f, qvIKError);
}

TEST_F(ToeCorrection, LiftsToeOntoTargetHeightOnItsArc) {
  struct Case {
    float points[6];
    float target[3];
  } cases[] = {
      {{0, 0, 0.1f, 0.1f, 0, -0.02f}, {0.1f, 0, 0}},
      {{0, 0, 0.1f, 0.1f, 0, -0.1f}, {0.1f, 0, 0}},       // needs to turn past the target line
      {{0.3f, 0.2f, 0.12f, 0.35f, 0.05f, -0.01f}, {0.35f, 0.05f, 0.0f}},
      {{0, 0, 0.1f, 0, -0.15f, 0.02f}, {0, -0.15f, 0.05f}},  // a raised target height
      // Targets beside the toe: no single step lands on the height, the search must
      // halve its step each time the toe crosses it.
      {{0, 0, 0.1f, 0.1f, 0, -0.02f}, {0.13f, 0.03f, 0}},
      {{0, 0, 0.1f, 0.1f, 0.02f, -0.03f}, {0.09f, 0.0f, 0.0f}},
      {{0.3f, 0.2f, 0.12f, 0.35f, 0.05f, -0.01f}, {0.37f, 0.06f, 0.0f}},
  };
  for (const Case& c : cases) {
    float points[6];
    for (int i = 0; i < 6; ++i) points[i] = c.points[i];
    EXPECT_EQ(1, QVCorrectToePosition(points, c.target, 1e-4f, 1000));
    EXPECT_FLOAT3_NEAR(c.points, points, 0.0);  // the pivot stays
    EXPECT_NEAR(c.target[2], points[5], 1e-5);
    EXPECT_NEAR(Distance(c.points, c.points + 3), Distance(points, points + 3), 1e-6);
    EXPECT_LE(AngleAt(points, points + 3, c.target), 35.0 + 1e-3);
  }
}

TEST_F(ToeCorrection, NothingToDo) {
  struct Case {
    const char* name;
    float target[3];
    int expected;
  } cases[] = {
      {"already at the height", {0.1f, 0.05f, -0.02f}, 1},
      {"within 1e-5 of the height", {0.1f, 0.05f, -0.020008f}, 1},
      {"target in line with the toe", {0.2f, 0, -0.14f}, 0},
  };
  for (const Case& c : cases) {
    float points[6] = {0, 0, 0.1f, 0.1f, 0, -0.02f};
    const float before[6] = {0, 0, 0.1f, 0.1f, 0, -0.02f};
    EXPECT_EQ(c.expected, QVCorrectToePosition(points, c.target, 1e-4f, 1000)) << c.name;
    EXPECT_ARRAY_NEAR(before, points, 6, 0.0) << c.name;
  }
  float points[6] = {0, 0, 0.1f, 0.1f, 0, -0.02f};
  const float before[6] = {0, 0, 0.1f, 0.1f, 0, -0.02f};
  const float target[3] = {0.1f, 0, 0};
  EXPECT_EQ(1, QVCorrectToePosition(points, target, 1e-4f, 0));  // no iterations allowed
  EXPECT_ARRAY_NEAR(before, points, 6, 0.0);
}

TEST_F(ToeCorrection, ToleranceArgumentIsNotUsed) {
  const float target[3] = {0.1f, 0, 0};
  float a[6] = {0, 0, 0.1f, 0.1f, 0, -0.02f};
  float b[6] = {0, 0, 0.1f, 0.1f, 0, -0.02f};
  QVCorrectToePosition(a, target, 0.05f, 1000);
  QVCorrectToePosition(b, target, 0.0f, 1000);
  EXPECT_ARRAY_NEAR(a, b, 6, 0.0);
}

TEST_F(ToeCorrection, MaxAngleStopsTheTurnShortOfTheHeight) {
  // Reaching the floor needs 18.4 degrees past the target direction; allow only 10.
  qvMaxIKAngle = static_cast<float>(10.0 * kDegree);
  float points[6] = {0, 0, 0.1f, 0.1f, 0, -0.1f};
  const float target[3] = {0.1f, 0, 0};
  EXPECT_EQ(1, QVCorrectToePosition(points, target, 1e-4f, 1000));
  const double angle = AngleAt(points, points + 3, target);
  EXPECT_LE(angle, 10.0 + 1e-3);
  EXPECT_GE(angle, 10.0 - 1e-2);  // the halving crept up to the limit
  EXPECT_LT(points[5], -0.005f);  // so the height is not matched
  EXPECT_NEAR(sqrt(0.05), Distance(points, points + 3), 1e-6);

  // Every turn refused: a toe above its target height turns away from the target line,
  // each attempt is undone and the step halves until it is gone.
  qvMaxIKAngle = 0.0f;
  float frozen[6] = {0, 0, 0.1f, 0.1f, 0, 0.05f};
  const float before[6] = {0, 0, 0.1f, 0.1f, 0, 0.05f};
  EXPECT_EQ(1, QVCorrectToePosition(frozen, target, 1e-4f, 1000));
  EXPECT_ARRAY_NEAR(before, frozen, 6, 0.0);
}

// The toe correction decides "beyond the angle limit" on the cosine: for each limit (the
// default, small, large, past pi, negative, NaN) every float within 4096 steps of the bound
// and random cosines over [-1, 1] must decide as acosf does; a limit asked again (the
// per-thread cache) and after another gives the same bound.
TEST(CosineBelowAngleLimit, DecidesAsTheArcCosine) {
  const float limits[] = {qvMaxIKAngle, 1e-3f, 0.25f, 1.5707964f, 3.0f, 3.1415927f, 4.0f, -0.5f, NAN};
  std::mt19937 rng(quvo_test::kSeed);
  for (const float limit : limits) {
    const float bound = QVCosineBelowAngleLimit(limit);
    auto check = [&](float c) {
      ASSERT_EQ(acosf(c) > limit, c < bound) << "limit " << limit << " cosine " << c;
    };
    float c = bound < -1.0f ? -1.0f : (bound > 1.0f ? 1.0f : bound);
    float below = c, above = c;
    for (int k = 0; k < 4096; ++k) {
      check(below);
      check(above);
      below = fmaxf(-1.0f, nextafterf(below, -2.0f));
      above = fminf(1.0f, nextafterf(above, 2.0f));
    }
    for (int k = 0; k < 2000; ++k) check(Uniform(rng, -1.0f, 1.0f));
    check(-1.0f);
    check(1.0f);
    check(-0.0f);
  }
  const float first = QVCosineBelowAngleLimit(0.25f);
  QVCosineBelowAngleLimit(1.0f);
  EXPECT_EQ(first, QVCosineBelowAngleLimit(0.25f));
  EXPECT_EQ(first, QVCosineBelowAngleLimit(0.25f));
}

// The toe correction as first written: the toe's direction normalised and its angle to the
// target direction taken with acosf at every step. The library's faster forms (the cosine
// bound, the unnormalised product away from the limit, the step's rotation kept) must give
// its results bit for bit.
int ReferenceCorrectToe(float* points, const float* target, int maxIterations) {
  auto clamp = [](float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); };
  const float* pivot = points;
  float* toe = points + 3;
  float d[3] = {toe[0] - pivot[0], toe[1] - pivot[1], toe[2] - pivot[2]};
  float g[3] = {target[0] - pivot[0], target[1] - pivot[1], target[2] - pivot[2]};
  QVNormalizeVector3(d);
  QVNormalizeVector3(g);
  float axis[3];
  if (!QVCross(axis, d, g)) return 0;
  float h = target[2] - toe[2];
  float err = fabsf(h);
  float step = acosf(clamp(d[0] * g[0] + d[1] * g[1] + d[2] * g[2]));
  if (step <= 1e-5f) return 0;
  int belowTarget = 1;
  for (int i = 0; err > 1e-5f && i < maxIterations;) {
    const float saved[3] = {toe[0], toe[1], toe[2]};
    iQQuaternionData q;
    QVAngleAxisToQuaternion(h > 0.0f ? step : -step, axis, &q);
    float m[9];
    QVQuaternionToM9(&q, m);
    const float x = toe[0] - pivot[0], y = toe[1] - pivot[1], z = toe[2] - pivot[2];
    toe[0] = x * m[0] + y * m[3] + z * m[6] + pivot[0];
    toe[1] = x * m[1] + y * m[4] + z * m[7] + pivot[1];
    toe[2] = x * m[2] + y * m[5] + z * m[8] + pivot[2];
    float n[3] = {toe[0] - pivot[0], toe[1] - pivot[1], toe[2] - pivot[2]};
    QVNormalizeVector3(n);
    if (acosf(clamp(n[0] * g[0] + n[1] * g[1] + n[2] * g[2])) > qvMaxIKAngle) {
      toe[0] = saved[0];
      toe[1] = saved[1];
      toe[2] = saved[2];
      step *= 0.5f;
    } else {
      h = target[2] - toe[2];
      err = fabsf(h);
      if (h < 0.0f && belowTarget == 1) {
        step *= 0.5f;
        belowTarget = 0;
      } else if (h >= 0.0f && belowTarget == 0) {
        step *= 0.5f;
        belowTarget = 1;
      }
    }
    ++i;
    if (step < 1e-5f) break;
  }
  return 1;
}

// Random pivots, toes and targets at every scale from a hundredth to a hundred units, with
// targets on both sides of the toe and beyond the angle limit, under the default limit and
// under small and large ones.
TEST(CorrectToePosition, MatchesTheStepByStepFormBitForBit) {
  std::mt19937 rng(quvo_test::kSeed);
  const float saved = qvMaxIKAngle;
  int attempted = 0;
  for (const float limit : {saved, 0.05f, 0.3f, 1.2f, 2.9f}) {
    qvMaxIKAngle = limit;
    for (int n = 0; n < 4000; ++n) {
      const float scale = powf(10.0f, Uniform(rng, -2.0f, 2.0f));
      float points[6];
      float target[3];
      for (int k = 0; k < 3; ++k) {
        points[k] = Uniform(rng, -1.0f, 1.0f) * scale;
        points[3 + k] = points[k] + Uniform(rng, -1.0f, 1.0f) * scale;
        target[k] = points[3 + k] + Uniform(rng, -1.0f, 1.0f) * scale * (n % 3 == 0 ? 2.0f : 0.3f);
      }
      float expected[6];
      memcpy(expected, points, sizeof(points));
      const int iterations = n % 5 == 0 ? 3 : 1000;
      const int r = ReferenceCorrectToe(expected, target, iterations);
      ASSERT_EQ(r, QVCorrectToePosition(points, target, 1e-4f, iterations)) << "case " << n;
      ASSERT_EQ(0, memcmp(expected, points, sizeof(points))) << "limit " << limit << " case " << n;
      if (r == 1) ++attempted;
    }
  }
  qvMaxIKAngle = saved;
  EXPECT_GT(attempted, 1000);
}

}  // namespace
