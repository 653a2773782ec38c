#include "math/QvQuaternionSmoothing.h"

#include <math.h>

#include "math/QvMatrix.h"
#include "math/QvQuaternionMatrix.h"

namespace {

// Changes clearly beyond either end of the ramp below take its end without acosf and exp:
// a relative rotation with |w| <= 0.9996 turns by 3.24 degrees or more (the full share from
// about 2.98), one with |w| >= 0.99993 by 1.36 degrees or less (half the share up to about
// 1.49). The margins are far wider than the functions' rounding, so the weights are the
// same bit for bit.
constexpr float kFullShareCosine = 0.9996f;
constexpr float kHalfShareCosine = 0.99993f;

// Interpolation weight for a change whose relative quaternion has scalar part |w| = c.
float SmoothingWeight(float c, float smoothing, float minimumWeight) {
  double g;
  if (c <= kFullShareCosine) {
    g = 1.0;
  } else if (c >= kHalfShareCosine) {
    g = 0.5;
  } else {
    if (c > 1.0f) c = 1.0f;
    // The change as a fraction of a half turn; the five-digit pi is part of the tuning.
    const float e = 2.0f * acosf(c) / 3.14159f;
    // 60 (e^e - 1) reaches 1 near 3 degrees and 0.5 near 1.5 degrees.
    g = (exp(static_cast<double>(e)) - 1.0) * 60.0;
    if (g > 1.0) g = 1.0;
    if (g < 0.5) g = 0.5;
  }
  float weight = static_cast<float>(g * (1.0f - smoothing));
  if (minimumWeight > weight) weight = minimumWeight;
  return weight;
}

}  // namespace

void QVSmoothQuaternion(iQQuaternionData* out, const iQQuaternionData* previous,
                        const iQQuaternionData* current, float smoothing, float minimumWeight) {
  iQQuaternionData inverse = *previous;
  QVInverseQuaternion(&inverse);
  iQQuaternionData r;
  QVMultiplyQuaternion(&r, &inverse, current);
  // Of the normalised relative rotation only the scalar part counts: it alone is divided,
  // exactly as QVNormalizeQuaternion divides it.
  const float length = sqrtf(r.w * r.w + r.x * r.x + r.y * r.y + r.z * r.z);
  const float w = length < 1e-8f ? 1.0f : r.w / length;
  const float weight = SmoothingWeight(fabsf(w), smoothing, minimumWeight);
  QVQuaternionSlerp(previous, current, weight, out);
  QVNormalizeQuaternion(out);
}

void QVSmoothQuaternionMatrix(iQQuaternionData* out, const iQQuaternionData* previous,
                              const iQQuaternionData* current, float smoothing,
                              float minimumWeight) {
  float mp[16], mc[16], inverse[16], relative[16];
  QVQuaternionToM16(previous, mp);
  QVQuaternionToM16(current, mc);
  QVInverseM16(mp, inverse);
  QVMultiplyM16M16(relative, inverse, mc);
  iQQuaternionData r;
  QVM16ToQuaternion(relative, &r);
  QVNormalizeQuaternion(&r);
  float w = r.w;
  if (w > 1.0f) w = 1.0f;
  if (w < -1.0f) w = -1.0f;
  const float weight = SmoothingWeight(fabsf(w), smoothing, minimumWeight);
  QVQuaternionSlerp(previous, current, weight, out);
}
