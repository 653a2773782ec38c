// Foot skate per stance phase.
#include "FootSkate.h"

#include <math.h>

namespace quvo::tool {

// Feeds frames one at a time into a running stance phase and closes that phase when the lowest
// foot changes; Summary folds the closed phases and the open one into a mean and a maximum.
void FootSkateMeter::AddFrame(const std::vector<std::vector<SkatePoint>>& feet) {
  int stance = -1;
  double lowest = 0.0;
  for (size_t f = 0; f < feet.size(); ++f) {
    for (const SkatePoint& p : feet[f]) {
      if (stance < 0 || p.z < lowest) {
        stance = static_cast<int>(f);
        lowest = p.z;
      }
    }
  }
  if (stance < 0) return;
  const std::vector<SkatePoint>& joints = feet[static_cast<size_t>(stance)];
  if (stance != foot_ || anchor_.size() != joints.size()) {
    // Must come before the resets below: Counts reads the old foot_ and phaseFrames_.
    if (Counts()) drifts_.push_back(phaseDrift_);
    foot_ = stance;
    phaseFrames_ = 0;
    anchor_ = joints;
    phaseDrift_ = 0.0;
  }
  ++phaseFrames_;
  for (size_t j = 0; j < joints.size(); ++j) {
    phaseDrift_ = fmax(phaseDrift_, hypot(joints[j].x - anchor_[j].x, joints[j].y - anchor_[j].y));
  }
}

SkateSummary FootSkateMeter::Summary() const {
  // A copy, so the open phase can be included without closing it.
  std::vector<double> all = drifts_;
  if (Counts()) all.push_back(phaseDrift_);
  SkateSummary s;
  s.phases = static_cast<int>(all.size());
  for (double d : all) {
    s.meanDrift += d;
    s.maxDrift = fmax(s.maxDrift, d);
  }
  if (s.phases > 0) s.meanDrift /= s.phases;
  return s;
}

}  // namespace quvo::tool
