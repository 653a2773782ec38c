/*
 * Components are permuted and negated straight from input to output without temporaries, so
 * converting in place could read values already overwritten. Positions and quaternion vector parts
 * take opposite signs because a reflection reverses the sense of a turn as well as moving its
 * axis.
 */
#include "math/QvEngineAxes.h"

void QVPositionUnityToQuvo(const float* unity, float* quvo) {
  quvo[0] = -unity[0];
  quvo[1] = -unity[2];
  quvo[2] = unity[1];
}

void QVPositionQuvoToUnity(const float* quvo, float* unity) {
  unity[0] = -quvo[0];
  unity[1] = quvo[2];
  unity[2] = -quvo[1];
}

void QVQuaternionUnityToQuvo(const float* unity, iQQuaternionData* quvo) {
  quvo->w = unity[0];
  quvo->x = unity[1];
  quvo->y = unity[3];
  quvo->z = -unity[2];
}

void QVQuaternionQuvoToUnity(const float* quvo, float* unity) {
  unity[0] = quvo[0];
  unity[1] = quvo[1];
  unity[2] = -quvo[3];
  unity[3] = quvo[2];
}

void QVPositionUnrealToQuvo(const float* unreal, float* quvo, int mode) {
  // Only 1 selects this mapping; 0 and other values take the else branch: (1, 2, 3) becomes (1,
  // -2, 3) here and (-2, -1, 3) there.
  if (mode == 1) {
    quvo[0] = unreal[0];
    quvo[1] = -unreal[1];
    quvo[2] = unreal[2];
  } else {
    quvo[0] = -unreal[1];
    quvo[1] = -unreal[0];
    quvo[2] = unreal[2];
  }
}

void QVPositionQuvoToUnreal(const float* quvo, float* unreal, int mode) {
  QVPositionUnrealToQuvo(quvo, unreal, mode);
}

void QVQuaternionUnrealToQuvo(const float* unreal, iQQuaternionData* quvo, int mode) {
  if (mode == 1) {
    quvo->w = unreal[0];
    quvo->x = -unreal[1];
    quvo->y = unreal[2];
    quvo->z = -unreal[3];
  } else {
    quvo->w = unreal[0];
    quvo->x = unreal[2];
    quvo->y = unreal[1];
    quvo->z = -unreal[3];
  }
}

void QVQuaternionQuvoToUnreal(const float* quvo, float* unreal, int mode) {
  if (mode == 1) {
    unreal[0] = quvo[0];
    unreal[1] = -quvo[1];
    unreal[2] = quvo[2];
    unreal[3] = -quvo[3];
  } else {
    unreal[0] = quvo[0];
    unreal[1] = quvo[2];
    unreal[2] = quvo[1];
    unreal[3] = -quvo[3];
  }
}
