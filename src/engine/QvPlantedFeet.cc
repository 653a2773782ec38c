// Planted feet: contact hysteresis, kept orientations and the ankle of the second foot.
#include "engine/QvPlantedFeet.h"

#include <math.h>
#include <string.h>

#include "engine/QvContactTuning.h"
#include "engine/iQuvoManager.h"
#include "math/QvMatrix.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvVector.h"

namespace {

constexpr int kMaxFootDepth = 8;       // joints between a foot and a contact joint below it
constexpr float kReachMargin = 1e-4f;  // share of the leg kept off full stretch and full fold
constexpr float kStraightSine = 1e-4f; // sine of the knee angle below which the leg is straight
constexpr float kFlatShare = 0.3f;     // of the foot-toe distance on the floor, for a heading
constexpr float kNoiseBands = 8.0f;  // the band: this many times a held sensor's usual step
constexpr float kSamePlace = 1e-6f;    // share of the contact offset: the ankle is where it should be

bool ValidJoint(const iQuvoManager& m, int joint) {
  return m.boneJoints != nullptr && joint >= 0 && joint < m.numBoneJoints;
}

bool InArray(const iQuvoManager& m, const iQBoneJoint* joint) {
  return joint != nullptr && joint >= m.boneJoints && joint < m.boneJoints + m.numBoneJoints;
}

void Sub3(float* out, const float* a, const float* b) {
  for (int k = 0; k < 3; ++k) out[k] = a[k] - b[k];
}

float Length3(const float* v) { return sqrtf(QVDot3(v, v)); }

void Cross3(float* out, const float* a, const float* b) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The joint's subtree brought up to date after its local motion changed: every global of the
// subtree's range in the joint order from its parent's, parents first, as the forward pass
// computes them (the rest of the tree is left as it is, without a walk over all of it).
void UpdateSubtree(iQuvoManager& m, iQBoneJoint* joint) {
  const int first = m.jointOrder.PositionOf(joint);
  if (first < 0 || joint->parent == nullptr) {
    if (!m.jointOrder.MarkSubtreeDirty(joint)) m.MakeTransformDirty(m.baseJoint);
    m.CalculateAllGlobalMatrix();
    return;
  }
  const int end = m.jointOrder.SubtreeEnd(first);
  for (int k = first; k < end; ++k) {
    iQBoneJoint* j = m.jointOrder.At(k);
    QVMultiplyM12M12(j->globalMotion, j->localMotion, j->parent->globalMotion);
  }
  m.RefreshLocatorRecord();
}

// The joint's global from its parent's and its own local transform, as the forward pass
// computes it (the whole pass where there is no joint order).
void FollowParent(iQuvoManager& m, iQBoneJoint* joint) {
  if (m.jointOrder.Built() && joint->parent != nullptr) {
    QVMultiplyM12M12(joint->globalMotion, joint->localMotion, joint->parent->globalMotion);
  } else {
    UpdateSubtree(m, joint);
  }
}

// The joint's global rotation replaced (its position stays); its local transform follows. The
// globals below it are left for the caller to update.
void SetGlobalRotation(iQBoneJoint* joint, const float* m9) {
  memcpy(joint->globalMotion, m9, 9 * sizeof(float));
  QVLocalFromGlobalM12(joint->localMotion, joint->globalMotion,
                       joint->parent != nullptr ? joint->parent->globalMotion : nullptr);
}

// Turns the joint about its own position by angle about a world axis (unit).
void TurnGlobal(iQBoneJoint* joint, float angle, const float* axis) {
  iQQuaternionData turn;
  QVAngleAxisToQuaternion(angle, axis, &turn);
  float r[9], rotation[9];
  QVQuaternionToM9(&turn, r);
  QVMultiplyM9M9(rotation, joint->globalMotion, r);
  SetGlobalRotation(joint, rotation);
}

// Turns the joint about its own position so that the direction towards `before` becomes the
// direction towards `after`; false when the two are parallel and nothing was turned.
bool TurnTowards(iQBoneJoint* joint, const float* before, const float* after) {
  const float* pivot = joint->globalMotion + 9;
  float u[3], v[3], axis[3];
  Sub3(u, before, pivot);
  Sub3(v, after, pivot);
  QVNormalizeVector3(u);
  QVNormalizeVector3(v);
  Cross3(axis, u, v);
  const float sine = Length3(axis);
  if (!(sine > 0.0f)) return false;
  for (float& a : axis) a /= sine;
  TurnGlobal(joint, atan2f(sine, QVDot3(u, v)), axis);
  return true;
}

// The rotation that takes a to b, as a quaternion.
iQQuaternionData TurnBetween(const iQQuaternionData& a, const iQQuaternionData& b) {
  iQQuaternionData inverse = a, d;
  QVInverseQuaternion(&inverse);
  QVMultiplyQuaternion(&d, &inverse, &b);
  return d;
}

// Radians of a turn given as a quaternion (an arc cosine of the rotation's trace would lose
// the small angles the band compares).
float AngleOf(const iQQuaternionData& d) {
  return 2.0f * atan2f(sqrtf(d.x * d.x + d.y * d.y + d.z * d.z), fabsf(d.w));
}

// Radians between two rotations: none between the same one (the turn's vector part is then
// exactly 0), without the arc tangent.
float AngleBetween(const iQQuaternionData& a, const iQQuaternionData& b) {
  if (a.w == b.w && a.x == b.x && a.y == b.y && a.z == b.z) return 0.0f;
  return AngleOf(TurnBetween(a, b));
}

// true when the turn d is surely no more than limit radians, told without the arc tangent:
// its angle 2 atan(s / c) is at most 2 s / c, and the margin covers the roundings of both
// sides. false leaves it to AngleOf.
bool SurelyWithin(const iQQuaternionData& d, float limit) {
  constexpr float kMargin = 0.9999f;
  const float s = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
  return 2.0f * s <= limit * fabsf(d.w) * kMargin;
}

// The heading of the direction on the floor from a to b (radians about the vertical); none
// while that direction stands too steep to give one.
bool HeadingBetween(const float* a, const float* b, float* heading) {
  float d[3];
  Sub3(d, b, a);
  const float flat = hypotf(d[0], d[1]);
  if (!(flat > kFlatShare * Length3(d))) return false;
  *heading = atan2f(d[1], d[0]);
  return true;
}

// The foot standing flat on the floor, turned to where its sensor heads: its rotation in the
// natural pose (the wearer stands flat-footed there) turned about the vertical so that the
// direction from the foot to its first child has the sensed heading. The sensed rotation
// itself when either heading cannot be taken.
void FlatRotation(const iQBoneJoint& foot, float* rotation) {
  memcpy(rotation, foot.globalMotion, 9 * sizeof(float));
  const iQBoneJoint* toe = foot.firstChild;
  float sensed, natural;
  if (toe == nullptr || !HeadingBetween(foot.globalMotion + 9, toe->globalMotion + 9, &sensed) ||
      !HeadingBetween(foot.initialGlobal + 9, toe->initialGlobal + 9, &natural)) {
    return;
  }
  // A turn about the vertical, in world axes: the rotation's rows times Rz.
  const float up[3] = {0.0f, 0.0f, 1.0f};
  iQQuaternionData turn;
  QVAngleAxisToQuaternion(sensed - natural, up, &turn);
  float r[9];
  QVQuaternionToM9(&turn, r);
  QVMultiplyM9M9(rotation, foot.initialGlobal, r);
}

// Foot f when the joint is that foot or below it, else -1.
int FootOf(const iQuvoManager& m, int joint) {
  if (!ValidJoint(m, joint)) return -1;
  const iQBoneJoint* j = &m.boneJoints[joint];
  for (int depth = 0; j != nullptr && InArray(m, j) && depth <= kMaxFootDepth; ++depth, j = j->parent) {
    for (int f = 0; f < 2; ++f) {
      if (m.footJoints[f] == static_cast<int>(j - m.boneJoints)) return f;
    }
  }
  return -1;
}

// Lowest clearance above the floor of the foot and the joints below it.
float FootClearance(const iQBoneJoint& foot) {
  float lowest = foot.globalMotion[11] - foot.sphereRadius;
  const iQBoneJoint* stack[kMaxFootDepth * 4];
  int n = 0;
  for (const iQBoneJoint* c = foot.firstChild; c != nullptr && n < kMaxFootDepth * 4; c = c->nextSibling) stack[n++] = c;
  while (n > 0) {
    const iQBoneJoint* j = stack[--n];
    lowest = fminf(lowest, j->globalMotion[11] - j->sphereRadius);
    for (const iQBoneJoint* c = j->firstChild; c != nullptr && n < kMaxFootDepth * 4; c = c->nextSibling) stack[n++] = c;
  }
  return lowest;
}

// The ankle brought to the target by turning the shin about the knee (the hip-ankle distance)
// and the thigh about the hip (the direction); the foot keeps its global orientation.
void ReachWithLeg(iQuvoManager& m, iQBoneJoint* foot, const float* target) {
  iQBoneJoint* shin = foot->parent;
  iQBoneJoint* thigh = shin != nullptr ? shin->parent : nullptr;
  if (!InArray(m, shin) || !InArray(m, thigh)) return;
  float footRotation[9];
  memcpy(footRotation, foot->globalMotion, sizeof(footRotation));
  const float* hip = thigh->globalMotion + 9;
  const float* knee = shin->globalMotion + 9;
  float ankle[3];
  memcpy(ankle, foot->globalMotion + 9, sizeof(ankle));
  float u[3], v[3], reach[3];
  Sub3(u, hip, knee);
  Sub3(v, ankle, knee);
  Sub3(reach, target, hip);
  const float l1 = Length3(u), l2 = Length3(v);
  if (!(l1 > 0.0f) || !(l2 > 0.0f)) return;
  const float shortest = fabsf(l1 - l2) * (1.0f + kReachMargin);
  const float longest = (l1 + l2) * (1.0f - kReachMargin);
  float d = Length3(reach);
  d = d < shortest ? shortest : (d > longest ? longest : d);

  float normal[3];
  Cross3(normal, u, v);
  const float sine = Length3(normal);
  if (sine > kStraightSine * l1 * l2) {
    for (float& n : normal) n /= sine;
    const float angle = atan2f(sine, QVDot3(u, v));
    const float wanted = acosf(QVClampUnit((l1 * l1 + l2 * l2 - d * d) / (2.0f * l1 * l2)));
    iQQuaternionData bend;
    QVAngleAxisToQuaternion(wanted - angle, normal, &bend);
    float r[12];
    QVSetM12Unit(r);
    QVQuaternionToM9(&bend, r);
    float bent[3];
    QVTransformVectorWithM12(bent, v, r);
    for (int k = 0; k < 3; ++k) bent[k] += knee[k];
    if (TurnTowards(shin, ankle, bent)) {
      FollowParent(m, shin);
      FollowParent(m, foot);
    }
  }
  // Only the chain down to the ankle is needed between the turns; the last one brings the
  // foot's subtree up to date.
  memcpy(ankle, foot->globalMotion + 9, sizeof(ankle));
  if (TurnTowards(thigh, ankle, target)) {
    FollowParent(m, thigh);
    FollowParent(m, shin);
    FollowParent(m, foot);
  }
  SetGlobalRotation(foot, footRotation);
  UpdateSubtree(m, foot);
}

}  // namespace

