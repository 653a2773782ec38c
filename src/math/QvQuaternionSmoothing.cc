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

// The share of a change whose relative quaternion has scalar part |w| = c: 1 for clear
// changes, 0.5 for small ones, and between them 60 (e^e - 1) held within [0.5, 1], with e
// the change as a fraction of a half turn. On that ramp *rampCosine and *rampAngle receive
// the cosine taken and its acosf, for an interpolation over the same arc to use again;
// elsewhere *rampCosine is 2 (no cosine).
double ShareOfChange(float c, float* rampCosine, float* rampAngle) {
  *rampCosine = 2.0f;
  *rampAngle = 0.0f;
  if (c <= kFullShareCosine) return 1.0;
  if (c >= kHalfShareCosine) return 0.5;
  if (c > 1.0f) c = 1.0f;
  const float angle = acosf(c);
  *rampCosine = c;
  *rampAngle = angle;
  // The five-digit pi is part of the tuning.
  const float e = 2.0f * angle / 3.14159f;
  // 60 (e^e - 1) reaches 1 near 3 degrees and 0.5 near 1.5 degrees.
  double g = (exp(static_cast<double>(e)) - 1.0) * 60.0;
  if (g > 1.0) g = 1.0;
  if (g < 0.5) g = 0.5;
  return g;
}

float WeightOfShare(double g, float smoothing, float minimumWeight) {
  float weight = static_cast<float>(g * (1.0f - smoothing));
  if (minimumWeight > weight) weight = minimumWeight;
  return weight;
}

}  // namespace

void QVSmoothQuaternion(iQQuaternionData* out, const iQQuaternionData* previous,
                        const iQQuaternionData* current, float smoothing, float minimumWeight) {
  const iQQuaternionData p = *previous;
  const iQQuaternionData q = *current;
  // The relative rotation inverse(previous) (x) current, in registers (this runs for every
  // sample of every sensor): the sums of QVMultiplyQuaternion in its order, with the signs
  // of the inverse's vector part folded in; negation is exact, so the bits are the same.
  const float rw = p.w * q.w + p.x * q.x + p.y * q.y + p.z * q.z;
  const float rx = p.w * q.x - p.x * q.w - p.y * q.z + p.z * q.y;
  const float ry = p.w * q.y + p.x * q.z - p.y * q.w - p.z * q.x;
  const float rz = p.w * q.z - p.x * q.y + p.y * q.x - p.z * q.w;
  // Of the normalised relative rotation only the scalar part counts: it alone is divided,
  // exactly as QVNormalizeQuaternion divides it.
  const float length = sqrtf(rw * rw + rx * rx + ry * ry + rz * rz);
  const float w = length < 1e-8f ? 1.0f : rw / length;
  float rampCosine, rampAngle;
  const float t = WeightOfShare(ShareOfChange(fabsf(w), &rampCosine, &rampAngle), smoothing, minimumWeight);

  // QVQuaternionSlerp(previous, current, t) step by step, so with its bits. Its dot product
  // is the sum rw above; the arc's angle is the ramp's wherever both took the same cosine
  // (a relative rotation of length exactly 1), so that acosf runs once.
  float d = rw;
  float bw = q.w, bx = q.x, by = q.y, bz = q.z;
  if (d < 0.0f) {
    d = -d;  // q and -q are the same rotation: take the shorter arc
    bw = -bw;
    bx = -bx;
    by = -by;
    bz = -bz;
  }
  if (d > 1.0f) d = 1.0f;
  float wa, wb;
  QVSlerpWeights(d, t, rampCosine, rampAngle, &wa, &wb);
  iQQuaternionData blended = {wa * p.w + wb * bw, wa * p.x + wb * bx, wa * p.y + wb * by, wa * p.z + wb * bz};
  QVNormalizeQuaternion(&blended);
  *out = blended;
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
  float rampCosine, rampAngle;
  const float weight = WeightOfShare(ShareOfChange(fabsf(w), &rampCosine, &rampAngle), smoothing, minimumWeight);
  QVQuaternionSlerp(previous, current, weight, out);
}
