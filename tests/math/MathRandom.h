// Seeded random inputs for the property tests: uniformly distributed unit quaternions,
// unit vectors and rigid transforms, so failures reproduce run after run.
#ifndef QUVO_TESTS_MATH_MATHRANDOM_H
#define QUVO_TESTS_MATH_MATHRANDOM_H

#include <math.h>

#include <random>

#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"

namespace quvo_test {

constexpr unsigned kSeed = 20240611u;
constexpr double kPi = 3.14159265358979323846;
constexpr int kRandomCases = 5000;

inline float Uniform(std::mt19937& rng, float lo, float hi) {
  return std::uniform_real_distribution<float>(lo, hi)(rng);
}

// Uniform over the rotation group (Shoemake's subgroup algorithm).
inline iQQuaternionData RandomQuaternion(std::mt19937& rng) {
  const double u1 = Uniform(rng, 0.0f, 1.0f);
  const double u2 = Uniform(rng, 0.0f, 1.0f) * 2.0 * kPi;
  const double u3 = Uniform(rng, 0.0f, 1.0f) * 2.0 * kPi;
  const double a = sqrt(1.0 - u1), b = sqrt(u1);
  iQQuaternionData q;
  q.w = static_cast<float>(a * sin(u2));
  q.x = static_cast<float>(a * cos(u2));
  q.y = static_cast<float>(b * sin(u3));
  q.z = static_cast<float>(b * cos(u3));
  return q;
}

inline void RandomUnitVector(std::mt19937& rng, float* v) {
  const float z = Uniform(rng, -1.0f, 1.0f);
  const float phi = Uniform(rng, 0.0f, 2.0f * static_cast<float>(kPi));
  const float r = sqrtf(1.0f - z * z);
  v[0] = r * cosf(phi);
  v[1] = r * sinf(phi);
  v[2] = z;
}

// Random rotation with a translation of up to 10 units per axis, as an M16.
inline void RandomRigidM16(std::mt19937& rng, float* m16) {
  const iQQuaternionData q = RandomQuaternion(rng);
  QVQuaternionToM16(&q, m16);
  for (int i = 12; i < 15; ++i) m16[i] = Uniform(rng, -10.0f, 10.0f);
}

}  // namespace quvo_test

#endif
