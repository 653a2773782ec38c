// The standard humanoid, defined joint by joint through the C API.
#include "StandardSkeleton.h"

#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

// Defines a fixed humanoid from a table of joints and names the place of a sensor from a second
// table. DefineStandardSkeleton adds the joints in table order, then attaches sensors and fills
// the caller's SkeletonJoints, and ends the skeleton last. The library hands out its own joint
// indexes, so a local array maps table rows to them. Sensor numbers stand in both tables and have
// to agree.
struct JointDef {
  const char* name;
  const char* parent;  // "" for the top joint
  // Summed along z, the offsets lead from the hips at 1.0 to HeadEnd at 1.8, the value of
  // kStandardHeight, and down to the toes at 0.04.
  float offset[3];     // from the parent, units
  int sensor;          // 0: none
};

// Parents before children. The hips stand 1.0 above the floor; the library adds the base
// joint below them.
const JointDef kJoints[] = {
    {"Hips", "", {0.0f, 0.0f, 1.0f}, 6},
    {"Spine", "Hips", {0.0f, 0.0f, 0.1f}, 0},
    {"Chest", "Spine", {0.0f, 0.0f, 0.2f}, 1},
    {"Neck", "Chest", {0.0f, 0.0f, 0.2f}, 0},
    {"Head", "Neck", {0.0f, 0.0f, 0.15f}, 11},
    {"HeadEnd", "Head", {0.0f, 0.0f, 0.15f}, 0},
    {"LeftShoulder", "Chest", {0.05f, 0.0f, 0.15f}, 0},
    {"LeftArm", "LeftShoulder", {0.15f, 0.0f, 0.0f}, 3},
    {"LeftForeArm", "LeftArm", {0.28f, 0.0f, 0.0f}, 2},
    {"LeftHand", "LeftForeArm", {0.25f, 0.0f, 0.0f}, 12},
    {"RightShoulder", "Chest", {-0.05f, 0.0f, 0.15f}, 0},
    {"RightArm", "RightShoulder", {-0.15f, 0.0f, 0.0f}, 5},
    {"RightForeArm", "RightArm", {-0.28f, 0.0f, 0.0f}, 4},
    {"RightHand", "RightForeArm", {-0.25f, 0.0f, 0.0f}, 13},
    {"LeftUpLeg", "Hips", {0.1f, 0.0f, -0.05f}, 8},
    {"LeftLeg", "LeftUpLeg", {0.0f, 0.0f, -0.45f}, 7},
    {"LeftFoot", "LeftLeg", {0.0f, 0.0f, -0.42f}, 16},
    {"LeftToe", "LeftFoot", {0.0f, -0.12f, -0.04f}, 0},
    {"LeftToeEnd", "LeftToe", {0.0f, -0.06f, 0.0f}, 0},
    {"RightUpLeg", "Hips", {-0.1f, 0.0f, -0.05f}, 10},
    {"RightLeg", "RightUpLeg", {0.0f, 0.0f, -0.45f}, 9},
    {"RightFoot", "RightLeg", {0.0f, 0.0f, -0.42f}, 17},
    {"RightToe", "RightFoot", {0.0f, -0.12f, -0.04f}, 0},
    {"RightToeEnd", "RightToe", {0.0f, -0.06f, 0.0f}, 0},
};
// Taken from the table, so a new row also reaches the announced joint count and the index array.
constexpr int kJointCount = sizeof(kJoints) / sizeof(kJoints[0]);

struct Place {
  int sensor;
  const char* name;
};
// Sensor 18 has a name here but no row in kJoints, so it is not attached to a joint.
const Place kPlaces[] = {
    {6, "hips"},        {1, "chest"},        {3, "left arm"},    {2, "left forearm"},  {5, "right arm"},
    {4, "right forearm"}, {8, "left thigh"}, {7, "left shin"},   {10, "right thigh"},  {9, "right shin"},
    {11, "head"},       {12, "left hand"},   {13, "right hand"}, {16, "left foot"},    {17, "right foot"},
    {18, "position"},
};

// Compares the characters, since == on the pointers would compare addresses. The loop stops at the
// first difference or at the end of a, and the result is true only if both strings end there.
bool Named(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

bool DefineStandardSkeleton(int id, SkeletonJoints* joints) {
  // Every joint gets this same unit rotation, so the offsets alone shape the T pose.
  float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  QvCBeginSkeleton(id, kJointCount);
  int index[kJointCount];
  for (int i = 0; i < kJointCount; ++i) {
    float offset[3] = {kJoints[i].offset[0], kJoints[i].offset[1], kJoints[i].offset[2]};
    index[i] = QvCAddBoneJoint(id, kJoints[i].name, kJoints[i].parent, unit, offset);
    // Returns before *joints is touched, so a refused joint leaves the caller's struct unchanged.
    if (index[i] < 0) return false;
  }
  for (int i = 0; i < kJointCount; ++i) {
    if (kJoints[i].sensor > 0) QvCAttachControllerToJoint(id, kJoints[i].sensor, index[i]);
    const char* n = kJoints[i].name;
    const size_t at = static_cast<size_t>(index[i]);
    // Grows to whatever index the library returned. If the first one were 1, slot 0 would stay
    // with an empty name and parent -1.
    if (joints->names.size() <= at) joints->names.resize(at + 1), joints->parents.resize(at + 1, -1);
    joints->names[at] = n;
    // Searching the earlier rows is enough because parents precede children in the table. The
    // parent "" of the hips matches no name, so their entry stays -1.
    for (int p = 0; p < i; ++p) {
      if (Named(kJoints[p].name, kJoints[i].parent)) joints->parents[at] = index[p];
    }
    if (Named(n, "Hips")) joints->hips = index[i];
    if (Named(n, "LeftUpLeg")) joints->upLeg[0] = index[i];
    if (Named(n, "RightUpLeg")) joints->upLeg[1] = index[i];
    if (Named(n, "LeftFoot")) joints->foot[0] = index[i];
    if (Named(n, "RightFoot")) joints->foot[1] = index[i];
    if (Named(n, "LeftToe")) joints->toe[0] = index[i];
    if (Named(n, "RightToe")) joints->toe[1] = index[i];
    if (Named(n, "LeftToeEnd")) joints->toeEnd[0] = index[i];
    if (Named(n, "RightToeEnd")) joints->toeEnd[1] = index[i];
  }
  QvCEndSkeleton(id);
  // Counts table rows, which can be fewer than names.size() when the library's indexes leave gaps.
  joints->count = kJointCount;
  return true;
}

// The result points to a string literal: it stays valid and is not to be freed.
const char* SensorPlace(int sensorId) {
  for (const Place& p : kPlaces) {
    if (p.sensor == sensorId) return p.name;
  }
  return nullptr;
}

}  // namespace quvo::tool
