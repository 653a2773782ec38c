// Forward kinematics of the standard humanoid: a full CalculateAllGlobalMatrix pass with every
// joint dirty, reported per joint, for both kinds of base. Baseline in the same run: the bare
// M12 products over the depth-first list (no dirty flags, no work stack).
#include <benchmark/benchmark.h>

#include "../tests/support/StandardHumanoid.h"
#include "math/QvMatrix.h"

namespace {

using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::MocapInstance;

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
    QVMultiplyM12M12(base->globalMotion, base->localMotion, unit);
    for (int i = 0; i < listed; ++i) {
      iQBoneJoint* j = order[i];
      QVMultiplyM12M12(j->globalMotion, j->localMotion, j->parent->globalMotion);
    }
    benchmark::ClobberMemory();
  }
  SetPerJointCounters(state, listed + 1);
}
BENCHMARK(BM_BareProductsBaseline);

}  // namespace
