// Walks over the first-child / next-sibling joint tree: dirty marking, pre-order
// collection, the depth-first fill of the instance's joint list, and the tree distance
// used by the pose solve.
//
// Every walk is iterative and needs no memory of its own: it steps down through firstChild,
// across through nextSibling and back up through parent, so a chain of any depth or a joint
// with any number of children cannot exhaust the call stack. The links must be consistent
// (each child's parent is the joint whose child list holds it) and acyclic, as EndSkeleton
// builds them.
#ifndef QUVO_ENGINE_QVJOINTTREE_H
#define QUVO_ENGINE_QVJOINTTREE_H

#include "engine/QvBoneJoint.h"

// Running index of the depth-first fill: entries 1 .. qvCounter of the list are filled.
extern int qvCounter;

// Marks the joint, its subtree, its later siblings and their subtrees dirty (the pre-order
// walk from the joint). Null does nothing.
void QVMakeBoneJointDirty(iQBoneJoint* joint);

// Pre-order walk from start (the joint, its firstChild subtree, then its later siblings and
// their subtrees); each visited joint is stored at out[*count] and *count increased while
// *count < max. Null start, out or count does nothing.
void QVExploreAllDescendants(iQBoneJoint* start, iQBoneJoint** out, int* count, int max);
// The same walk, storing the joints' ids.
void QVExploreAllDescendantIDs(iQBoneJoint* start, int* out, int* count, int max);

// The same walk; each joint goes to list[qvCounter + 1], then qvCounter is increased.
// capacity is the number of entries of list: nothing is written at or past it.
void QVAddJointInDepthFirst(iQBoneJoint** list, iQBoneJoint* start, int capacity);

// Edges between a and b through c, their common ancestor: 0 when a is b or one of b's
// ancestors; otherwise the steps from a up to c (or up to b, when b is above a), plus,
// when that walk reached c, the steps from b up to c. Null a or b gives 0.
float QVDistanceInTree(const iQBoneJoint* a, const iQBoneJoint* b, const iQBoneJoint* c);

#endif
