// Forward kinematics of the standard humanoid: a full MakeTransformDirty + CalculateAllGlobalMatrix
// pass, reported per joint, for both kinds of base. Baseline in the same run: the bare M12
// products over the depth-first list (no dirty flags, no work stack), with the scalar 3-wide
// product the pass used before the 4-wide working copies, kept here as it was.
#include <benchmark/benchmark.h>

#include "../tests/support/StandardHumanoid.h"
#include "math/QvMatrix.h"  // QVSetM12Unit

namespace {

using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::MocapInstance;

// The scalar product of the baseline, as the pass used it: a 3x3 block in registers, every
// input read before any output is stored.
struct Block {
  float m00, m01, m02, m10, m11, m12, m20, m21, m22;
};

inline Block Load3x3(const float* m) { return {m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]}; }

inline Block Multiply(const Block& a, const Block& b) {
  return {a.m00 * b.m00 + a.m01 * b.m10 + a.m02 * b.m20, a.m00 * b.m01 + a.m01 * b.m11 + a.m02 * b.m21,
          a.m00 * b.m02 + a.m01 * b.m12 + a.m02 * b.m22, a.m10 * b.m00 + a.m11 * b.m10 + a.m12 * b.m20,
          a.m10 * b.m01 + a.m11 * b.m11 + a.m12 * b.m21, a.m10 * b.m02 + a.m11 * b.m12 + a.m12 * b.m22,
          a.m20 * b.m00 + a.m21 * b.m10 + a.m22 * b.m20, a.m20 * b.m01 + a.m21 * b.m11 + a.m22 * b.m21,
          a.m20 * b.m02 + a.m21 * b.m12 + a.m22 * b.m22};
}

// Affine product out = a * b: 3x3 part Ra * Rb, translation ta * Rb + tb.
void BaselineMultiplyM12M12(float* out, const float* a, const float* b) {
  const Block rb = Load3x3(b);
  const Block r = Multiply(Load3x3(a), rb);
  const float tx = a[9], ty = a[10], tz = a[11];
  const float t0 = tx * rb.m00 + ty * rb.m10 + tz * rb.m20 + b[9];
  const float t1 = tx * rb.m01 + ty * rb.m11 + tz * rb.m21 + b[10];
  const float t2 = tx * rb.m02 + ty * rb.m12 + tz * rb.m22 + b[11];
  out[0] = r.m00;
  out[1] = r.m01;
  out[2] = r.m02;
  out[3] = r.m10;
  out[4] = r.m11;
  out[5] = r.m12;
  out[6] = r.m20;
  out[7] = r.m21;
  out[8] = r.m22;
  out[9] = t0;
  out[10] = t1;
  out[11] = t2;
}

void SetPerJointCounters(benchmark::State& state, int joints) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * joints);
  state.counters["joints"] = joints;
  // Seconds per joint (printed with an SI prefix: "8n" is 8 ns).
  state.counters["per_joint"] =
      benchmark::Counter(joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CalculateAllGlobalMatrix(benchmark::State& state) {
  MocapInstance m;
  BuildStandardHumanoid(*m, state.range(0) != 0 ? HumanoidBase::kCreatedBase : HumanoidBase::kReferenceJoint);
  iQBoneJoint* base = m->baseJoint;
  const int joints = m->numBoneJoints;
  for (auto _ : state) {
    m->MakeTransformDirty(base);  // the base and everything below it, as the pose solve does
    m->CalculateAllGlobalMatrix();
    benchmark::DoNotOptimize(m->boneJoints[joints - 1].globalMotion[11]);
  }
  SetPerJointCounters(state, joints);
}
BENCHMARK(BM_CalculateAllGlobalMatrix)->Arg(0)->Arg(1)->ArgName("createdBase");

void BM_BareProductsBaseline(benchmark::State& state) {
  MocapInstance m;
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  iQBoneJoint** order = m->depthFirstJoints;
  const int listed = m->numBoneJoints - 1;  // the base is not listed
  iQBoneJoint* base = m->baseJoint;
  float unit[12];
  QVSetM12Unit(unit);
  for (auto _ : state) {
    BaselineMultiplyM12M12(base->globalMotion, base->localMotion, unit);
    for (int i = 0; i < listed; ++i) {
      iQBoneJoint* j = order[i];
      BaselineMultiplyM12M12(j->globalMotion, j->localMotion, j->parent->globalMotion);
    }
    benchmark::ClobberMemory();
  }
  SetPerJointCounters(state, listed + 1);
}
BENCHMARK(BM_BareProductsBaseline);

}  // namespace
