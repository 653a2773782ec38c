// LU decomposition (Crout, implicit partial pivoting) and back-substitution on small
// row-major float matrices; the general 4x4 inverse is built on them.
#ifndef QUVO_MATH_QVLU_H
#define QUVO_MATH_QVLU_H

// Decomposes the n x n matrix a in place; index receives the row permutation (n ints) and
// parity +1 or -1 for an even or odd number of row swaps. A zero pivot is replaced by
// 1e-7, so a singular matrix is not reported. n is 1 to 16 (the row scales live on the
// stack); any other n leaves every argument untouched.
void QVLUdcmp(float* a, int* index, float* parity, int n);

// Solves a x = b in place in b (n floats) with the output of QVLUdcmp.
void QVLUbksb(const float* a, const int* index, float* b, int n);

#endif
