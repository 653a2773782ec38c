// Euler angles in degrees <-> M9 rotation matrices, in the orders XYZ, ZXY and YXZ.
//
// Angles are always passed and returned as (x angle, y angle, z angle). The order in a
// name is the product order of the elementary rotations in row-vector form, so XYZ turns a
// row vector about x first, then y, then z (fixed axes):
//   Mx(a) rows (1, 0, 0), (0, cos a, sin a), (0, -sin a, cos a)
//   My(a) rows (cos a, 0, -sin a), (0, 1, 0), (sin a, 0, cos a)
//   Mz(a) rows (cos a, sin a, 0), (-sin a, cos a, 0), (0, 0, 1)
// At a middle angle of +-90 degrees the extractors put the whole turn into one outer angle
// and return 0 for the other. Null output pointers of the extractors are skipped.
#ifndef QUVO_MATH_QVEULER_H
#define QUVO_MATH_QVEULER_H

void QVEulerAnglesXYZToM9(float x, float y, float z, float* m9);  // Mx * My * Mz
void QVEulerAnglesZXYToM9(float x, float y, float z, float* m9);  // Mz * Mx * My
void QVEulerAnglesYXZToM9(float x, float y, float z, float* m9);  // My * Mx * Mz

void QVM9ToEulerAnglesXYZ(const float* m9, float* x, float* y, float* z);
void QVM9ToEulerAnglesZXY(const float* m9, float* x, float* y, float* z);
void QVM9ToEulerAnglesYXZ(const float* m9, float* x, float* y, float* z);

#endif
