// A BVH motion file read back: the joint hierarchy, the channels and the frames, and the
// world positions of the joints in a frame (forward kinematics).
//
// The rotation channels of a joint apply in the order they are listed, each about its own
// axis of the joint's frame, as BVH readers do: for "Zrotation Xrotation Yrotation" the
// joint's rotation is Rz * Rx * Ry (column vectors). Positions are in the file's units;
// the axes are the file's (the library writes z up; other tools often y up).
#ifndef QUVO_TOOLS_QUVO_BVHFILE_H
#define QUVO_TOOLS_QUVO_BVHFILE_H

#include <string>
#include <vector>

namespace quvo::tool {

struct BvhJoint {
  std::string name;  // "" for an End Site
  int parent = -1;
  double offset[3] = {0.0, 0.0, 0.0};
  std::vector<int> channels;  // kinds below, in file order
  int firstChannel = 0;       // index of the first channel in a frame's row
};

enum BvhChannel { kXPosition, kYPosition, kZPosition, kXRotation, kYRotation, kZRotation };

struct BvhPoint {
  double x, y, z;
};

class BvhFile {
 public:
  // false with *why set when the file cannot be read or is not BVH.
  bool Load(const std::string& path, std::string* why);

  const std::vector<BvhJoint>& Joints() const { return joints_; }
  int FrameCount() const { return static_cast<int>(frames_.size()); }
  double FrameTime() const { return frameTime_; }  // s
  int JointCount() const;  // named joints (End Sites not counted)

  // The up axis of the bind pose, 'y' or 'z': the one along which the joints spread most
  // (a standing figure is taller than it is deep). The library writes z up.
  char UpAxis() const;

  // World position of every joint (End Sites included) in a frame; any other frame number
  // gives the bind pose.
  std::vector<BvhPoint> Positions(int frame) const;

 private:
  std::vector<BvhJoint> joints_;
  std::vector<std::vector<double>> frames_;
  int channelCount_ = 0;
  double frameTime_ = 0.0;
};

}  // namespace quvo::tool

#endif
