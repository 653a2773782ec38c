#include "math/QvInverseKinematics.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvVector.h"
#include "runtime/QvMemory.h"

float qvMaxIKAngle = 0.6108647584915161f;
float qvIKErrorDef = 0.01f;
float qvIKError = 0.01f;

namespace {

// Upper bound on chain length: keeps count * 24 + 4 bytes of scratch well inside 32 bits.
constexpr int kMaxChainPoints = 1 << 24;

inline double Dot(const double* a, const double* b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// Double M12 of the turn by angle (radians) about a unit axis.
void RotationM12D(double angle, const double* axis, double* m12) {
  const double s = sin(0.5 * angle);
  const double q[4] = {cos(0.5 * angle), s * axis[0], s * axis[1], s * axis[2]};
  QVQuaterionToM12D(q, m12);
}

// p = (p - pivot) * R + pivot, in place.
void RotateAbout(double* p, const double* pivot, const double* m) {
  const double x = p[0] - pivot[0], y = p[1] - pivot[1], z = p[2] - pivot[2];
  p[0] = x * m[0] + y * m[3] + z * m[6] + pivot[0];
  p[1] = x * m[1] + y * m[4] + z * m[7] + pivot[1];
  p[2] = x * m[2] + y * m[5] + z * m[8] + pivot[2];
}

// Scratch buffers are only 4-byte aligned: over-allocate by 4 bytes and round the pointer
// up so the doubles are 8-byte aligned.
double* AlignDoubles(void* block) {
  const uintptr_t p = reinterpret_cast<uintptr_t>(block);
  return reinterpret_cast<double*>((p + 7u) & ~static_cast<uintptr_t>(7u));
}

// A single bone from point 0 to point 1, turned to point at the target.
void TurnBone(float* chain, const float* target) {
  const double bone[3] = {static_cast<double>(chain[3]) - chain[0],
                          static_cast<double>(chain[4]) - chain[1],
                          static_cast<double>(chain[5]) - chain[2]};
  double e[3] = {bone[0], bone[1], bone[2]};
  double t[3] = {static_cast<double>(target[0]) - chain[0],
                 static_cast<double>(target[1]) - chain[1],
                 static_cast<double>(target[2]) - chain[2]};
  QVNormalizeVector3D(e);
  QVNormalizeVector3D(t);
  double axis[3];
  if (!QVCrossD(axis, e, t)) return;
  QVNormalizeVector3D(axis);
  double m[12];
  RotationM12D(acos(QVClampUnit(Dot(e, t))), axis, m);
  for (int c = 0; c < 3; ++c) {
    const double v = bone[0] * m[c] + bone[1] * m[3 + c] + bone[2] * m[6 + c];
    chain[3 + c] = static_cast<float>(chain[c] + v);
  }
}

// Floats of [-1, 1] in their order as consecutive integers, and back.
int32_t OrderOf(float f) {
  int32_t bits;
  memcpy(&bits, &f, sizeof(bits));
  return bits >= 0 ? bits : -(bits & 0x7FFFFFFF);
}

float FloatOfOrder(int32_t order) {
  const int32_t bits = order >= 0 ? order : (-order) | static_cast<int32_t>(0x80000000u);
  float f;
  memcpy(&f, &bits, sizeof(f));
  return f;
}

float SearchCosineBelow(float limit) {
  if (!(acosf(-1.0f) > limit)) return -1.0f;  // no cosine turns that far (a NaN limit too)
  if (acosf(1.0f) > limit) return INFINITY;   // every cosine does
  // acosf(lo) > limit, acosf(hi) <= limit: bisect to the first float within the limit.
  int32_t lo = OrderOf(-1.0f);
  int32_t hi = OrderOf(1.0f);
  while (hi - lo > 1) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (acosf(FloatOfOrder(mid)) > limit) {
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return FloatOfOrder(hi);
}

}  // namespace

float QVCosineBelowAngleLimit(float limit) {
  thread_local float cachedLimit = NAN;
  thread_local float cachedCosine = -1.0f;
  uint32_t a, b;
  memcpy(&a, &limit, sizeof(a));
  memcpy(&b, &cachedLimit, sizeof(b));
  if (a != b) {
    cachedCosine = SearchCosineBelow(limit);
    cachedLimit = limit;
  }
  return cachedCosine;
}

int QVInverseKinematicsByCCD(float* chain, int count, const float* target, int iterations,
                             float tolerance, const float* maxAngles) {
  if (!chain || !target || count < 2) return 0;
  if (count == 2) {
    TurnBone(chain, target);
    return 1;
  }

  if (count > kMaxChainPoints) return 0;
  const unsigned n = static_cast<unsigned>(count);
  void* pointBlock = QvAllocateBuffer(n * 3u * sizeof(double) + 4u);
  float* limits = maxAngles ? static_cast<float*>(QvAllocateBuffer(n * sizeof(float))) : nullptr;
  if (!pointBlock || (maxAngles && !limits)) {
    // The scratch heap is exhausted: leave the chain as it is.
    if (pointBlock) QvReleaseBuffer(pointBlock);
    if (limits) QvReleaseBuffer(limits);
    return 0;
  }

  // Offsets from point 0 in doubles; point 0 is the origin and never moves.
  double* p = AlignDoubles(pointBlock);
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) p[3 * i + c] = static_cast<double>(chain[3 * i + c]) - chain[c];
  }
  const double goal[3] = {static_cast<double>(target[0]) - chain[0],
                          static_cast<double>(target[1]) - chain[1],
                          static_cast<double>(target[2]) - chain[2]};
  if (limits) {
    // Degrees to radians with the library's five-digit pi, in single precision.
    for (int i = 0; i < count; ++i) limits[i] = 3.14159f * maxAngles[i] / 180.0f;
  }

