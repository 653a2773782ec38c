// The standard humanoid that the demo, playback and recording define on their capture
// instance through the C API: 24 joints, 1.8 units tall, z up, facing -y (its left is +x),
// in a T pose with unit rotations. It has the proportions of the procedural walk
// (sim/motion), so the solve of a simulated suit can be compared with its source.
//
// Standard sensor layout: 6 hips, 1 chest, 3/2 left arm/forearm, 5/4 right arm/forearm,
// 8/7 left thigh/shin, 10/9 right thigh/shin, 11 head, 12/13 hands, 16/17 feet.
#ifndef QUVO_TOOLS_QUVO_STANDARDSKELETON_H
#define QUVO_TOOLS_QUVO_STANDARDSKELETON_H

#include <string>
#include <vector>

namespace quvo::tool {

struct SkeletonJoints {
  int hips = -1;
  int upLeg[2] = {-1, -1};    // left, right
  int foot[2] = {-1, -1};
  int toe[2] = {-1, -1};
  int toeEnd[2] = {-1, -1};
  int count = 0;  // joints defined
  std::vector<std::string> names;  // by the library's joint index
  std::vector<int> parents;        // by the library's joint index, -1 for the top joint
};

// Units from the floor to the top of the head in the bind pose.
inline constexpr double kStandardHeight = 1.8;

// Defines the skeleton and attaches the standard sensors; false when the library refused a
// joint.
bool DefineStandardSkeleton(int id, SkeletonJoints* joints);

// What a sensor of the standard layout is worn on ("left thigh"); null outside it.
const char* SensorPlace(int sensorId);

}  // namespace quvo::tool

#endif
