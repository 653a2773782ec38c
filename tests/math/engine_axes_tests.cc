// Unity and Unreal axis conventions: the component tables, round trips, the worked
// directions and rotations, and consistency between the position and rotation mappings.
#include "math/QvEngineAxes.h"

#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "math/MathAssertions.h"
#include "math/MathRandom.h"
#include "math/QvVector.h"

namespace {

const float kC = 0.70710678f;  // cos 45 degrees

// Engine-side rotations are plain float[4] (w, x, y, z).
struct Floats4 {
  float v[4];
};
Floats4 ToFloats(const iQQuaternionData& q) {
  Floats4 f;
  memcpy(f.v, &q, sizeof(f.v));
  return f;
}

// The conversions of one engine as function pointers with the mode bound.
struct Convention {
  const char* name;
  int mode;
  void (*positionIn)(const float*, float*, int);
  void (*positionOut)(const float*, float*, int);
  void (*rotationIn)(const float*, iQQuaternionData*, int);
  void (*rotationOut)(const float*, float*, int);
};

void UnityPositionIn(const float* in, float* out, int) { QVPositionUnityToQuvo(in, out); }
void UnityPositionOut(const float* in, float* out, int) { QVPositionQuvoToUnity(in, out); }
void UnityRotationIn(const float* in, iQQuaternionData* out, int) {
  QVQuaternionUnityToQuvo(in, out);
}
void UnityRotationOut(const float* in, float* out, int) { QVQuaternionQuvoToUnity(in, out); }

const Convention kConventions[] = {
    {"Unity", 0, UnityPositionIn, UnityPositionOut, UnityRotationIn, UnityRotationOut},
    {"Unreal mode 0", 0, QVPositionUnrealToQuvo, QVPositionQuvoToUnreal, QVQuaternionUnrealToQuvo,
     QVQuaternionQuvoToUnreal},
    {"Unreal mode 1", 1, QVPositionUnrealToQuvo, QVPositionQuvoToUnreal, QVQuaternionUnrealToQuvo,
     QVQuaternionQuvoToUnreal},
    {"Unreal mode 2", 2, QVPositionUnrealToQuvo, QVPositionQuvoToUnreal, QVQuaternionUnrealToQuvo,
     QVQuaternionQuvoToUnreal},
};

TEST(EngineAxes, ComponentTables) {
  const float p[3] = {1, 2, 3};
  const float q[4] = {0.5f, 1, 2, 3};
  struct Case {
    const char* name;
    float position[3];   // engine (1, 2, 3) in the library
    float rotation[4];   // engine (0.5, 1, 2, 3) in the library
  } cases[] = {
      {"Unity", {-1, -3, 2}, {0.5f, 1, 3, -2}},
      {"Unreal mode 0", {-2, -1, 3}, {0.5f, 2, 1, -3}},
      {"Unreal mode 1", {1, -2, 3}, {0.5f, -1, 2, -3}},
      {"Unreal mode 2", {-2, -1, 3}, {0.5f, 2, 1, -3}},
  };
  for (int i = 0; i < 4; ++i) {
    const Convention& k = kConventions[i];
    float position[3];
    iQQuaternionData rotation;
    k.positionIn(p, position, k.mode);
    k.rotationIn(q, &rotation, k.mode);
    EXPECT_FLOAT3_NEAR(cases[i].position, position, 0.0) << k.name;
    EXPECT_ARRAY_NEAR(cases[i].rotation, ToFloats(rotation).v, 4, 0.0) << k.name;
  }
}

TEST(EngineAxes, RoundTripsAndSelfInverse) {
  std::mt19937 rng(quvo_test::kSeed);
  for (int n = 0; n < 1000; ++n) {
    const float p[3] = {quvo_test::Uniform(rng, -5, 5), quvo_test::Uniform(rng, -5, 5),
                        quvo_test::Uniform(rng, -5, 5)};
    const Floats4 q = ToFloats(quvo_test::RandomQuaternion(rng));
    for (const Convention& k : kConventions) {
      float inside[3], back[3];
      k.positionIn(p, inside, k.mode);
      k.positionOut(inside, back, k.mode);
      EXPECT_FLOAT3_NEAR(p, back, 0.0) << k.name;
      iQQuaternionData qInside;
      float qBack[4];
      k.rotationIn(q.v, &qInside, k.mode);
      k.rotationOut(ToFloats(qInside).v, qBack, k.mode);
      EXPECT_ARRAY_NEAR(q.v, qBack, 4, 0.0) << k.name;
    }
    // Each Unreal function undoes itself.
    for (int mode : {0, 1, 2}) {
      float once[3], twice[3];
      QVPositionUnrealToQuvo(p, once, mode);
      QVPositionUnrealToQuvo(once, twice, mode);
      EXPECT_FLOAT3_NEAR(p, twice, 0.0) << mode;
      QVPositionQuvoToUnreal(p, once, mode);
      QVPositionQuvoToUnreal(once, twice, mode);
      EXPECT_FLOAT3_NEAR(p, twice, 0.0) << mode;
      iQQuaternionData r1, r2;
      QVQuaternionUnrealToQuvo(q.v, &r1, mode);
      QVQuaternionUnrealToQuvo(ToFloats(r1).v, &r2, mode);
      EXPECT_ARRAY_NEAR(q.v, ToFloats(r2).v, 4, 0.0) << mode;
      float o1[4], o2[4];
      QVQuaternionQuvoToUnreal(q.v, o1, mode);
      QVQuaternionQuvoToUnreal(o1, o2, mode);
      EXPECT_ARRAY_NEAR(q.v, o2, 4, 0.0) << mode;
    }
  }
}

TEST(EngineAxes, RotationMappingMatchesPositionMapping) {
  // Turning a point in the engine and converting it gives the same as converting both
  // the point and the rotation and turning in the library: the handedness change is
  // carried by the quaternion mapping.
  std::mt19937 rng(quvo_test::kSeed + 1);
  for (int n = 0; n < quvo_test::kRandomCases; ++n) {
    const iQQuaternionData q = quvo_test::RandomQuaternion(rng);
    float v[3];
    quvo_test::RandomUnitVector(rng, v);
    for (const Convention& k : kConventions) {
      float turned[3], turnedInside[3], vInside[3], expected[3];
      QVRotateVector(turned, v, &q);
      k.positionIn(turned, expected, k.mode);
      iQQuaternionData qInside;
      k.rotationIn(ToFloats(q).v, &qInside, k.mode);
      k.positionIn(v, vInside, k.mode);
      QVRotateVector(turnedInside, vInside, &qInside);
      EXPECT_FLOAT3_NEAR(expected, turnedInside, 2e-6) << k.name;
    }
  }
}

TEST(EngineAxes, WorkedDirections) {
  const float unityUp[3] = {0, 1, 0}, libraryUp[3] = {0, 0, 1};
  const float libraryFacing[3] = {0, -1, 0};
  float out[3];
  QVPositionUnityToQuvo(unityUp, out);
  EXPECT_FLOAT3_NEAR(libraryUp, out, 0.0);
  QVPositionQuvoToUnity(libraryFacing, out);
  const float unityForward[3] = {0, 0, 1};
  EXPECT_FLOAT3_NEAR(unityForward, out, 0.0);
  // Unreal (any mode but 1) faces +x.
  const float unrealForward[3] = {1, 0, 0};
  QVPositionQuvoToUnreal(libraryFacing, out, 0);
  EXPECT_FLOAT3_NEAR(unrealForward, out, 0.0);
  // z stays up in both Unreal modes.
  for (int mode : {0, 1}) {
    QVPositionUnrealToQuvo(libraryUp, out, mode);
    EXPECT_FLOAT3_NEAR(libraryUp, out, 0.0) << mode;
  }
}

TEST(EngineAxes, UnityQuarterTurnAboutUpBecomesTurnAboutMinusZ) {
  const float unity[4] = {kC, 0, kC, 0};
  iQQuaternionData quvo;
  QVQuaternionUnityToQuvo(unity, &quvo);
  EXPECT_QUATERNION_EQ((iQQuaternionData{kC, 0, 0, -kC}), quvo, 0.0);
  // About -z: the library's x axis goes to -y.
  const float x[3] = {1, 0, 0}, minusY[3] = {0, -1, 0};
  float turned[3];
  QVRotateVector(turned, x, &quvo);
  EXPECT_FLOAT3_NEAR(minusY, turned, 1e-6);
}

}  // namespace
