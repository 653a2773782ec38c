// iQBoneJoint: one joint of a capture instance's skeleton.
//
// Joints form a first-child / next-sibling tree. Matrices are M12 (3x3 rotation rows in
// elements 0-8, translation x, y, z in 9-11); global = local * parentGlobal. Lengths are in
// the host's unit; the engine frame is right-handed with z up.
#ifndef QUVO_ENGINE_QVBONEJOINT_H
#define QUVO_ENGINE_QVBONEJOINT_H

#include <stddef.h>

static const int kQVJointNameBytes = 64;  // 63 characters and a terminator

struct iQBoneJoint {
  // What every frame reads and writes of every joint comes first, within the first 256
  // bytes: with the joint array 64-byte aligned and the record a whole number of cache
  // lines, a frame touches four lines of most joints. The bind-pose global, which a frame
  // reads only for the joints a sensor drives, follows (into the fifth line); the names,
  // which no frame reads, come last.
  int id;                             // index in the joint array; -1 free slot or created base
  int dirty;                          // 1: globalMotion must be recomputed
  int driveType;                      // 0 plain, 3 driven by a controller, 6 base or locator
  int controllerAffected;
  iQBoneJoint* parent;
  iQBoneJoint* firstChild;
  iQBoneJoint* nextSibling;
  float initialLocal[12];             // bind-pose local transform
  float localMotion[12];
  float globalMotion[12];
  float position[3];                  // current global position
  float velocity[3];                  // per-frame change of position
  float previousPosition[3];
  float sphereRadius;                 // collision sphere; -1 = not set
  float childDistance;                // horizontal (x, y) distance to a child in the bind pose
  float contactProbability;
  int contactConstrained;
  int belowFloor;
  float initialGlobal[12];            // bind-pose global transform
  char name[kQVJointNameBytes];
  char parentName[kQVJointNameBytes]; // "NULL" when none was given
  char spare[32];                     // rounds the record up to whole cache lines
};

static_assert(offsetof(iQBoneJoint, initialGlobal) <= 256, "a frame's part of the joint in four cache lines");
static_assert(sizeof(iQBoneJoint) % 64 == 0, "joint records of whole cache lines");

#endif
