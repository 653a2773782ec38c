// Conversions between quaternions and rotation matrices (M9, M16 and the double M12).
//
// Matrices are row-major and act on row vectors (v' = v * M), so v * M9(q) is the
// rotation of v by q. No conversion normalises its input.
#ifndef QUVO_MATH_QVQUATERNIONMATRIX_H
#define QUVO_MATH_QVQUATERNIONMATRIX_H

#include "math/QvQuaternion.h"

// Rotation matrix of q into the 3x3 layout.
void QVQuaternionToM9(const iQQuaternionData* q, float* m9);

// The same 3x3 part in a 4x4 with zero translation and element 15 = 1.
void QVQuaternionToM16(const iQQuaternionData* q, float* m16);

// Double variant: q as (w, x, y, z) doubles, out as a 12-double M12 with zero translation.
void QVQuaterionToM12D(const double* q, double* m12);

// A joint that a sensor drives, in one step held in registers: its global rotation is the
// bind rotation (M9) followed by q, its global translation the offset (a point in the
// parent's frame) carried by parentGlobal, and local (M12) is global times the rigid inverse
// of parentGlobal. Bit for bit what QVQuaternionToM9, QVMultiplyM9M9, QVTransformVertexWithM12
// and QVLocalFromGlobalM12 give in turn. global and local are 12 floats each, apart from the
// inputs and from each other.
void QVDriveJointM12(float* global, float* local, const float* bindM9, const iQQuaternionData* q,
                     const float* offset, const float* parentGlobal);

// Matrix to quaternion through the trace or the largest diagonal element; not normalised.
void QVM9ToQuaternion(const float* m9, iQQuaternionData* q);

// The same on the 3x3 part of an M16.
void QVM16ToQuaternion(const float* m16, iQQuaternionData* q);

#endif
