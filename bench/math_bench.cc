// Per-call cost of the math primitives on the per-joint, per-frame paths: matrix products,
// conversions, interpolation, smoothing, inverses and Euler extraction, plus one CCD solve.
// Inputs cycle through a table of seeded random values so nothing folds to constants.
#include <benchmark/benchmark.h>
#include <math.h>

#include <random>
#include <vector>

#include "math/QvEuler.h"
#include "math/QvInverseKinematics.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvQuaternionSmoothing.h"

namespace {

// Entry i of the table is read at i & 255, so i = 256 reads entry 0 again. The unsigned counters
// may overflow without harm, because 256 divides their range evenly and the cycle continues
// unbroken. A size that is not a power of two would make the mask skip entries.
constexpr int kTable = 256;  // power of two: the index wraps with a mask

// Entry i holds the same rotation in four forms: quaternions[i], the nine floats at m9[9 * i], and
// the rotation parts of the matrices at m12[12 * i] and m16[16 * i]. Benchmarks of different forms
// therefore work on the same rotations.
struct Inputs {
  std::vector<iQQuaternionData> quaternions;
  std::vector<float> m12;  // kTable M12 matrices
  std::vector<float> m16;  // kTable rigid M16 matrices
  std::vector<float> m9;   // kTable rotation M9 matrices