void QvPlantedFeet::Plant(const iQBoneJoint& foot, Foot* state) {
  state->planted = 1;
  state->held = 1;
  state->slipFrames = 0;
  FlatRotation(foot, state->rotation);
  state->keptKnown = 0;
}

void QvPlantedFeet::KeepRotation(Foot* state, const float* m9, const iQQuaternionData& q) {
  memcpy(state->rotation, m9, sizeof(state->rotation));
  state->kept = q;
  state->keptKnown = 1;
}

void QvPlantedFeet::RestOnLowest(iQuvoManager& m, int planted) {
  if (planted == m.contactOrder[0]) return;
  int entry = -1;
  for (int i = 0; i < m.numBoneJoints && entry < 0; ++i) {
    if (m.contactOrder[i] == planted) entry = i;
  }
  if (entry < 0 || !(m.contactClearance[0] < m.contactClearance[entry])) return;
  const float lift[3] = {0.0f, 0.0f, m.contactClearance[entry] - m.contactClearance[0]};
  m.MoveRootJoint(lift);
  for (int i = 0; i < m.numBoneJoints; ++i) {
    memcpy(m.boneJoints[i].position, m.boneJoints[i].globalMotion + 9, sizeof(m.boneJoints[i].position));
  }
}

void QvPlantedFeet::PutDown(iQuvoManager& m) {
  float lowest = 0.0f, best = 0.0f;
  bool any = false;
  for (int i = 0; i < m.numBoneJoints; ++i) {
    if (m.boneJoints[i].controllerAffected == 0) continue;
    if (!any || m.contactClearance[i] < lowest) lowest = m.contactClearance[i];
    best = fmaxf(best, m.contactProbability[i]);
    any = true;
  }
  if (!any || best < qvMinContactPointRate1 || !(lowest > 0.0f)) return;
  const float drop[3] = {0.0f, 0.0f, -lowest};
  m.MoveRootJoint(drop);
  for (int i = 0; i < m.numBoneJoints; ++i) {
    memcpy(m.boneJoints[i].position, m.boneJoints[i].globalMotion + 9, sizeof(m.boneJoints[i].position));
  }
  m.CalculateFloorContactProbability();
}

