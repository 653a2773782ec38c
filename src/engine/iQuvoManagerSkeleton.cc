// iQuvoManager: skeleton definition, controllers, the dirty-flag transform update, the
// joint matrix accessors and the bind-pose floor-contact tables.
#include "engine/iQuvoManager.h"

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "engine/QvBoneNameHash.h"
#include "engine/QvJointTree.h"
#include "engine/QvSkeletonTuning.h"
#include "math/QvInverseKinematics.h"
#include "math/QvMatrix.h"
#include "math/QvSort.h"
#include "math/QvVector.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"
#include "runtime/QvText.h"

namespace {

constexpr int kMaxContactJoints = 25;
constexpr int kStackStep = 256;            // work-stack entries, and its growth step
constexpr int kMaxInfluenceWalk = 10002;   // joints marked per controller, at most
constexpr float kBaseOffsetLimit = 1e-7f;  // |offset| below this in x, y, z: at the origin
constexpr float kMaxCharacterHeight = 50.0f;  // skeleton units
constexpr float kNoClearance = -10000.0f;     // clearance of joints no controller affects
constexpr float kFloorHeight = 0.0f;
// Sensors whose child joints are the feet and the toes.
constexpr int kFootSensors[2] = {7, 9};
constexpr int kToeSensors[2] = {16, 17};
constexpr int kSecondToeSensor = 16;  // attached: floor candidates hang below the toes
// Sensors that also report a position.
constexpr int kPositionSensorA = 18;
constexpr int kPositionSensorB = 51;
constexpr int kDriveController = 3;
constexpr int kDriveBase = 6;
constexpr unsigned kSensorIdMask = 0xFFFFFFu;  // the top 8 bits of a sensor id carry no id
constexpr int kQuaternionBytes = 4 * sizeof(float);
constexpr int kPositionBytes = 3 * sizeof(float);
// Each controller's current sample (rotation, raw readings, position) has a slot in an area
// behind the controller records, 64-byte aligned: the attached controllers' current samples,
// which every acquisition writes and every solve reads, then share a few cache lines instead
// of taking two or three small allocations each.
constexpr size_t kCurrentSampleBytes = kQuaternionBytes + kQVRawReadingBytes + kPositionBytes;
constexpr size_t kCacheLine = 64;
constexpr size_t kControllerRecordBytes = kQVNumControllers * sizeof(iQControllerData);

// The current-sample slot of controller index in the block that starts at controllers.
unsigned char* CurrentSampleSlot(iQControllerData* controllers, int index) {
  const uintptr_t end = reinterpret_cast<uintptr_t>(controllers) + kControllerRecordBytes;
  const uintptr_t area = (end + kCacheLine - 1) & ~uintptr_t{kCacheLine - 1};
  return reinterpret_cast<unsigned char*>(area) + static_cast<size_t>(index) * kCurrentSampleBytes;
}
// Joint records past this would overflow the allocator's 32-bit size.
constexpr unsigned kMaxJointCount = 0xFFFFFFFFu / sizeof(iQBoneJoint);

// Scratch bytes a frame's solve takes per joint (at most 304) and for the rest (alignment,
// root offsets).
constexpr size_t kFrameScratchPerJoint = 320;
constexpr size_t kFrameScratchSlack = 256;

const float kUnitM12[12] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f};

// The work stack of the transform updates: 256 entries on the call stack, then scratch
// buffers of the memory system grown by 256 entries, so a frame's update never reaches the
// general allocator. Scratch buffers are only 4-byte aligned: the entries start at the first
// pointer-aligned address of the buffer.
class JointStack {
 public:
  JointStack() : data_(local_), raw_(nullptr), size_(0), capacity_(kStackStep) {}
  ~JointStack() { QvReleaseBuffer(raw_); }
  JointStack(const JointStack&) = delete;
  JointStack& operator=(const JointStack&) = delete;

  bool Push(iQBoneJoint* joint) {
    if (size_ == capacity_ && !Grow()) return false;
    data_[size_++] = joint;
    return true;
  }
  iQBoneJoint* Pop() { return data_[--size_]; }
  int Size() const { return size_; }

 private:
  static constexpr size_t kSlack = alignof(iQBoneJoint*) - 1;

