#include "engine/QvHeadingCorrection.h"

#include <math.h>

namespace {

constexpr iQQuaternionData kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};
// Below this the twist's axis part cannot be told: the rotation is a half turn about an axis
// in the floor's plane, and no heading is defined.
constexpr double kUndefinedTwist = 1e-6;

}  // namespace

void QVClearHeadingCorrection(QvHeadingCorrection* correction) {
  for (iQQuaternionData& t : correction->turn) t = kIdentity;
}

iQQuaternionData QVHeadingTwist(const iQQuaternionData& rotation) {
  // Swing-twist decomposition about z: the twist keeps w and z of the rotation.
  const double w = rotation.w;
  const double z = rotation.z;
  const double length = sqrt(w * w + z * z);
  if (length < kUndefinedTwist) return kIdentity;
  const double sign = w < 0.0 ? -1.0 : 1.0;  // the shorter of the two equal turns
  return iQQuaternionData{static_cast<float>(sign * w / length), 0.0f, 0.0f, static_cast<float>(sign * z / length)};
}

void QVReestimateHeading(QvHeadingCorrection* correction, const iQQuaternionData* const* current,
                         iQQuaternionData* undone) {
  for (int i = 0; i < kQVNumControllers; ++i) {
    undone[i] = kIdentity;
    if (current[i] == nullptr) continue;
    iQQuaternionData undo = QVHeadingTwist(*current[i]);
    QVInverseQuaternion(&undo);
    undone[i] = undo;
    iQQuaternionData& turn = correction->turn[i];
    QVMultiplyQuaternion(&turn, &undo, &turn);
    QVNormalizeQuaternion(&turn);
  }
}
