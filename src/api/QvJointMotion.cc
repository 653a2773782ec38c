/*
 * Resolves an instance id and joint index to a matrix and splits it into quaternion and position
 * for both callers.
 */
#include "api/QvJointMotion.h"

#include "engine/iQuvoManager.h"
#include "runtime/QvRegistry.h"

void QVReadJointMotion(unsigned id, int joint, float* quaternion, float* position, unsigned global) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return;
  const float* m12 = instance->GetJointMotionDataInMatrix(joint, global);
  if (m12 != nullptr) QVWriteMotionMatrix(m12, quaternion, position);
}