  static size_t AlignedOffset(const void* raw) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(raw);
    return ((address + kSlack) & ~static_cast<uintptr_t>(kSlack)) - address;
  }

  bool Grow() {
    const int capacity = capacity_ + kStackStep;
    const unsigned bytes = static_cast<unsigned>(capacity * sizeof(iQBoneJoint*) + kSlack);
    const size_t used = static_cast<size_t>(size_) * sizeof(iQBoneJoint*);
    char* raw;
    if (raw_ == nullptr) {
      raw = static_cast<char*>(QvAllocateBuffer(bytes));
      if (raw == nullptr) return false;
      memcpy(raw + AlignedOffset(raw), local_, used);
    } else {
      const size_t oldOffset = reinterpret_cast<char*>(data_) - raw_;
      raw = static_cast<char*>(QvReallocateBuffer(raw_, bytes));
      if (raw == nullptr) return false;
      // The copy kept the old offset; the new block may need another one.
      if (AlignedOffset(raw) != oldOffset) memmove(raw + AlignedOffset(raw), raw + oldOffset, used);
    }
    raw_ = raw;
    data_ = reinterpret_cast<iQBoneJoint**>(raw + AlignedOffset(raw));
    capacity_ = capacity;
    return true;
  }

  iQBoneJoint* local_[kStackStep];
  iQBoneJoint** data_;
  char* raw_;  // the scratch buffer once the stack outgrew local_
  int size_;
  int capacity_;
};

// Brings joint and its dirty ancestors up to date, top-down from the nearest clean
// ancestor. depthLimit bounds the climb (a tree has no longer chain).
void UpdateDirtyChain(iQBoneJoint* joint, JointStack& stack, int depthLimit) {
  iQBoneJoint* parent = joint->parent;
  if (parent == nullptr || parent->dirty == 0) {
    // The common case (parents come before their children): a chain of one.
    QVMultiplyM12M12(joint->globalMotion, joint->localMotion, parent != nullptr ? parent->globalMotion : kUnitM12);
    joint->dirty = 0;
    return;
  }
  iQBoneJoint* p = joint;
  while (p != nullptr && p->dirty != 0 && stack.Size() < depthLimit && stack.Push(p)) p = p->parent;
  const float* parentGlobal = p != nullptr ? p->globalMotion : kUnitM12;
  while (stack.Size() > 0) {
    iQBoneJoint* j = stack.Pop();
    QVMultiplyM12M12(j->globalMotion, j->localMotion, parentGlobal);
    j->dirty = 0;
    parentGlobal = j->globalMotion;
  }
}

void ClearJointSlot(iQBoneJoint& joint) {
  memset(&joint, 0, sizeof(joint));
  joint.id = -1;
  QVSetM12Unit(joint.initialLocal);
  QVSetM12Unit(joint.initialGlobal);
  QVSetM12Unit(joint.localMotion);
  QVSetM12Unit(joint.globalMotion);
  joint.sphereRadius = -1.0f;
}

iQBoneJoint* CreateBaseJoint() {
  iQBoneJoint* base = static_cast<iQBoneJoint*>(QvMalloc(sizeof(iQBoneJoint)));
  if (base == nullptr) return nullptr;
  ClearJointSlot(*base);
  QVCopyText(base->name, sizeof(base->name), "QuvoBase");
  QVCopyText(base->parentName, sizeof(base->parentName), "NULL");
  base->driveType = kDriveBase;
  base->sphereRadius = 0.0f;
  base->contactProbability = 1.0f;
  return base;
}

float GlobalHeight(const iQBoneJoint& joint) { return joint.initialGlobal[11]; }

bool AtOrigin(const iQBoneJoint& joint) {
  const float* t = joint.initialLocal + 9;
  return fabsf(t[0]) < kBaseOffsetLimit && fabsf(t[1]) < kBaseOffsetLimit && fabsf(t[2]) < kBaseOffsetLimit;
}

// Top joint of i's tree, halving the paths it walks.
int FindTop(int* top, int i) {
  while (top[i] != i) {
    top[i] = top[top[i]];
    i = top[i];
  }
  return i;
}

