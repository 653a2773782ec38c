// iQBoneJoint: one joint of a capture instance's skeleton.
//
// Joints form a first-child / next-sibling tree. Matrices are M12 (3x3 rotation rows in
// elements 0-8, translation x, y, z in 9-11); global = local * parentGlobal. Lengths are in
// the host's unit; the engine frame is right-handed with z up.
#ifndef QUVO_ENGINE_QVBONEJOINT_H
#define QUVO_ENGINE_QVBONEJOINT_H

static const int kQVJointNameBytes = 64;  // 63 characters and a terminator

struct iQBoneJoint {
  // What the per-frame solve reads and writes comes first, the links and flags with the
  // bind and current local transforms that every frame starts from at the very start, and
  // the names last: a frame then touches few cache lines of the joint array, and the lines
  // its first pass brings in already hold the links the next steps follow.
  int id;                             // index in the joint array; -1 free slot or created base
  int dirty;                          // 1: globalMotion must be recomputed
  int driveType;                      // 0 plain, 3 driven by a controller, 6 base or locator
  iQBoneJoint* parent;
  iQBoneJoint* firstChild;
  iQBoneJoint* nextSibling;
  float initialLocal[12];             // bind-pose local transform
  float localMotion[12];
  float initialGlobal[12];            // bind-pose global transform
  float globalMotion[12];
  float position[3];                  // current global position
  float velocity[3];                  // per-frame change of position
  float previousPosition[3];
  float sphereRadius;                 // collision sphere; -1 = not set
  float childDistance;                // horizontal (x, y) distance to a child in the bind pose
  int controllerAffected;
  float contactProbability;
  int contactConstrained;
  int belowFloor;
  char name[kQVJointNameBytes];
  char parentName[kQVJointNameBytes]; // "NULL" when none was given
};

#endif