  Inputs() : quaternions(kTable), m12(12 * kTable), m16(16 * kTable), m9(9 * kTable) {
    // The fixed seed gives every run of a build the same inputs, so timings can be compared
    // between runs.
    std::mt19937 rng(12345);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    for (int i = 0; i < kTable; ++i) {
      // A braced list is evaluated left to right, so the four draws keep their order. Normalizing
      // then makes the quaternion a pure rotation, which the matrices below are built from.
      iQQuaternionData q = {u(rng), u(rng), u(rng), u(rng)};
      QVNormalizeQuaternion(&q);
      quaternions[i] = q;
      QVQuaternionToM9(&q, &m9[9 * i]);
      QVQuaternionToM16(&q, &m16[16 * i]);
      for (int k = 0; k < 9; ++k) m12[12 * i + k] = m9[9 * i + k];
      // An M12 keeps its position in floats 9 to 11, after the rotation; an M16 keeps it in 12 to
      // 14. Each coordinate lies between -5 and 5. The M16 position is written after the
      // conversion, so the conversion cannot overwrite it.
      for (int k = 9; k < 12; ++k) m12[12 * i + k] = 5.0f * u(rng);
      for (int k = 12; k < 15; ++k) m16[16 * i + k] = 5.0f * u(rng);
    }
  }
};

// The table is built on the first call and shared from then on. Each benchmark calls this before
// its loop, which keeps the building out of the timing.
const Inputs& Data() {
  static const Inputs inputs;
  return inputs;
}

void BM_MultiplyM12M12(benchmark::State& state) {
  const Inputs& in = Data();
  float out[12];
  unsigned i = 0;
  for (auto _ : state) {
    // Both indices need the mask: at i = 255 the second operand wraps to entry 0, where an
    // unmasked i + 1 would start at float 3072, just past the end of m12.
    QVMultiplyM12M12(out, &in.m12[12 * (i & (kTable - 1))], &in.m12[12 * ((i + 1) & (kTable - 1))]);
    benchmark::DoNotOptimize(out);
    // Makes the compiler treat the writes to out as observed, so it cannot drop them as dead
    // stores.
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_MultiplyM12M12);

void BM_MultiplyM16M16(benchmark::State& state) {
  const Inputs& in = Data();
  float out[16];
  unsigned i = 0;
  for (auto _ : state) {
    QVMultiplyM16M16(out, &in.m16[16 * (i & (kTable - 1))], &in.m16[16 * ((i + 1) & (kTable - 1))]);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_MultiplyM16M16);

void BM_M9ToQuaternion(benchmark::State& state) {
  const Inputs& in = Data();
  iQQuaternionData q;
  unsigned i = 0;
  for (auto _ : state) {
    QVM9ToQuaternion(&in.m9[9 * (i & (kTable - 1))], &q);
    benchmark::DoNotOptimize(q);
    ++i;
  }
}
BENCHMARK(BM_M9ToQuaternion);

void BM_QuaternionToM9(benchmark::State& state) {
  const Inputs& in = Data();
  float m[9];
  unsigned i = 0;
  for (auto _ : state) {
    QVQuaternionToM9(&in.quaternions[i & (kTable - 1)], m);
    benchmark::DoNotOptimize(m);
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_QuaternionToM9);

void BM_MultiplyQuaternion(benchmark::State& state) {
  const Inputs& in = Data();
  iQQuaternionData q;
  unsigned i = 0;
  for (auto _ : state) {
    QVMultiplyQuaternion(&q, &in.quaternions[i & (kTable - 1)],
                         &in.quaternions[(i + 1) & (kTable - 1)]);
    benchmark::DoNotOptimize(q);
    ++i;
  }
}
BENCHMARK(BM_MultiplyQuaternion);

void BM_QuaternionSlerp(benchmark::State& state) {
  const Inputs& in = Data();
  iQQuaternionData q;
  unsigned i = 0;
  for (auto _ : state) {
    // Neighbouring entries are unrelated random rotations, so the angle between the two ends
    // varies widely from call to call.
    QVQuaternionSlerp(&in.quaternions[i & (kTable - 1)], &in.quaternions[(i + 1) & (kTable - 1)],
                      0.3f, &q);
    benchmark::DoNotOptimize(q);
    ++i;
  }
}
BENCHMARK(BM_QuaternionSlerp);

void BM_SmoothQuaternion(benchmark::State& state) {
  const Inputs& in = Data();
  iQQuaternionData q;
  unsigned i = 0;
  for (auto _ : state) {
    QVSmoothQuaternion(&q, &in.quaternions[i & (kTable - 1)],
                       &in.quaternions[(i + 1) & (kTable - 1)], 0.5f, 0.0f);
    benchmark::DoNotOptimize(q);
    ++i;
  }
}
BENCHMARK(BM_SmoothQuaternion);

void BM_SmoothQuaternionMatrix(benchmark::State& state) {
  const Inputs& in = Data();
  iQQuaternionData q;
  unsigned i = 0;
  for (auto _ : state) {
    // Takes the same pairs and the same two constants as BM_SmoothQuaternion, so the two times
    // compare directly.
    QVSmoothQuaternionMatrix(&q, &in.quaternions[i & (kTable - 1)],
                             &in.quaternions[(i + 1) & (kTable - 1)], 0.5f, 0.0f);
    benchmark::DoNotOptimize(q);
    ++i;
  }
}
BENCHMARK(BM_SmoothQuaternionMatrix);

void BM_QuickInverseM16NoScale(benchmark::State& state) {
  const Inputs& in = Data();
  float out[16];
  unsigned i = 0;
  for (auto _ : state) {
    // The table's M16 matrices hold only a rotation and a position, so leaving scale out is valid
    // here. BM_InverseM16 inverts the same matrices by the general routine.
    QVQuickInverseM16NoScale(&in.m16[16 * (i & (kTable - 1))], out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_QuickInverseM16NoScale);

void BM_InverseM16(benchmark::State& state) {
  const Inputs& in = Data();
  float out[16];
  unsigned i = 0;
  for (auto _ : state) {
    QVInverseM16(&in.m16[16 * (i & (kTable - 1))], out);
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    ++i;
  }
}
BENCHMARK(BM_InverseM16);

void BM_M9ToEulerAnglesXYZ(benchmark::State& state) {
  const Inputs& in = Data();
  float x, y, z;
  unsigned i = 0;
  for (auto _ : state) {
    QVM9ToEulerAnglesXYZ(&in.m9[9 * (i & (kTable - 1))], &x, &y, &z);
    // Each angle is kept separately, since an unused one could let its computation be removed.
    benchmark::DoNotOptimize(x);
    benchmark::DoNotOptimize(y);
    benchmark::DoNotOptimize(z);
    ++i;
  }
}
BENCHMARK(BM_M9ToEulerAnglesXYZ);

// A five-point chain solved towards a reachable target, system-allocator scratch buffers.
void BM_InverseKinematicsByCCD(benchmark::State& state) {
  const float start[15] = {0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0};
  // The four unit segments reach 4 from the origin and the target is about 2.69 away (the root of
  // 7.25), while the chain's end starts about 3.35 from it.
  const float target[3] = {1.5f, 2.0f, 1.0f};
  float chain[15];
  for (auto _ : state) {
    // The solver works on chain in place, so each iteration restores the straight chain; otherwise
    // later solves would start from an already solved pose. This copy of 15 floats is part of the
    // measured time.
    for (int k = 0; k < 15; ++k) chain[k] = start[k];
    benchmark::DoNotOptimize(QVInverseKinematicsByCCD(chain, 5, target, 20, 1e-3f, nullptr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_InverseKinematicsByCCD);

}  // namespace
