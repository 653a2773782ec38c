#include "api/QvJointMotion.h"

#include <string.h>

#include "engine/iQuvoManager.h"
#include "math/QvQuaternionMatrix.h"
#include "runtime/QvRegistry.h"

void QVReadJointMotion(unsigned id, int joint, float* quaternion, float* position, unsigned global) {
  iQuvoManager* instance = QVGetQuvoDevice(id);
  if (instance == nullptr) return;
  const float* m12 = instance->GetJointMotionDataInMatrix(joint, global);
  if (m12 == nullptr) return;
  if (quaternion != nullptr) {
    iQQuaternionData q;
    QVM9ToQuaternion(m12, &q);
    quaternion[0] = q.w;
    quaternion[1] = q.x;
    quaternion[2] = q.y;
    quaternion[3] = q.z;
  }
  if (position != nullptr) memcpy(position, m12 + 9, 3 * sizeof(float));
}