// Links every filled, parentless joint to the joint its parentName names, appending it to
// that joint's children. A link that would close a loop (a joint naming itself or one of its
// descendants) is refused: the joint stays parentless, so every upward walk ends.
void LinkParents(iQuvoManager& m) {
  const int n = m.numBoneJoints;
  iQBoneJoint* joints = m.boneJoints;
  if (n == 0) return;
  // top: union-find towards the top joint of each tree; lastChild: for O(1) appends.
  int* top = static_cast<int*>(QvMalloc(static_cast<unsigned>(n) * sizeof(int)));
  iQBoneJoint** lastChild = static_cast<iQBoneJoint**>(QvMalloc(static_cast<unsigned>(n) * sizeof(iQBoneJoint*)));
  if (top == nullptr || lastChild == nullptr) {
    QV_LOG("no memory to link %d joints", n);
    QvFree(top);
    QvFree(lastChild);
    return;
  }
  for (int i = 0; i < n; ++i) {
    top[i] = i;
    lastChild[i] = nullptr;
  }
  for (int i = 0; i < n; ++i) {
    iQBoneJoint& joint = joints[i];
    if (joint.id < 0 || joint.parent != nullptr) continue;
    if (strcmp(joint.parentName, "NULL") == 0) continue;
    const int p = QVGetBoneID(joint.parentName);
    if (p < 0 || p >= n || joints[p].id < 0) continue;
    if (FindTop(top, p) == i) {
      QV_LOG("joint %s: parent %s is the joint itself or below it; left without a parent", joint.name,
             joint.parentName);
      continue;
    }
    iQBoneJoint& parent = joints[p];
    joint.parent = &parent;
    if (parent.firstChild == nullptr) {
      parent.firstChild = &joint;
    } else {
      iQBoneJoint* last = lastChild[p] != nullptr ? lastChild[p] : parent.firstChild;
      while (last->nextSibling != nullptr) last = last->nextSibling;
      last->nextSibling = &joint;
    }
    lastChild[p] = &joint;
    top[i] = p;
  }
  QvFree(top);
  QvFree(lastChild);
}

// The base: the first filled parentless joint at the origin, else a created "QuvoBase"
// above the first filled parentless joint. Free slots are never taken.
void FindOrCreateBase(iQuvoManager& m) {
  iQBoneJoint* joints = m.boneJoints;
  for (int i = 0; i < m.numBoneJoints; ++i) {
    if (joints[i].id >= 0 && joints[i].parent == nullptr && AtOrigin(joints[i])) {
      m.baseJoint = &joints[i];
      return;
    }
  }
  m.baseJoint = CreateBaseJoint();
  if (m.baseJoint == nullptr) return;
  for (int i = 0; i < m.numBoneJoints; ++i) {
    iQBoneJoint& top = joints[i];
    if (top.id >= 0 && top.parent == nullptr) {
      top.parent = m.baseJoint;
      m.baseJoint->firstChild = &top;
      QVCopyText(top.parentName, sizeof(top.parentName), "QuvoBase");
      return;
    }
  }
}

int ControllerChild(const iQuvoManager& m, int sensorId) {
  if (m.controllers == nullptr || sensorId < 1 || sensorId > m.numControllers) return -1;
  return m.controllers[sensorId - 1].childJointIndex;
}

bool ControllerAttached(const iQuvoManager& m, int sensorId) {
  if (m.controllers == nullptr || sensorId < 1 || sensorId > m.numControllers) return false;
  return m.controllers[sensorId - 1].jointIndex >= 0;
}

bool ValidJoint(const iQuvoManager& m, int joint) {
  return m.boneJoints != nullptr && joint >= 0 && joint < m.numBoneJoints;
}

// Joints below either foot take their height as radius when they have none yet.
void FillRadiiBelowFeet(iQuvoManager& m) {
  const int n = m.numBoneJoints;
  int* below = nullptr;
  for (int foot : m.footJoints) {
    if (!ValidJoint(m, foot)) continue;
    if (below == nullptr) below = static_cast<int*>(QvMalloc(static_cast<unsigned>(n) * sizeof(int)));
    if (below == nullptr) return;
    int count = 0;
    QVExploreAllDescendantIDs(m.boneJoints[foot].firstChild, below, &count, n);
    for (int k = 0; k < count; ++k) {
      iQBoneJoint& joint = m.boneJoints[below[k]];
      if (joint.sphereRadius < 0.0f) joint.sphereRadius = GlobalHeight(joint);
    }
  }
  QvFree(below);
}

// Marks each controller's joint and its ancestors up to, not including, the top joint of the
// chain, and the controller's child joint.
void MarkControllerInfluence(iQuvoManager& m) {
  for (int c = 0; c < m.numControllers; ++c) {
    const iQControllerData& controller = m.controllers[c];
    int j = controller.jointIndex;
    for (int marked = 0; ValidJoint(m, j) && marked < kMaxInfluenceWalk; ++marked) {
      iQBoneJoint& joint = m.boneJoints[j];
      if (joint.parent == nullptr) break;
      joint.controllerAffected = 1;
      j = joint.parent->id;  // -1 at a created base
    }
    if (ValidJoint(m, controller.childJointIndex)) m.boneJoints[controller.childJointIndex].controllerAffected = 1;
  }
}

