// Adaptive smoothing of a stream of orientations.
//
// The new orientation moves from previous towards current by the share (1 - smoothing),
// halved for small changes: below about 1.5 degrees between frames only half the share is
// taken, from about 3 degrees upward all of it. minimumWeight puts a floor under the share.
#ifndef QUVO_MATH_QVQUATERNIONSMOOTHING_H
#define QUVO_MATH_QVQUATERNIONSMOOTHING_H

#include "math/QvQuaternion.h"

// Quaternion route; the result is normalised. out may be previous or current.
void QVSmoothQuaternion(iQQuaternionData* out, const iQQuaternionData* previous,
                        const iQQuaternionData* current, float smoothing, float minimumWeight);

// The same weight found through the 4x4 matrices of both orientations; the result is the
// slerp without normalisation. out may be previous or current.
void QVSmoothQuaternionMatrix(iQQuaternionData* out, const iQQuaternionData* previous,
                              const iQQuaternionData* current, float smoothing,
                              float minimumWeight);

#endif
