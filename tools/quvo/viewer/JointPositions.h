// The world position of every joint of a capture instance after its solve, for the viewer's
// live frames.
//
// The same values as QvCGetBoneJointMotionData(id, j, out, true) reports in out[4..6], read
// straight from the engine's solved matrices with one instance look-up for all joints: the C
// API call per joint takes the instance registry's lock and turns the joint's rotation into a
// quaternion that the viewer does not use, which made reading a frame cost the host thread
// more than the rest of the viewer together. Host thread only, between solves.
#ifndef QUVO_TOOLS_QUVO_VIEWER_JOINTPOSITIONS_H
#define QUVO_TOOLS_QUVO_VIEWER_JOINTPOSITIONS_H

namespace quvo::tool {

// x y z of joints 0 .. joints-1 into xyz (3 * joints floats). False, xyz untouched, when id
// names no instance or the instance has fewer joints.
bool ReadJointPositions(int id, int joints, float* xyz);

}  // namespace quvo::tool

#endif