// The base's reference axis (its negated y row) expressed in the root joint's bind frame.
void ComputeBaseAxis(iQuvoManager& m) {
  const float* rootGlobal = m.boneJoints[m.rootJointIndex].initialGlobal;
  float m16[16];
  float inverse16[16];
  float inverse[12];
  QVConvertM9PositionToM16(rootGlobal, rootGlobal + 9, m16);
  QVQuickInverseM16NoScale(m16, inverse16);
  QVCopyM16ToM12(inverse16, inverse);
  const float* baseGlobal = m.baseJoint->initialGlobal;
  const float v[3] = {-baseGlobal[3], -baseGlobal[4], -baseGlobal[5]};
  for (int k = 0; k < 3; ++k) m.baseAxis[k] = v[0] * inverse[k] + v[1] * inverse[3 + k] + v[2] * inverse[6 + k];
  QVNormalizeVector3(m.baseAxis);
}

void CollectFloorCandidates(iQuvoManager& m) {
  if (m.contactJoints == nullptr) {
    m.contactJoints = static_cast<iQBoneJoint**>(QvMalloc(kMaxContactJoints * sizeof(iQBoneJoint*)));
    m.maxContactJoints = m.contactJoints != nullptr ? kMaxContactJoints : 0;
  }
  m.numContactJoints = 0;
  if (m.contactJoints == nullptr) return;
  memset(m.contactJoints, 0, static_cast<size_t>(m.maxContactJoints) * sizeof(iQBoneJoint*));
  const int* references = ControllerAttached(m, kSecondToeSensor) ? m.toeJoints : m.footJoints;
  for (int r = 0; r < 2; ++r) {
    if (!ValidJoint(m, references[r])) continue;
    QVExploreAllDescendants(m.boneJoints[references[r]].firstChild, m.contactJoints, &m.numContactJoints,
                            m.maxContactJoints);
  }
}

// Scales the character's floor-contact sigmoid and the IK tolerance offered to the host to
// its height h (skeleton units; the defaults suit a character 40 units tall). The sigmoid is
// the instance's own: the exported values are only read, so no character's skeleton changes
// another's contact solve. A character with no joint above the floor gives no scale (the
// slope would be 3 / 0), nor does a non-positive qvZOffsetDef: the character then takes the
// host's unscaled qvZOffset and qvZScale, and qvIKError stays as it was.
void ScaleContactSigmoid(iQuvoManager& m, float h) {
  m.zOffset = qvZOffset;
  m.zScale = qvZScale;
  if (!(h > 0.0f)) return;
  const float scale = h / 40.0f;
  qvIKError = qvIKErrorDef * scale;
  const float offset = qvZOffsetDef * scale;
  if (!(offset > 0.0f)) return;
  m.zOffset = offset;
  m.zScale = 3.0f * qvZScaleDef / (2.0f * offset / 3.0f);
}

}  // namespace

int iQuvoManager::BeginSkeleton(int jointCount) {
  ReleaseSkeleton();
  unsigned count = jointCount > 0 ? static_cast<unsigned>(jointCount) : 0u;
  if (count > kMaxJointCount) {
    QV_LOG("%d joints cannot be held", jointCount);
    count = 0;
  }
  if (count > 0) {
    // Aligned to the cache lines the records are laid out for.
    boneJoints = static_cast<iQBoneJoint*>(QvMallocAligned(count * sizeof(iQBoneJoint), kCacheLine));
    contactProbability = static_cast<float*>(QvMalloc(count * sizeof(float)));
    contactClearance = static_cast<float*>(QvMalloc(count * sizeof(float)));
    contactOrder = static_cast<int*>(QvMalloc(count * sizeof(int)));
    if (boneJoints == nullptr || contactProbability == nullptr || contactClearance == nullptr ||
        contactOrder == nullptr) {
      QV_LOG("no memory for %u joints", count);
      ReleaseSkeleton();
      count = 0;
    }
  }
  numBoneJoints = static_cast<int>(count);
  for (int i = 0; i < numBoneJoints; ++i) {
    ClearJointSlot(boneJoints[i]);
    contactOrder[i] = i;
    contactProbability[i] = contactClearance[i] = 0.0f;
  }

  // The tables derived from the previous skeleton index joints that no longer exist.
  QvFree(flyCheckJoints);
  flyCheckJoints = nullptr;
  numContactJoints = 0;
  footJoints[0] = footJoints[1] = -1;
  toeJoints[0] = toeJoints[1] = -1;
  lastContactJoint = -1;
  plantedFeet.Clear();
  DropMotionRecording();  // its rows follow the old hierarchy
  baseAxis[0] = 0.0f;
  baseAxis[1] = -1.0f;
  baseAxis[2] = 0.0f;

  QVEmptyBoneNameHash();
  InitializeControllers();
  qvBeCreatingSkeleton = 1;
  rootJointIndex = -1;
  return 1;
}

