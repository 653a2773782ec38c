// One frame's pose as VMC sends it, from the library's global joint motion.
//
// Input per mapped joint: its global rotation and position and its bind-pose global
// rotation, in the library's frame (right-handed, z up, quaternions w, x, y, z). Output: the
// root's and every bone's local position and rotation in Unity's axes (left-handed, y up;
// position (x, y, z) -> (-x, z, -y), rotation (w, x, y, z) -> (w, x, -z, y)), relative to the
// nearest mapped ancestor, the topmost bones relative to the root. A receiver that chains
// them from a T pose with unit rest rotations (parent * local, as Unity and three.js do)
// gets every bone's global rotation times the inverse of its bind-pose global rotation.
#ifndef QUVO_QVSTREAM_QVVMCPOSE_H
#define QUVO_QVSTREAM_QVVMCPOSE_H

struct QvVmcTransform {
  float position[3];  // x, y, z
  float rotation[4];  // w, x, y, z
};

struct QvVmcJointInput {
  float rotation[4];      // global, library frame, w first
  float position[3];      // global, library frame
  float bindRotation[4];  // bind-pose global, library frame
};

// root: the character's base in Unity's axes (as QvCGetUnityBaseMotionData reports it).
// parents[i]: index of bone i's mapped parent among the bones, -1 for the root. world:
// scratch of count entries. out: count local transforms.
void QVComputeVmcPose(const QvVmcTransform& root, const QvVmcJointInput* joints, const int* parents, int count,
                      QvVmcTransform* world, QvVmcTransform* out);

#endif
