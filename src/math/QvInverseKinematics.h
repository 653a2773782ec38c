// Position-only inverse kinematics: a cyclic-coordinate-descent solver for chains of
// points (exported for hosts) and the toe correction of the foot constraints.
//
// A chain is `count` points of three floats from its root (point 0, never moved) to its
// end effector (point count - 1). Angles are radians unless stated as degrees.
#ifndef QUVO_MATH_QVINVERSEKINEMATICS_H
#define QUVO_MATH_QVINVERSEKINEMATICS_H

#include "quvo/QvExport.h"

extern "C" {
QV_API extern float qvMaxIKAngle;  // radians (35 degrees): largest turn of a corrected toe
                                   // away from its target direction
QV_API extern float qvIKErrorDef;  // base IK tolerance offered to hosts (0.01)
QV_API extern float qvIKError;     // IK tolerance offered to hosts, rescaled by every completed
                                   // skeleton; the library never reads it
}

// Bends the chain so that its end effector approaches target: count * iterations
// single-pivot steps, pivots from the joint next to the end effector down to the root and
// round again. maxAngles (count entries, degrees, may be null) limits each turn about the
// matching point. Returns 1 when the end effector was found within tolerance before a step,
// else 0. A two-point chain is turned straight at the target (length kept) and returns 1.
// A null chain or target, a count below 2 or above 2^24, or scratch buffers the heap cannot
// supply return 0 and touch nothing. C linkage, so that engine hosts can bind it by name.
extern "C" QV_API int QVInverseKinematicsByCCD(float* chain, int count, const float* target,
                                               int iterations, float tolerance,
                                               const float* maxAngles);

// points: pivot (x, y, z) then toe (x, y, z); the toe is moved on its arc about the pivot
// until its height matches target[2], staying within qvMaxIKAngle of the target direction.
// The tolerance argument is not used (1e-5 applies). Returns 1 when a correction was
// attempted, 0 when the toe and the target are in line as seen from the pivot.
int QVCorrectToePosition(float* points, const float* target, float tolerance, int maxIterations);

// The cosine bound of an angle limit: for every c in [-1, 1] (and NaN), acosf(c) > limit
// exactly when c < the returned value. It rests on acosf never increasing over [-1, 1] (true
// of the C library this is built with, float by float) and is found by bisection over the
// floats; the last limit asked is kept per thread.
float QVCosineBelowAngleLimit(float limit);

#endif