void iQuvoManager::InitializeControllers() {
  ReleaseControllers();
  // The records, then (aligned) the current-sample area.
  const size_t bytes = kControllerRecordBytes + kCacheLine + kQVNumControllers * kCurrentSampleBytes;
  controllers = static_cast<iQControllerData*>(QvMalloc(static_cast<unsigned>(bytes)));
  if (controllers == nullptr) return;
  memset(controllers, 0, bytes);
  numControllers = kQVNumControllers;
  attachedControllers = 0;
  for (int i = 0; i < numControllers; ++i) {
    controllers[i].jointIndex = -1;
    controllers[i].childJointIndex = -1;
    controllers[i].stale = 1;
  }
}

int iQuvoManager::AddBoneJoint(const char* name, const char* parentName, const float* m9, const float* offset) {
  if (boneJoints == nullptr || qvBeCreatingSkeleton == 0) return -1;
  int slot = 0;
  while (slot < numBoneJoints && boneJoints[slot].id >= 0) ++slot;
  if (slot == numBoneJoints) return -1;

  iQBoneJoint& joint = boneJoints[slot];
  QVCopyText(joint.name, sizeof(joint.name), name);
  QVCopyText(joint.parentName, sizeof(joint.parentName), parentName != nullptr ? parentName : "NULL");
  joint.id = slot;
  joint.parent = nullptr;
  // The stored (cut) name, so that a parentName cut the same way finds it.
  QVInsertBoneNameHash(joint.name, slot);

  if (m9 != nullptr) {
    memcpy(joint.initialLocal, m9, 9 * sizeof(float));
  } else {
    QVSetM9Unit(joint.initialLocal);
  }
  for (int k = 0; k < 3; ++k) joint.initialLocal[9 + k] = offset != nullptr ? offset[k] : 0.0f;
  joint.dirty = 1;
  memcpy(joint.localMotion, joint.initialLocal, sizeof(joint.localMotion));

  joint.sphereRadius = -1.0f;
  joint.contactProbability = 0.0f;
  for (int k = 0; k < 3; ++k) joint.position[k] = joint.velocity[k] = joint.previousPosition[k] = 0.0f;
  return slot;
}

void iQuvoManager::AddJointRadius(int joint, float radius) {
  if (ValidJoint(*this, joint)) boneJoints[joint].sphereRadius = radius;
}

float iQuvoManager::GetJointSphereRadius(int joint) const {
  return ValidJoint(*this, joint) ? boneJoints[joint].sphereRadius : 0.0f;
}

bool iQuvoManager::CheckParent(int joint, int ancestor) const {
  if (!ValidJoint(*this, joint) || !ValidJoint(*this, ancestor)) return false;
  for (const iQBoneJoint* p = boneJoints[joint].parent; p != nullptr; p = p->parent) {
    if (p->id == ancestor) return true;
  }
  return false;
}

