// What the pose solve keeps of the feet on the floor from one frame to the next, so that
// sensor noise neither slides a planted foot nor hands the contact back and forth:
// - the planted joint keeps the contact until another candidate stands lower than it by
//   qvContactSwitchMargin in qvContactSwitchFrames solves in a row (a foot that really lifts
//   gives way within those frames; noise between two feet on the floor does not);
// - a foot on the floor keeps its whole orientation: it lands standing flat (its rotation in
//   the natural pose, where the wearer stands flat-footed, turned to its sensor's heading) and
//   follows its sensor only by the part of a turn, about any axis, past a band: qvPlantedFootBand,
//   or less for a sensor that jitters less from solve to solve while the foot stands (none for
//   one that does not jitter at all); a turn of qvPlantedFootJump at once is taken whole. The joints below it (the toes) move
//   with it, so noise on the foot's sensor swings no toe about the planted ankle. A foot lets
//   go of its orientation while it lifts and turns as its sensor says: the one carrying the
//   contact while another candidate stands lower than it by the margin, the other while its
//   lowest joint stands above qvPlantedFootLand; standing again, it takes its kept rotation
//   back;
// - a foot on the floor that does not carry the contact keeps its ankle over the place where
//   it landed: its leg is turned (shin about the knee, thigh about the hip) to reach that
//   point at the ankle's height, the foot's own orientation unchanged. It lands when its lowest joint comes within
//   qvPlantedFootLand of the floor and is let go when that joint rises above
//   qvPlantedFootRelease (both measured in the pose before its leg is turned), or when its
//   ankle is sensed farther than qvPlantedFootSlip from the place in qvContactSwitchFrames
//   solves in a row (a move no noise holds; one spike of it down the leg does not);
// - the first solve (or the first after the character was off the floor) puts a character
//   that floats above the floor down on its lowest joint before the contact is chosen.
// The first and last rules always apply; the others turn joints, and the pose solve applies
// them only with foot constraints. With perfect orientations of a flat stance none of this
// changes the pose: the feet stand where the sensors put them.
#ifndef QUVO_ENGINE_QVPLANTEDFEET_H
#define QUVO_ENGINE_QVPLANTEDFEET_H

#include "engine/QvBoneJoint.h"
#include "math/QvQuaternion.h"

class iQuvoManager;

// The last kSize turns of a foot's sensor from one held solve to the next (radians) in a ring,
// with a sorted copy beside it for their lower quartile.
class QvStepRing {
 public:
  static constexpr int kSize = 15;
  void Clear() { count_ = next_ = 0; }
  int Count() const { return count_; }
  // The step joins the ring, in place of the oldest once the ring is full.
  void Add(float step);
  // The ((Count() - 1) / 4)-th smallest step; Count() must be above 0.
  float LowerQuartile() const { return sorted_[(count_ - 1) / 4]; }

 private:
  float steps_[kSize];   // in the order they came
  float sorted_[kSize];  // the same, ascending
  int count_ = 0;
  int next_ = 0;
};

class QvPlantedFeet {
 public:
  QvPlantedFeet() {
    Clear();
    for (Jitter& j : jitter_) {
      j.lastValid = 0;
      j.steps.Clear();
    }
  }
  void Clear();

  // Before the contact is chosen: every planted foot takes its kept orientation.
  void HoldOrientations(iQuvoManager& m);
  // Before the contact is chosen when none is held from the last frame (the first solve, or
  // one after the character was off the floor), with the probabilities of the pose as it
  // stands: a character that floats above the floor with a joint near enough it to be planted
  // at all is put down on its lowest joint, and the probabilities follow, so that the contact
  // is chosen among the joints on the floor (a firm foot then counts from the first frame,
  // not the toe that happened to hang lowest).
  void PutDown(iQuvoManager& m);
  // The joint to plant, given last frame's contact and the ranking (sorted, best first):
  // the last contact while no candidate has beaten it long enough, else the best.
  int ChooseContact(const iQuvoManager& m, int lastContact);
  // After the planted joint was put on the floor: when it is held against a lower candidate,
  // the body rises until that candidate rests on the floor instead (a foot that lifts does not
  // push the body down).
  void RestOnLowest(iQuvoManager& m, int planted);
  // After the contact is planted (contact: the planted joint, -1 for none): the feet's states
  // for the next frame and, with pin, the foot without the contact kept where it landed.
  void Update(iQuvoManager& m, int contact, bool pin);

 private:
  struct Foot {
    int planted;
    float anchor[3];        // the ankle where the foot landed, world (x, y kept)
    float rotation[9];      // the foot's kept global rotation
    iQQuaternionData kept;  // the same as a quaternion, while keptKnown
    int keptKnown;
    int held;               // 1 while the kept rotation holds (not while the foot lifts)
    int slipFrames;         // consecutive solves its ankle was sensed past qvPlantedFootSlip
  };
  // How much a foot's sensor jitters while the foot is held: the turns of the sensed rotation
  // from one held solve to the next, the last QvStepRing::kSize of them (a still foot's are
  // noise).
  struct Jitter {
    iQQuaternionData last;  // the sensed rotation in the last solve, while lastValid
    int lastValid;
    QvStepRing steps;
  };
  static void Plant(const iQBoneJoint& foot, Foot* state);
  // The sensed rotation (m9, and q of it) kept as it is.
  static void KeepRotation(Foot* state, const float* m9, const iQQuaternionData& q);
  // Radians of the band for foot f: kNoiseBands times its sensor's usual step, at most
  // qvPlantedFootBand (which it is while no step is known); none for a sensor that does not
  // jitter at all, so that perfect orientations are followed exactly.
  float BandOf(int f) const;

  Foot feet_[2];
  Jitter jitter_[2];
  int challengeFrames_;  // consecutive solves in which a candidate beat the contact
};

#endif
