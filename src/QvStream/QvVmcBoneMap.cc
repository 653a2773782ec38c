/*
 * Translates a skeleton's joint name into a humanoid bone name by searching a fixed alias table
 * from top to bottom, ignoring case. The exported C function forwards to the internal one, so both
 * give the same answer. Results point to string literals: they stay valid for the life of the
 * program and must not be freed.
 */
#include "QvStream/QvVmcBoneMap.h"

#include <strings.h>

#include "quvo/QvStream.h"

namespace {

// Several joints may share a bone: LeftArm and LeftUpperArm both give LeftUpperArm.
struct BoneAlias {
  const char* joint;
  const char* bone;
};

// Names of the BVH and Mixamo tradition on the left, the humanoid bone on the right; the
// bones' own names map to themselves.
const BoneAlias kAliases[] = {
    {"Hips", "Hips"},
    {"Spine", "Spine"},
    {"Chest", "Chest"},
    {"UpperChest", "UpperChest"},
    {"Neck", "Neck"},
    {"Head", "Head"},
    {"LeftShoulder", "LeftShoulder"},
    {"LeftArm", "LeftUpperArm"},
    {"LeftUpperArm", "LeftUpperArm"},
    {"LeftForeArm", "LeftLowerArm"},
    {"LeftLowerArm", "LeftLowerArm"},
    {"LeftHand", "LeftHand"},
    {"LeftUpLeg", "LeftUpperLeg"},
    {"LeftUpperLeg", "LeftUpperLeg"},
    {"LeftLeg", "LeftLowerLeg"},
    {"LeftLowerLeg", "LeftLowerLeg"},
    {"LeftFoot", "LeftFoot"},
    {"LeftToe", "LeftToes"},
    {"LeftToes", "LeftToes"},
    {"RightShoulder", "RightShoulder"},
    {"RightArm", "RightUpperArm"},
    {"RightUpperArm", "RightUpperArm"},
    {"RightForeArm", "RightLowerArm"},
    {"RightLowerArm", "RightLowerArm"},
    {"RightHand", "RightHand"},
    {"RightUpLeg", "RightUpperLeg"},
    {"RightUpperLeg", "RightUpperLeg"},
    {"RightLeg", "RightLowerLeg"},
    {"RightLowerLeg", "RightLowerLeg"},
    {"RightFoot", "RightFoot"},
    {"RightToe", "RightToes"},
    {"RightToes", "RightToes"},
};

}  // namespace

const char* QVDefaultVmcBone(const char* jointName) {
  if (jointName == nullptr) return nullptr;
  for (const BoneAlias& alias : kAliases) {
    // The whole name must match: "leftupleg" gives LeftUpperLeg, but a prefixed name such as
    // "mixamorig:Hips" falls through to null.
    if (strcasecmp(alias.joint, jointName) == 0) return alias.bone;
  }
  return nullptr;
}

extern "C" const char* QvSDefaultBoneName(const char* jointName) { return QVDefaultVmcBone(jointName); }
