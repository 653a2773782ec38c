// The default map from common joint names to the humanoid bones that VMC receivers know
// (Unity's HumanBodyBones names).
#ifndef QUVO_QVSTREAM_QVVMCBONEMAP_H
#define QUVO_QVSTREAM_QVVMCBONEMAP_H

// The bone of a joint name, case ignored; null for a name the map does not hold.
const char* QVDefaultVmcBone(const char* jointName);

#endif
