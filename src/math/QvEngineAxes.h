// Axis conventions of the Unity and Unreal engines against the library's own frame
// (right-handed, z up, reference facing -y).
//
// Every mapping is a reflection A (permute and negate axes, no scale): positions map as
// p' = A p, rotations (w, v) as (w, -A v). Quaternions are (w, x, y, z) on both sides.
//   Unity:  p (x, y, z) -> (-x, -z, y); the library's -y facing becomes Unity's +z.
//   Unreal, mode 1:     (x, y, z) -> (x, -y, z)
//   Unreal, other mode: (x, y, z) -> (-y, -x, z); the library's -y facing becomes +x.
// Each Unreal mapping is its own inverse. Input and output must be different arrays.
#ifndef QUVO_MATH_QVENGINEAXES_H
#define QUVO_MATH_QVENGINEAXES_H

#include "math/QvQuaternion.h"

void QVPositionUnityToQuvo(const float* unity, float* quvo);
void QVPositionQuvoToUnity(const float* quvo, float* unity);
void QVQuaternionUnityToQuvo(const float* unity, iQQuaternionData* quvo);
void QVQuaternionQuvoToUnity(const float* quvo, float* unity);

void QVPositionUnrealToQuvo(const float* unreal, float* quvo, int mode);
void QVPositionQuvoToUnreal(const float* quvo, float* unreal, int mode);
void QVQuaternionUnrealToQuvo(const float* unreal, iQQuaternionData* quvo, int mode);
void QVQuaternionQuvoToUnreal(const float* quvo, float* unreal, int mode);

#endif
