#include "engine/QvJointTree.h"

int qvCounter = 0;

namespace {

// Pre-order from start over start's subtree and its later siblings' subtrees. visit
// returns false to end the walk early.
template <typename Visit>
void WalkPreOrder(iQBoneJoint* start, Visit visit) {
  if (start == nullptr) return;
  const iQBoneJoint* const top = start->parent;  // the walk never climbs to or above it
  iQBoneJoint* joint = start;
  while (joint != nullptr) {
    if (!visit(joint)) return;
    if (joint->firstChild != nullptr) {
      joint = joint->firstChild;
      continue;
    }
    // Leaf: the next joint is the nearest later sibling of it or of one of its ancestors
    // below top.
    while (joint != nullptr && joint->nextSibling == nullptr) {
      joint = joint->parent;
      if (joint == top) joint = nullptr;
    }
    if (joint != nullptr) joint = joint->nextSibling;
  }
}

}  // namespace

void QVMakeBoneJointDirty(iQBoneJoint* joint) {
  WalkPreOrder(joint, [](iQBoneJoint* j) {
    j->dirty = 1;
    return true;
  });
}

void QVExploreAllDescendants(iQBoneJoint* start, iQBoneJoint** out, int* count, int max) {
  if (out == nullptr || count == nullptr) return;
  // Once out is full nothing more can be stored, so the walk ends there.
  WalkPreOrder(start, [&](iQBoneJoint* j) {
    if (*count >= max) return false;
    out[(*count)++] = j;
    return true;
  });
}

void QVExploreAllDescendantIDs(iQBoneJoint* start, int* out, int* count, int max) {
  if (out == nullptr || count == nullptr) return;
  WalkPreOrder(start, [&](iQBoneJoint* j) {
    if (*count >= max) return false;
    out[(*count)++] = j->id;
    return true;
  });
}

void QVAddJointInDepthFirst(iQBoneJoint** list, iQBoneJoint* start, int capacity) {
  if (list == nullptr) return;
  WalkPreOrder(start, [&](iQBoneJoint* j) {
    if (qvCounter + 1 >= capacity) return false;
    list[qvCounter + 1] = j;
    ++qvCounter;
    return true;
  });
}

float QVDistanceInTree(const iQBoneJoint* a, const iQBoneJoint* b, const iQBoneJoint* c) {
  if (a == nullptr || b == nullptr) return 0.0f;
  for (const iQBoneJoint* p = b->parent; p != nullptr; p = p->parent) {
    if (p == a) return 0.0f;
  }
  int steps = 0;
  const iQBoneJoint* j = a;
  while (j != c && j != b && j->parent != nullptr) {
    j = j->parent;
    ++steps;
  }
  if (j == c) {
    for (const iQBoneJoint* k = b; k != c && k->parent != nullptr; k = k->parent) ++steps;
  }
  return static_cast<float>(steps);
}
