// In-place heap sorts that carry companion arrays with their keys, and the sigmoid used
// to turn heights into floor-contact likelihoods.
#ifndef QUVO_MATH_QVSORT_H
#define QUVO_MATH_QVSORT_H

#include <math.h>

// (d * tanh(c * (a - b)) + 1) * 0.5. Inline: the solve takes one per joint, and on the
// sigmoid's far sides, where most joints of a standing character are, it needs no tanhf.
inline float QVSigmoid(float a, float b, float c, float d) {
  // From 10 on tanhf is 1 in single precision (it becomes so at 9.011).
  constexpr float kTanhOne = 10.0f;
  const float x = c * (a - b);
  const float t = x >= kTanhOne ? 1.0f : (x <= -kTanhOne ? -1.0f : tanhf(x));
  return (d * t + 1.0f) * 0.5f;
}

// Sorts keys[n] into descending order, moving companion[n] and companion2[n] with them.
// Does nothing when n <= 1 or keys or companion2 is null; a null companion is skipped.
// Equal keys do not keep their input order.
void QVHeapSortDescending(int n, float* keys, int* companion, float* companion2);

// Sorts int keys[n] into ascending order, moving companion[n] with them when it is not
// null. Does nothing when n <= 1 or keys is null.
void QVHeapSortAscendingI(int n, int* keys, int* companion);

#endif
