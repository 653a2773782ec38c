#include "engine/QvJointOrder.h"

#include <stdint.h>
#include <string.h>

#include "engine/QvJointTree.h"
#include "runtime/QvMemory.h"

namespace {

size_t AlignUp(size_t n, size_t a) { return (n + a - 1) & ~(a - 1); }

}  // namespace

void QvJointOrder::Release() {
  QvFree(block_);
  block_ = nullptr;
  joints_ = nullptr;
  parent_ = end_ = position_ = nullptr;
  fresh_ = nullptr;
  globals_ = nullptr;
  array_ = nullptr;
  base_ = nullptr;
  arrayCount_ = 0;
  size_ = 0;
}

int QvJointOrder::PositionOf(const iQBoneJoint* joint) const {
  if (joint == nullptr || size_ == 0) return -1;
  if (joint == base_) return 0;
  if (joint >= array_ && joint < array_ + arrayCount_) return position_[joint - array_];
  return -1;
}

bool QvJointOrder::Build(iQBoneJoint* joints, int count, iQBoneJoint* base) {
  Release();
  if (joints == nullptr || count <= 0 || base == nullptr) return false;
  const bool separateBase = !(base >= joints && base < joints + count);
  const int size = count + (separateBase ? 1 : 0);

  const size_t n = static_cast<size_t>(size);
  const size_t working = size > kStackJoints ? n : 0;  // the pass's copies when not on the stack
  const size_t globalsAt = 0;
  const size_t jointsAt = globalsAt + working * sizeof(QvAffine4);
  const size_t parentAt = AlignUp(jointsAt + n * sizeof(iQBoneJoint*), alignof(int));
  const size_t endAt = parentAt + n * sizeof(int);
  const size_t positionAt = endAt + n * sizeof(int);
  const size_t freshAt = positionAt + static_cast<size_t>(count) * sizeof(int);
  const size_t bytes = freshAt + working + alignof(QvAffine4);
  if (bytes > 0xFFFFFFFFu) return false;
  void* block = QvMalloc(static_cast<unsigned>(bytes));
  if (block == nullptr) return false;
  const uintptr_t raw = reinterpret_cast<uintptr_t>(block);
  char* start = reinterpret_cast<char*>(AlignUp(raw, alignof(QvAffine4)));
  block_ = block;
  globals_ = working != 0 ? reinterpret_cast<QvAffine4*>(start + globalsAt) : nullptr;
  joints_ = reinterpret_cast<iQBoneJoint**>(start + jointsAt);
  parent_ = reinterpret_cast<int*>(start + parentAt);
  end_ = reinterpret_cast<int*>(start + endAt);
  position_ = reinterpret_cast<int*>(start + positionAt);
  fresh_ = working != 0 ? reinterpret_cast<unsigned char*>(start + freshAt) : nullptr;
  array_ = joints;
  arrayCount_ = count;
  base_ = base;

  // The base's tree, then every other top joint's tree in array order. A top joint has no
  // later sibling, so each walk covers exactly its tree.
  int listed = 0;
  QVExploreAllDescendants(base, joints_, &listed, size);
  for (int i = 0; i < count && listed < size; ++i) {
    if (joints[i].parent == nullptr && &joints[i] != base) QVExploreAllDescendants(&joints[i], joints_, &listed, size);
  }
  for (int i = 0; i < count; ++i) position_[i] = -1;
  bool trees = listed == size;
  for (int k = 0; k < listed && trees; ++k) {
    const iQBoneJoint* j = joints_[k];
    if (j == base) continue;
    if (!(j >= joints && j < joints + count) || position_[j - joints] >= 0) {
      trees = false;  // a joint listed twice or one outside the array
      break;
    }
    position_[j - joints] = k;
  }
  if (!trees) {
    Release();
    return false;
  }
  size_ = size;
  for (int k = 0; k < size; ++k) {
    const iQBoneJoint* p = joints_[k]->parent;
    parent_[k] = PositionOf(p);
    end_[k] = k + 1;
    if (p != nullptr && parent_[k] < 0) trees = false;  // a parent outside the trees
  }
  if (!trees) {
    Release();
    return false;
  }
  // Pre-order: a subtree ends where its last descendant's subtree ends.
  for (int k = size - 1; k > 0; --k) {
    const int p = parent_[k];
    if (p >= 0 && end_[k] > end_[p]) end_[p] = end_[k];
  }
  return true;
}

bool QvJointOrder::MarkDirty(const iQBoneJoint* joint) {
  const int k = PositionOf(joint);
  if (k < 0) return false;
  // The walk from a joint stops when it would climb back to the joint's parent: it covers
  // the rest of the parent's subtree.
  const int p = parent_[k];
  const int stop = p >= 0 ? end_[p] : end_[k];
  for (int i = k; i < stop; ++i) joints_[i]->dirty = 1;
  return true;
}

bool QvJointOrder::MarkSubtreeDirty(const iQBoneJoint* joint) {
  const int k = PositionOf(joint);
  if (k < 0) return false;
  for (int i = k; i < end_[k]; ++i) joints_[i]->dirty = 1;
  return true;
}

bool QvJointOrder::CleanBelow(int position) const {
  // Every flag is read: a scan without an early exit has no branch to mispredict.
  iQBoneJoint* const* const joints = joints_;
  const int end = end_[position];
  int dirty = 0;
  for (int k = position; k < end; ++k) dirty |= joints[k]->dirty;
  return dirty == 0;
}

void QvJointOrder::UpdateDirty() {
  if (size_ <= kStackJoints) {
    // Every entry a pass reads it has written in the same pass: nothing to clear.
    QvAffine4 globals[kStackJoints];
    unsigned char fresh[kStackJoints];
    UpdateDirty(globals, fresh);
  } else {
    UpdateDirty(globals_, fresh_);
  }
}

void QvJointOrder::UpdateDirty(QvAffine4* const globals, unsigned char* const fresh) {
  static const QvAffine4 kUnit = QVAffine4Unit();
  // The tables in locals: the stores into the joints cannot then make them reload.
  iQBoneJoint* const* const joints = joints_;
  const int* const parents = parent_;
  const int size = size_;
  for (int k = 0; k < size; ++k) {
    iQBoneJoint* j = joints[k];
    if (j->dirty == 0) {
      fresh[k] = 0;
      continue;
    }
    const int p = parents[k];
    QvAffine4 loaded;
    const QvAffine4* parentGlobal = &kUnit;
    if (p >= 0) {
      if (fresh[p] != 0) {
        parentGlobal = &globals[p];
      } else {
        loaded = QVAffine4FromM12(joints[p]->globalMotion);
        parentGlobal = &loaded;
      }
    }
    QvAffine4 global;
    QVMultiplyM12Affine4(&global, j->localMotion, *parentGlobal);
    globals[k] = global;
    QVStoreAffine4AsM12(global, j->globalMotion);
    j->dirty = 0;
    fresh[k] = 1;
  }
}
