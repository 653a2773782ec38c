// QvJointOrder: the joints of a completed skeleton in one depth-first list, for the
// forward-kinematics pass and the dirty marking.
//
// The list holds the base's tree first (the base at position 0), then every other
// parentless joint of the array (free slots included) with its tree, so that each joint of
// the array appears exactly once. Every parent comes before its children and a joint's
// subtree is the range [position, end) of the list. The pass keeps an aligned 4-wide working
// copy of each global matrix it computes, so that a child reads its parent's global from
// there instead of from the 12 floats just stored. The copies live only for one pass: for
// trees up to kStackJoints they are on the pass's stack, the same lines for every instance
// a thread updates (with many characters the instance's own copies would each be out of the
// caches again on every frame); larger trees keep a table of their own.
#ifndef QUVO_ENGINE_QVJOINTORDER_H
#define QUVO_ENGINE_QVJOINTORDER_H

#include "engine/QvBoneJoint.h"
#include "math/QvAffine4.h"

class QvJointOrder {
 public:
  QvJointOrder() = default;
  ~QvJointOrder() { Release(); }
  QvJointOrder(const QvJointOrder&) = delete;
  QvJointOrder& operator=(const QvJointOrder&) = delete;

  // Lists the trees of joints[0 .. count) and of base (a joint of the array or a separate
  // record); false (and nothing listed) without memory or when the links do not form trees.
  bool Build(iQBoneJoint* joints, int count, iQBoneJoint* base);
  void Release();
  bool Built() const { return size_ > 0; }

  // Marks the joint, its subtree and its later siblings with their subtrees dirty, as the
  // pre-order walk from the joint does. false for a joint that is not listed.
  bool MarkDirty(const iQBoneJoint* joint);
  // Marks only the joint and its subtree dirty; false for a joint that is not listed.
  bool MarkSubtreeDirty(const iQBoneJoint* joint);
  // Recomputes global = local * parentGlobal for every dirty joint, parents first, and
  // clears their flags. A dirty joint under a clean parent starts from the parent's
  // globalMotion as it is.
  void UpdateDirty();

  int Size() const { return size_; }
  int SubtreeEnd(int position) const { return end_[position]; }
  // true when no joint of the subtree at position is dirty.
  bool CleanBelow(int position) const;
  iQBoneJoint* At(int position) const { return joints_[position]; }
  // Position of a listed joint, -1 otherwise.
  int PositionOf(const iQBoneJoint* joint) const;

  // The largest tree whose working copies go on the stack (2 KB of them, beside the solve's
  // own stack area).
  static constexpr int kStackJoints = 32;

 private:
  void UpdateDirty(QvAffine4* globals, unsigned char* fresh);

  iQBoneJoint** joints_ = nullptr;  // depth-first
  int* parent_ = nullptr;           // parent's position, -1 for a top joint
  int* end_ = nullptr;              // one past the subtree's last position
  int* position_ = nullptr;         // by array index
  unsigned char* fresh_ = nullptr;  // 1: recomputed in the current pass; trees above kStackJoints
  QvAffine4* globals_ = nullptr;    // working copies, 16-byte aligned; trees above kStackJoints
  void* block_ = nullptr;           // the one allocation behind every table
  const iQBoneJoint* array_ = nullptr;
  int arrayCount_ = 0;
  const iQBoneJoint* base_ = nullptr;
  int size_ = 0;
};

#endif