void iQuvoManager::EndSkeleton() {
  // Without controllers this instance never began a skeleton: another one is being defined.
  if (qvBeCreatingSkeleton == 0 || controllers == nullptr) return;
  const int n = numBoneJoints;

  LinkParents(*this);
  FindOrCreateBase(*this);
  // Without it (no memory) the updates below walk the tree link by link instead.
  jointOrder.Build(boneJoints, n, baseJoint);
  // A frame's buffers: the contact blend's saved pose and contact poses, the foot
  // constraints' tables and chain.
  frameScratch.Reserve(static_cast<size_t>(n) * kFrameScratchPerJoint + kFrameScratchSlack);
  contactRanking.Reserve(n);
  rootJointIndex = -1;
  for (int i = 0; i < n && baseJoint != nullptr; ++i) {
    if (boneJoints[i].parent == baseJoint) {
      rootJointIndex = i;
      break;
    }
  }
  if (rootJointIndex < 0) {
    // Nothing hangs from the base: the skeleton has no root and cannot be solved.
    QV_LOG("no joint under the base joint; the skeleton is unusable");
    qvBeCreatingSkeleton = 0;
    return;
  }
  iQBoneJoint& root = boneJoints[rootJointIndex];

  // Depth-first list: sized to the joint count, which bounds the walk.
  QvFree(depthFirstJoints);
  depthFirstJoints = static_cast<iQBoneJoint**>(QvMalloc(static_cast<unsigned>(n) * sizeof(iQBoneJoint*)));
  if (depthFirstJoints != nullptr) {
    memset(depthFirstJoints, 0, static_cast<size_t>(n) * sizeof(iQBoneJoint*));
    qvCounter = 0;
    depthFirstJoints[0] = &root;
    QVAddJointInDepthFirst(depthFirstJoints, root.firstChild, n);
  }

  CalculateAllGlobalMatrix();

  // Children are appended in array order, so a joint's firstChild is the first joint in
  // array order whose parent it is.
  for (int c = 0; c < numControllers; ++c) {
    iQControllerData& controller = controllers[c];
    const iQBoneJoint* child =
        ValidJoint(*this, controller.jointIndex) ? boneJoints[controller.jointIndex].firstChild : nullptr;
    controller.childJointIndex = child != nullptr ? child->id : -1;
  }

  ResetJointStates();

  float height = 0.0f;
  for (int i = 0; i < n; ++i) {
    iQBoneJoint& joint = boneJoints[i];
    memcpy(joint.initialGlobal, joint.globalMotion, sizeof(joint.initialGlobal));
    if (GlobalHeight(joint) > height) height = GlobalHeight(joint);  // a NaN never wins
  }
  if (height > kMaxCharacterHeight) height = kMaxCharacterHeight;

  qvBeCreatingSkeleton = 0;
  for (int i = 0; i < n; ++i) boneJoints[i].controllerAffected = 0;

  for (int f = 0; f < 2; ++f) {
    footJoints[f] = ControllerChild(*this, kFootSensors[f]);
    if (!ValidJoint(*this, footJoints[f])) continue;
    iQBoneJoint& foot = boneJoints[footJoints[f]];
    if (GlobalHeight(foot) > foot.sphereRadius) foot.sphereRadius = GlobalHeight(foot);
  }
  const bool bothFeet = ValidJoint(*this, footJoints[0]) && ValidJoint(*this, footJoints[1]);
  const float defaultRadius =
      bothFeet ? 0.25f * (boneJoints[footJoints[0]].sphereRadius + boneJoints[footJoints[1]].sphereRadius) *
                     height / 33.0f
               : height / 25.0f;
  FillRadiiBelowFeet(*this);

  for (int t = 0; t < 2; ++t) toeJoints[t] = ControllerChild(*this, kToeSensors[t]);

  MarkControllerInfluence(*this);

  for (int i = 1; i < n; ++i) {
    const iQBoneJoint& joint = boneJoints[i];
    if (&joint == baseJoint || joint.parent == nullptr) continue;
    const float dx = joint.initialGlobal[9] - joint.parent->initialGlobal[9];
    const float dy = joint.initialGlobal[10] - joint.parent->initialGlobal[10];
    joint.parent->childDistance = sqrtf(dx * dx + dy * dy);
  }

  for (int c = 0; c < numControllers; ++c) {
    const int sensorJoints[2] = {controllers[c].jointIndex, controllers[c].childJointIndex};
    for (int j : sensorJoints) {
      if (!ValidJoint(*this, j) || boneJoints[j].sphereRadius >= 0.0f) continue;
      const float z = GlobalHeight(boneJoints[j]);
      boneJoints[j].sphereRadius = z < defaultRadius ? z : defaultRadius;
    }
  }

  ComputeBaseAxis(*this);
  CollectFloorCandidates(*this);

  QvFree(flyCheckJoints);
  flyCheckJoints = static_cast<int*>(QvMalloc(3 * sizeof(int)));
  if (flyCheckJoints != nullptr) {
    flyCheckJoints[0] = 2;
    flyCheckJoints[1] = footJoints[0];
    flyCheckJoints[2] = footJoints[1];
  }

  ScaleContactSigmoid(*this, height);

  CalculateJointGlobalPosition();
  CalculateFloorContactProbability();
  QVHeapSortDescending(n, contactProbability, contactOrder, contactClearance);
  runtimeMaxContactRate = 0.9f * contactProbability[0];
}

