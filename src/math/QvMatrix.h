// Construction, copying, products, transforms and inverses of the three matrix layouts.
//
// All matrices are row-major floats acting on row vectors (v' = v * M), so A * B applies A
// first and then B; a joint's global transform is local * parentGlobal.
//   M9  - 3x3 rotation (row r is the image of axis r).
//   M12 - 4 rows x 3 columns: the 3x3 part in elements 0-8, translation x, y, z in 9-11.
//   M16 - 4x4: 3x3 part in 0-2, 4-6, 8-10, translation in 12-14, elements 3, 7, 11 = 0, 15 = 1.
#ifndef QUVO_MATH_QVMATRIX_H
#define QUVO_MATH_QVMATRIX_H

void QVSetM9Unit(float* m9);
void QVSetM12Unit(float* m12);
void QVSetM16Unit(float* m16);

void QVCopyM12ToM16(const float* m12, float* m16);
void QVCopyM16ToM12(const float* m16, float* m12);

// Unit M16 with the 3x3 part of m9 and the translation from position (3 floats).
void QVConvertM9PositionToM16(const float* m9, const float* position, float* m16);

// Transpose; in and out must be different arrays.
void QVTransposeM9(const float* in, float* out);

// Products: out = a * b. out may be a or b.
void QVMultiplyM9M9(float* out, const float* a, const float* b);
// Affine product: 3x3 part Ra * Rb, translation ta * Rb + tb.
void QVMultiplyM12M12(float* out, const float* a, const float* b);
// The same affine product; out's fourth column is forced to (0, 0, 0, 1).
void QVMultiplyM16M16(float* out, const float* a, const float* b);

// out = in * R (direction, no translation); out may be in.
void QVTransformVectorWithM12(float* out, const float* in, const float* m12);
// out = in * R + t (point); out may be in.
void QVTransformVertexWithM12(float* out, const float* in, const float* m12);

// Inverse of a rigid transform (orthonormal 3x3 part): transposed rotation and -t * R^T.
void QVQuickInverseM16NoScale(const float* in, float* out);
// General 4x4 inverse through LU decomposition; a singular input gives a finite but
// meaningless result. out may be in.
void QVInverseM16(const float* in, float* out);

// local (M12) such that local * parentGlobal = global, for rigid transforms: global times
// the rigid inverse of parentGlobal, computed on the 3x4 layout exactly as the M16 route
// (QVQuickInverseM16NoScale, QVMultiplyM16M16) computes it. local may be global. A null
// parentGlobal counts as the unit: local is global.
void QVLocalFromGlobalM12(float* local, const float* global, const float* parentGlobal);

#endif
