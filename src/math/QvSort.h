// In-place heap sorts that carry companion arrays with their keys, and the sigmoid used
// to turn heights into floor-contact likelihoods.
#ifndef QUVO_MATH_QVSORT_H
#define QUVO_MATH_QVSORT_H

// (d * tanh(c * (a - b)) + 1) * 0.5
float QVSigmoid(float a, float b, float c, float d);

// Sorts keys[n] into descending order, moving companion[n] and companion2[n] with them.
// Does nothing when n <= 1 or keys or companion2 is null; a null companion is skipped.
// Equal keys do not keep their input order.
void QVHeapSortDescending(int n, float* keys, int* companion, float* companion2);

// Sorts int keys[n] into ascending order, moving companion[n] with them when it is not
// null. Does nothing when n <= 1 or keys is null.
void QVHeapSortAscendingI(int n, int* keys, int* companion);

#endif
