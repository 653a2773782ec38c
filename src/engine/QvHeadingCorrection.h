// The heading correction of an instance: one turn about the world's vertical (z) per
// controller, applied to every sample the controller takes from the devices.
//
// Inertial units hold their tilt against gravity, but their heading drifts (the magnetic
// field indoors is no reference). A heading reset, made while the wearer stands in the natural
// pose, takes each sensor's current heading as its error: in that pose every sensor joint has
// its bind rotation, so whatever turn about the vertical a sample still carries is drift. The
// correction removes exactly that turn from this sample on, and leaves tilt and roll as the
// unit reports them.
#ifndef QUVO_ENGINE_QVHEADINGCORRECTION_H
#define QUVO_ENGINE_QVHEADINGCORRECTION_H

#include "engine/QvControllerData.h"
#include "math/QvQuaternion.h"

struct QvHeadingCorrection {
  iQQuaternionData turn[kQVNumControllers];  // applied in world axes: corrected = turn (x) sample
};

// Every turn the identity.
void QVClearHeadingCorrection(QvHeadingCorrection* correction);

// sample (library axes) of controller index (sensor id - 1), corrected in place. Inline:
// every sample taken passes through it, and most controllers carry no turn.
inline void QVApplyHeadingCorrection(const QvHeadingCorrection& correction, int index, iQQuaternionData* sample) {
  if (index < 0 || index >= kQVNumControllers) return;
  const iQQuaternionData& turn = correction.turn[index];
  if (turn.w == 1.0f && turn.z == 0.0f) return;  // untouched: the sample stays bit for bit
  QVMultiplyQuaternion(sample, &turn, sample);
}

// The turn about world z that a rotation carries (its twist about z), as a unit quaternion;
// the identity for a rotation whose twist is undefined (a half turn about a level axis).
iQQuaternionData QVHeadingTwist(const iQQuaternionData& rotation);

// Takes each given controller's current (corrected) sample as the natural pose: the heading
// it still carries joins the controller's correction. current[i] is controller i's sample,
// or null for a controller that has none; the others keep their correction. undone[i]
// receives the turn added to controller i's correction (the identity where none was), for
// samples the controller already holds to be turned alike.
void QVReestimateHeading(QvHeadingCorrection* correction, const iQQuaternionData* const* current,
                         iQQuaternionData* undone);

#endif
