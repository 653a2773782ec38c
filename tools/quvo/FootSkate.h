// Foot skate of a solved walk: how far the foot that carries the body's weight slides along
// the floor while it should stand still.
//
// Per frame the contact joint is the lowest joint of either foot (each foot's ankle, toe and
// toe end); its foot is the stance foot. A stance phase is a run of frames with the same
// stance foot. A planted foot stands still as a whole, so a phase's drift is the largest
// horizontal distance (x, y) that any joint of the stance foot moved from where it stood in
// the phase's first frame. Runs shorter than kMinStanceFrames are the hand-over from one
// foot to the other and are not counted.
#ifndef QUVO_TOOLS_QUVO_FOOTSKATE_H
#define QUVO_TOOLS_QUVO_FOOTSKATE_H

#include <vector>

namespace quvo::tool {

struct SkatePoint {
  double x, y, z;
};

struct SkateSummary {
  int phases = 0;          // stance phases counted
  double meanDrift = 0.0;  // units, mean of the phases' drifts
  double maxDrift = 0.0;   // units, the largest
};

class FootSkateMeter {
 public:
  static constexpr int kMinStanceFrames = 5;

  // One solved frame: feet[f] holds the world positions of foot f's joints.
  void AddFrame(const std::vector<std::vector<SkatePoint>>& feet);
  SkateSummary Summary() const;  // the phases so far, the open one included

 private:
  bool Counts() const { return foot_ >= 0 && phaseFrames_ >= kMinStanceFrames; }

  int foot_ = -1;  // stance foot of the open phase
  int phaseFrames_ = 0;
  std::vector<SkatePoint> anchor_;  // the stance foot's joints at the phase's first frame
  double phaseDrift_ = 0.0;
  std::vector<double> drifts_;  // of the closed phases that count
};

}  // namespace quvo::tool

#endif