void iQuvoManager::AttachControllerToJoint(unsigned sensorId, int joint) {
  if (!ValidJoint(*this, joint) || controllers == nullptr) return;
  const int s = static_cast<int>(sensorId & kSensorIdMask);
  if (s < 1 || s > numControllers) return;
  iQControllerData& c = controllers[s - 1];

  // The current sample starts as the unit rotation; raw readings and position hold zeros
  // until the first sample.
  unsigned char* current = CurrentSampleSlot(controllers, s - 1);
  memset(current, 0, kCurrentSampleBytes);
  c.rotation = reinterpret_cast<float*>(current);
  c.rotation[0] = 1.0f;
  c.rawReadings = current + kQuaternionBytes;
  const bool withPosition = s == kPositionSensorA || s == kPositionSensorB;
  if (withPosition) {
    c.position = reinterpret_cast<float*>(current + kQuaternionBytes + kQVRawReadingBytes);
    c.type = 6;
  } else {
    c.type = 3;
  }

  c.jointIndex = joint;
  c.childJointIndex = -1;
  attachedControllers |= uint64_t{1} << (s - 1);
  c.bufferLength = qvDefaultNumberBuffer;
  // The rings are remade for the current length, all three in one block that starts with
  // the rotations (the block's address); none without a length.
  QvFree(c.rotationHistory);
  c.rotationHistory = nullptr;
  c.rawHistory = nullptr;
  c.positionHistory = nullptr;
  const size_t length = c.bufferLength > 0 ? static_cast<size_t>(c.bufferLength) : 0;
  const size_t rings = length * (kQuaternionBytes + kQVRawReadingBytes + (withPosition ? kPositionBytes : 0));
  unsigned char* block = rings > 0 && rings <= 0xFFFFFFFFu ? static_cast<unsigned char*>(QvMalloc(static_cast<unsigned>(rings))) : nullptr;
  if (block != nullptr) {
    memset(block, 0, rings);
    c.rotationHistory = reinterpret_cast<float*>(block);
    c.rawHistory = block + length * kQuaternionBytes;
    if (withPosition) c.positionHistory = reinterpret_cast<float*>(c.rawHistory + length * kQVRawReadingBytes);
  }
  c.wrapCount = 0;
  c.currentSlot = 0;
  c.latestSlot = c.bufferLength - 1;
  c.previousSlot = 0;

  boneJoints[joint].driveType = kDriveController;
}

void iQuvoManager::CalculateAllGlobalMatrix() {
  if (jointOrder.Built()) {
    jointOrder.UpdateDirty();
  } else {
    // Without the joint order (before EndSkeleton, or no memory for it): each dirty joint
    // with its dirty ancestors.
    const int depthLimit = numBoneJoints + 1;  // every joint of the array and the base
    JointStack stack;
    if (baseJoint != nullptr && baseJoint->dirty != 0) UpdateDirtyChain(baseJoint, stack, depthLimit);
    for (int i = 0; i < numBoneJoints; ++i) {
      if (boneJoints[i].dirty != 0) UpdateDirtyChain(&boneJoints[i], stack, depthLimit);
    }
  }
  RefreshLocatorRecord();
}

void iQuvoManager::RefreshLocatorRecord() {
  if (locatorJoint == nullptr || locatorController < 0 || locatorController >= numControllers) return;
  const int j = controllers[locatorController].jointIndex;
  if (ValidJoint(*this, j)) {
    memcpy(locatorJoint->localMotion, boneJoints[j].localMotion, sizeof(locatorJoint->localMotion));
    memcpy(locatorJoint->globalMotion, boneJoints[j].globalMotion, sizeof(locatorJoint->globalMotion));
  }
}

void iQuvoManager::MoveRootJoint(const float* offset) {
  if (!ValidJoint(*this, rootJointIndex) || baseJoint == nullptr) return;
  iQBoneJoint& root = boneJoints[rootJointIndex];
  for (int k = 0; k < 3; ++k) root.localMotion[9 + k] += offset[k];
  // With the base's tree up to date, only the root's subtree moves, all of it by the offset
  // carried through the base's rotation: its translations shift and nothing else changes.
  const int first = jointOrder.PositionOf(&root);
  const int last = first >= 0 ? jointOrder.SubtreeEnd(first) : -1;
  const bool clean = first >= 0 && root.parent == baseJoint && jointOrder.CleanBelow(0);
  if (!clean) {
    MakeTransformDirty(baseJoint);
    CalculateAllGlobalMatrix();
    return;
  }
  float shift[3];
  QVTransformVectorWithM12(shift, offset, baseJoint->globalMotion);
  for (int k = first; k < last; ++k) {
    float* t = jointOrder.At(k)->globalMotion + 9;
    t[0] += shift[0];
    t[1] += shift[1];
    t[2] += shift[2];
  }
  RefreshLocatorRecord();
}

namespace {

// One joint of a bone chain update, its parent's global being parentGlobal.
void UpdateChainJoint(iQBoneJoint* j, const float* parentGlobal) {
  if (j->driveType == kDriveController) {
    // The solver has set the global rotation; only the position follows the parent.
    if (j->parent != nullptr) {
      QVTransformVertexWithM12(j->globalMotion + 9, j->initialLocal + 9, j->parent->globalMotion);
    } else {
      j->globalMotion[9] = j->globalMotion[10] = j->globalMotion[11] = 0.0f;
    }
  } else {
    QVMultiplyM12M12(j->globalMotion, j->localMotion, parentGlobal);
  }
  j->dirty = 0;
}

}  // namespace