  const int end = count - 1;
  int pivot = count - 2;
  int result = 0;
  const double* effector = p + 3 * end;
  for (long long steps = static_cast<long long>(count) * iterations; steps > 0; --steps) {
    const double gap[3] = {goal[0] - effector[0], goal[1] - effector[1], goal[2] - effector[2]};
    if (sqrt(Dot(gap, gap)) <= tolerance) {
      result = 1;
      break;
    }
    const double* o = p + 3 * pivot;
    double e[3] = {effector[0] - o[0], effector[1] - o[1], effector[2] - o[2]};
    double t[3] = {goal[0] - o[0], goal[1] - o[1], goal[2] - o[2]};
    QVNormalizeVector3D(e);
    QVNormalizeVector3D(t);
    double axis[3];
    // Parallel directions give no axis: this pivot cannot help, go on to the next.
    if (QVCrossD(axis, e, t)) {
      double angle = acos(QVClampUnit(Dot(e, t)));
      if (limits && angle > limits[pivot]) angle = limits[pivot];
      double m[12];
      RotationM12D(angle, axis, m);
      const double origin[3] = {o[0], o[1], o[2]};
      for (int i = pivot + 1; i < count; ++i) RotateAbout(p + 3 * i, origin, m);
    }
    if (--pivot < 0) pivot = count - 2;
  }

  const float root[3] = {chain[0], chain[1], chain[2]};
  for (int i = 0; i < count; ++i) {
    for (int c = 0; c < 3; ++c) chain[3 * i + c] = static_cast<float>(root[c] + p[3 * i + c]);
  }
  if (limits) QvReleaseBuffer(limits);
  QvReleaseBuffer(pointBlock);
  return result;
}

int QVCorrectToePosition(float* points, const float* target, float tolerance, int maxIterations) {
  (void)tolerance;  // the toe tolerance is fixed at 1e-5 length units whatever is passed
  const float* pivot = points;
  float* toe = points + 3;
  float d[3] = {toe[0] - pivot[0], toe[1] - pivot[1], toe[2] - pivot[2]};
  float g[3] = {target[0] - pivot[0], target[1] - pivot[1], target[2] - pivot[2]};
  QVNormalizeVector3(d);
  QVNormalizeVector3(g);
  float axis[3];
  if (!QVCross(axis, d, g)) return 0;
  const float kTolerance = 1e-5f;

  float h = target[2] - toe[2];  // signed height error, target above toe when positive
  float err = fabsf(h);
  float step = acosf(QVClampUnit(d[0] * g[0] + d[1] * g[1] + d[2] * g[2]));
  if (step <= kTolerance) return 0;

  const float cosineLimit = QVCosineBelowAngleLimit(qvMaxIKAngle);
  int belowTarget = 1;  // 1 while the toe was last seen at or below the target height
  // The turn of the last step, kept while the step and its sign stay (step is never 0 here).
  float turned = 0.0f;
  float m[9];
  for (int i = 0; err > kTolerance && i < maxIterations;) {
    const float saved[3] = {toe[0], toe[1], toe[2]};
    const float angle = h > 0.0f ? step : -step;
    if (angle != turned) {
      iQQuaternionData q;
      QVAngleAxisToQuaternion(angle, axis, &q);
      QVQuaternionToM9(&q, m);
      turned = angle;
    }
    const float x = toe[0] - pivot[0], y = toe[1] - pivot[1], z = toe[2] - pivot[2];
    toe[0] = x * m[0] + y * m[3] + z * m[6] + pivot[0];
    toe[1] = x * m[1] + y * m[4] + z * m[7] + pivot[1];
    toe[2] = x * m[2] + y * m[5] + z * m[8] + pivot[2];

    float n[3] = {toe[0] - pivot[0], toe[1] - pivot[1], toe[2] - pivot[2]};
    QVNormalizeVector3(n);
    // The angle to the target direction beyond the limit, decided on its cosine.
    if (QVClampUnit(n[0] * g[0] + n[1] * g[1] + n[2] * g[2]) < cosineLimit) {
      // Turned too far from the target direction: undo and try half the step.
      toe[0] = saved[0];
      toe[1] = saved[1];
      toe[2] = saved[2];
      step *= 0.5f;
    } else {
      h = target[2] - toe[2];
      err = fabsf(h);
      // Halve the step whenever the toe crosses the target height.
      if (h < 0.0f && belowTarget == 1) {
        step *= 0.5f;
        belowTarget = 0;
      } else if (h >= 0.0f && belowTarget == 0) {
        step *= 0.5f;
        belowTarget = 1;
      }
    }
    ++i;
    if (step < kTolerance) break;
  }
  return 1;
}