void QvPlantedFeet::Clear() {
  for (Foot& foot : feet_) {
    foot.planted = 0;
    memset(foot.anchor, 0, sizeof(foot.anchor));
    QVSetM9Unit(foot.rotation);
    foot.keptKnown = 0;
    foot.held = 0;
    foot.slipFrames = 0;
  }
  challengeFrames_ = 0;
}

void QvStepRing::Add(float step) {
  // The slot the step takes in the sorted copy: a new one at the end, else the one of the
  // step it replaces in the ring (found by its bits, so that any value is found).
  int k = count_;
  if (count_ < kSize) {
    ++count_;
  } else {
    const float leaving = steps_[next_];
    for (k = 0; k < kSize - 1 && memcmp(&sorted_[k], &leaving, sizeof(float)) != 0; ++k) {
    }
  }
  steps_[next_] = step;
  if (++next_ == kSize) next_ = 0;
  // The free slot moves towards the step's place, the values it passes moving into it.
  for (; k > 0 && sorted_[k - 1] > step; --k) sorted_[k] = sorted_[k - 1];
  for (; k < count_ - 1 && sorted_[k + 1] < step; ++k) sorted_[k] = sorted_[k + 1];
  sorted_[k] = step;
}

float QvPlantedFeet::BandOf(int f) const {
  const QvStepRing& steps = jitter_[f].steps;
  if (steps.Count() == 0) return qvPlantedFootBand;  // not yet known: as for any sensor
  // The usual step, the lower quartile of the steps (a foot that starts to lift adds large
  // ones; a perfect sensor's are nearly all 0).
  return fminf(qvPlantedFootBand, kNoiseBands * steps.LowerQuartile());
}

