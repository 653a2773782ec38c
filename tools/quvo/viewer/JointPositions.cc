// The solved joints' world positions, straight from the engine.
#include "JointPositions.h"

#include <string.h>

#include "engine/iQuvoManager.h"
#include "runtime/QvRegistry.h"

namespace quvo::tool {

bool ReadJointPositions(int id, int joints, float* xyz) {
  iQuvoManager* instance = QVGetQuvoDevice(static_cast<unsigned>(id));
  if (instance == nullptr || joints < 0 || joints > instance->GetNumBoneJoints()) return false;
  for (int j = 0; j < joints; ++j) {
    const float* m12 = instance->GetJointMotionDataInMatrix(j, 1);  // rotation, then position
    if (m12 == nullptr) return false;
    memcpy(xyz + 3 * j, m12 + 9, 3 * sizeof(float));
  }
  return true;
}

}  // namespace quvo::tool