void iQuvoManager::CalculateBoneGlobalMatrix(iQBoneJoint* joint, iQBoneJoint* stop) {
  if (joint == nullptr || joint->dirty == 0) return;
  iQBoneJoint* parent = joint->parent;
  if (parent == nullptr || parent == stop || parent->dirty == 0) {
    // The common case (the solve drives parents first): a chain of one.
    UpdateChainJoint(joint, parent != nullptr && parent != stop ? parent->globalMotion : kUnitM12);
    return;
  }
  const int depthLimit = numBoneJoints + 1;
  JointStack stack;
  iQBoneJoint* p = joint;
  while (p != nullptr && p != stop && p->dirty != 0 && stack.Size() < depthLimit && stack.Push(p)) p = p->parent;
  const float* parentGlobal = p != nullptr && p != stop ? p->globalMotion : kUnitM12;
  while (stack.Size() > 0) {
    iQBoneJoint* j = stack.Pop();
    UpdateChainJoint(j, parentGlobal);
    parentGlobal = j->globalMotion;
  }
}

void iQuvoManager::ResetJointStates() {
  auto reset = [](iQBoneJoint& joint) {
    for (int k = 0; k < 3; ++k) {
      joint.position[k] = joint.globalMotion[9 + k];
      joint.previousPosition[k] = joint.position[k];
      joint.velocity[k] = 0.0f;
    }
  };
  for (int i = 0; i < numBoneJoints; ++i) reset(boneJoints[i]);
  if (OwnsBaseJoint()) reset(*baseJoint);
  plantedFeet.Clear();
  needsReset = 0;
}

float* iQuvoManager::GetJointInitialDataInMatrix(int joint, unsigned global) {
  if (!ValidJoint(*this, joint)) return nullptr;
  return global != 0 ? boneJoints[joint].initialGlobal : boneJoints[joint].initialLocal;
}

float* iQuvoManager::GetJointMotionDataInMatrix(int joint, unsigned global) {
  if (!ValidJoint(*this, joint)) return nullptr;
  if (global != 0) return boneJoints[joint].globalMotion;
  return joint == rootJointIndex ? rootMotionMatrix : boneJoints[joint].localMotion;
}

float* iQuvoManager::GetBaseMotionDataInMatrix() { return boneJoints != nullptr ? baseMotionMatrix : nullptr; }

int iQuvoManager::SetBaseInitialMotionDataInMatrix(const float* m12) {
  if (baseJoint == nullptr || m12 == nullptr) return 0;
  memcpy(baseJoint->initialLocal, m12, sizeof(baseJoint->initialLocal));
  memcpy(baseJoint->localMotion, m12, sizeof(baseJoint->localMotion));
  memcpy(baseJoint->initialGlobal, m12, sizeof(baseJoint->initialGlobal));
  memcpy(baseJoint->globalMotion, m12, sizeof(baseJoint->globalMotion));
  return 1;
}

void iQuvoManager::MakeTransformDirty(iQBoneJoint* joint) {
  if (!jointOrder.MarkDirty(joint)) QVMakeBoneJointDirty(joint);
}

void iQuvoManager::CalculateJointGlobalPosition() {
  auto update = [](iQBoneJoint& joint) {
    for (int k = 0; k < 3; ++k) {
      joint.previousPosition[k] = joint.position[k];
      joint.position[k] = joint.globalMotion[9 + k];
    }
  };
  for (int i = 0; i < numBoneJoints; ++i) update(boneJoints[i]);
  // A base that is a joint of the array was updated above; twice would lose its previous
  // position.
  if (OwnsBaseJoint()) update(*baseJoint);
}

void iQuvoManager::CalculateFloorContactProbability() {
  if (contactProbability == nullptr || contactClearance == nullptr || contactOrder == nullptr) return;
  // The sigmoid and the tables in locals: the stores into the tables cannot change them.
  const float offset = zOffset;
  const float scale = zScale;
  const float amplitude = qvZM;
  float* const probabilities = contactProbability;
  float* const clearances = contactClearance;
  int* const order = contactOrder;
  iQBoneJoint* const joints = boneJoints;
  const int count = numBoneJoints;
  for (int i = 0; i < count; ++i) {
    iQBoneJoint& joint = joints[i];
    order[i] = i;
    float probability = 0.0f;
    float clearance = kNoClearance;
    if (joint.controllerAffected != 0) {
      clearance = joint.position[2] - joint.sphereRadius - kFloorHeight;
      probability = 1.0f - QVSigmoid(clearance, offset, scale, amplitude);
    }
    joint.contactProbability = probability;
    clearances[i] = clearance;
    probabilities[i] = probability;
  }
}