void QvPlantedFeet::HoldOrientations(iQuvoManager& m) {
  if (!(qvPlantedFootBand > 0.0f)) return;
  for (int f = 0; f < 2; ++f) {
    Foot& state = feet_[f];
    Jitter& jitter = jitter_[f];
    if (state.planted == 0 || state.held == 0 || !ValidJoint(m, m.footJoints[f])) {
      jitter.lastValid = 0;
      continue;
    }
    iQBoneJoint* foot = &m.boneJoints[m.footJoints[f]];
    iQQuaternionData sensed;
    QVM9ToQuaternion(foot->globalMotion, &sensed);
    // The band from the steps before this one: a foot that starts to lift does not widen it.
    const float band = BandOf(f);
    if (jitter.lastValid != 0) jitter.steps.Add(AngleBetween(jitter.last, sensed));
    jitter.last = sensed;
    jitter.lastValid = 1;
    if (!(band > 0.0f)) {
      KeepRotation(&state, foot->globalMotion, sensed);
      continue;
    }
    if (state.keptKnown == 0) {
      QVM9ToQuaternion(state.rotation, &state.kept);
      state.keptKnown = 1;
    }
    const iQQuaternionData turn = TurnBetween(state.kept, sensed);
    // Most solves of a foot standing still: within the band, and so short of a jump.
    if (!SurelyWithin(turn, fminf(band, qvPlantedFootJump))) {
      const float off = AngleOf(turn);
      if (off > qvPlantedFootJump) {
        KeepRotation(&state, foot->globalMotion, sensed);
        continue;
      }
      if (off > band) {
        iQQuaternionData kept;
        QVQuaternionSlerp(&state.kept, &sensed, (off - band) / off, &kept);
        QVNormalizeQuaternion(&kept);
        QVQuaternionToM9(&kept, state.rotation);
        state.keptKnown = 0;
      }
    }
    if (memcmp(state.rotation, foot->globalMotion, sizeof(state.rotation)) != 0) {
      SetGlobalRotation(foot, state.rotation);
      UpdateSubtree(m, foot);
    }
  }
}

int QvPlantedFeet::ChooseContact(const iQuvoManager& m, int lastContact) {
  const int best = m.contactOrder[0];
  if (!ValidJoint(m, lastContact) || lastContact == best) {
    challengeFrames_ = 0;
    return best;
  }
  // The last contact holds only while it is still a candidate of its own.
  int entry = -1;
  for (int i = 0; i < m.numBoneJoints && entry < 0; ++i) {
    if (m.contactOrder[i] == lastContact) entry = i;
  }
  if (entry < 0 || m.contactProbability[entry] < qvMinContactPointRate1) {
    challengeFrames_ = 0;
    return best;
  }
  const float margin = qvContactSwitchMargin * m.zOffset;
  if (m.contactClearance[0] < m.contactClearance[entry] - margin) {
    // Beaten by another candidate: the contact's foot lifts and may turn as its sensor says
    // (until the contact goes, or it stands again: then it takes its kept rotation back).
    const int f = FootOf(m, lastContact);
    if (f >= 0) feet_[f].held = 0;
    if (++challengeFrames_ >= qvContactSwitchFrames) {
      challengeFrames_ = 0;
      return best;
    }
  } else {
    challengeFrames_ = 0;
  }
  return lastContact;
}

void QvPlantedFeet::Update(iQuvoManager& m, int contact, bool pin) {
  const int contactFoot = FootOf(m, contact);
  if (contactFoot < 0) {
    Clear();
    return;
  }
  const float land = qvPlantedFootLand * m.zOffset;
  const float release = qvPlantedFootRelease * m.zOffset;
  for (int f = 0; f < 2; ++f) {
    Foot& state = feet_[f];
    if (!ValidJoint(m, m.footJoints[f])) {
      state.planted = 0;
      continue;
    }
    iQBoneJoint* foot = &m.boneJoints[m.footJoints[f]];
    if (f != contactFoot) {
      const float clearance = FootClearance(*foot);
      if (state.planted != 0 && clearance > release) {
        state.planted = 0;
      } else if (state.planted != 0) {
        // On the floor where it landed; its height is left to the sensors.
        state.held = clearance > land ? 0 : 1;
        const float* ankle = foot->globalMotion + 9;
        const float target[3] = {state.anchor[0], state.anchor[1], ankle[2]};
        const float away = hypotf(target[0] - ankle[0], target[1] - ankle[1]);
        if (away > qvPlantedFootSlip * m.zOffset) {
          // No noise holds a foot that far for long: the wearer moved it.
          if (++state.slipFrames >= qvContactSwitchFrames) {
            state.planted = 0;
            continue;
          }
        } else {
          state.slipFrames = 0;
        }
        if (pin && away > kSamePlace * m.zOffset) ReachWithLeg(m, foot, target);
        continue;
      } else if (clearance <= land) {
        Plant(*foot, &state);
      }
      if (state.planted == 0) continue;
    } else if (state.planted == 0) {
      Plant(*foot, &state);
    } else if (state.held == 0 && challengeFrames_ == 0) {
      state.held = 1;
    }
    memcpy(state.anchor, foot->globalMotion + 9, sizeof(state.anchor));
  }
}
