// BVH reading and forward kinematics.
#include "BvhFile.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quvo::tool {

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;

struct Quat {
  double w, x, y, z;
};

// Hamilton product. Used as a rotation, a * b turns a vector by b first and then by a, so a
// parent's rotation goes on the left.
Quat Multiply(const Quat& a, const Quat& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

// Computes q * v * conjugate(q). The conjugate is the inverse only for a unit quaternion, which
// holds here because AxisRotation makes unit quaternions and products of them stay unit.
BvhPoint Rotate(const Quat& q, const BvhPoint& v) {
  const Quat p = {0.0, v.x, v.y, v.z};
  const Quat r = Multiply(Multiply(q, p), Quat{q.w, -q.x, -q.y, -q.z});
  return {r.x, r.y, r.z};
}

// A quaternion holds half the angle: 90 degrees about x gives w = x = 0.707. Any channel other
// than x or y rotation is taken as z, so position channels must be handled before the call.
Quat AxisRotation(int channel, double degrees) {
  const double half = 0.5 * degrees * kRadiansPerDegree;
  const double s = sin(half), c = cos(half);
  switch (channel) {
    case kXRotation: return {c, s, 0.0, 0.0};
    case kYRotation: return {c, 0.0, s, 0.0};
    default: return {c, 0.0, 0.0, s};
  }
}

// The index into kNames is stored as the BvhChannel value, so the two orders must match:
// "Zrotation" gives 5, kZRotation. The comparison is case sensitive.
bool ChannelKind(const std::string& word, int* kind) {
  static const char* const kNames[] = {"Xposition", "Yposition", "Zposition", "Xrotation", "Yrotation", "Zrotation"};
  for (int i = 0; i < 6; ++i) {
    if (word == kNames[i]) {
      *kind = i;
      return true;
    }
  }
  return false;
}

// Takes a whole word and requires strtod to use all of it, so "1.5x" fails instead of leaving "x"
// for the next read.
bool ReadNumber(std::istream& in, double* value) {
  std::string word;
  if (!(in >> word)) return false;
  char* end = nullptr;
  *value = strtod(word.c_str(), &end);
  return end != word.c_str() && *end == '\0';
}

}  // namespace

int BvhFile::JointCount() const {
  int n = 0;
  for (const BvhJoint& j : joints_) n += j.name.empty() ? 0 : 1;
  return n;
}

// The parser goes word by word, so line breaks and indentation don't matter. In the hierarchy loop
// a break means malformed input and leads to the shared message at the end, which quotes the last
// word read. After a failure the joints and frames read so far remain.
bool BvhFile::Load(const std::string& path, std::string* why) {
  joints_.clear();
  frames_.clear();
  channelCount_ = 0;
  struct stat info;
  // On some systems a stream opens a directory and fails only at the first read, which would be
  // reported as a wrong format.
  if (stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    *why = "cannot open " + path + ": it is a directory";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  std::string word;
  if (!(in >> word) || word != "HIERARCHY") {
    *why = path + " is not a BVH file (it does not start with HIERARCHY)";
    return false;
  }
  std::vector<int> open;  // joints whose block is open
  int pending = -1;       // the joint whose "{" comes next
  while (in >> word) {
    if (word == "ROOT" || word == "JOINT" || word == "End") {
      BvhJoint joint;
      if (word == "End") {
        in >> word;  // "Site"
      } else if (!(in >> joint.name)) {
        break;
      }
      // The innermost open block is the parent. It was pushed before this joint, so a parent's
      // index is lower than its children's; Positions depends on that.
      joint.parent = open.empty() ? -1 : open.back();
      if (word == "ROOT" && !open.empty()) break;
      joints_.push_back(joint);
      pending = static_cast<int>(joints_.size()) - 1;
    } else if (word == "{") {
      // A brace must follow a joint header; resetting pending below makes a second "{" in a row
      // malformed.
      if (pending < 0) break;
      open.push_back(pending);
      pending = -1;
    } else if (word == "}") {
      if (open.empty()) break;
      open.pop_back();
    } else if (word == "OFFSET") {
      if (open.empty()) break;
      BvhJoint& j = joints_[static_cast<size_t>(open.back())];
      if (!ReadNumber(in, &j.offset[0]) || !ReadNumber(in, &j.offset[1]) || !ReadNumber(in, &j.offset[2])) break;
    } else if (word == "CHANNELS") {
      int count = 0;
      if (open.empty() || !(in >> count) || count < 0 || count > 6) break;
      BvhJoint& j = joints_[static_cast<size_t>(open.back())];
      // Channels are numbered across the whole file in hierarchy order: after a root with 6
      // channels, the next joint starts at 6 and, if it has 3, the one after at 9.
      j.firstChannel = channelCount_;
      bool ok = true;
      for (int c = 0; c < count && ok; ++c) {
        int kind = 0;
        ok = (in >> word) && ChannelKind(word, &kind);
        j.channels.push_back(kind);
      }
      if (!ok) break;
      channelCount_ += count;
    } else if (word == "MOTION") {
      // The row length is final only when every block is closed, so motion data inside an open
      // block is refused.
      if (!open.empty() || joints_.empty()) break;
      int frames = -1;
      double frameTime = 0.0;
      std::string label;
      if (!(in >> label >> frames) || label != "Frames:" || frames < 0) break;
      if (!(in >> label >> word) || label != "Frame" || word != "Time:" || !ReadNumber(in, &frameTime)) break;
      frameTime_ = frameTime;
      for (int f = 0; f < frames; ++f) {
        std::vector<double> row(static_cast<size_t>(channelCount_));
        for (double& v : row) {
          if (!ReadNumber(in, &v)) {
            *why = path + ": frame " + std::to_string(f) + " of " + std::to_string(frames) + " is incomplete";
            return false;
          }
        }
        frames_.push_back(std::move(row));
      }
      // Reading stops after the announced number of frames, and zero frames is accepted.
      return true;
    } else {
      break;
    }
  }
  *why = path + ": the hierarchy is malformed near \"" + word + "\"";
  return false;
}

// One forward pass is enough, because each parent's world position and rotation are computed
// before its children need them.
std::vector<BvhPoint> BvhFile::Positions(int frame) const {
  std::vector<BvhPoint> world(joints_.size());
  std::vector<Quat> rotation(joints_.size());
  const std::vector<double>* row =
      frame >= 0 && frame < FrameCount() ? &frames_[static_cast<size_t>(frame)] : nullptr;
  for (size_t i = 0; i < joints_.size(); ++i) {
    const BvhJoint& j = joints_[i];
    BvhPoint local = {j.offset[0], j.offset[1], j.offset[2]};
    Quat q = {1.0, 0.0, 0.0, 0.0};
    // Without a row the channels are skipped, leaving the offsets alone: the bind pose.
    for (size_t c = 0; c < j.channels.size() && row != nullptr; ++c) {
      const double v = (*row)[static_cast<size_t>(j.firstChannel) + c];
      switch (j.channels[c]) {
        case kXPosition: local.x += v; break;
        case kYPosition: local.y += v; break;
        case kZPosition: local.z += v; break;
        // Multiplying on the right keeps the file order, with the first listed channel outermost.
        default: q = Multiply(q, AxisRotation(j.channels[c], v)); break;
      }
    }
    if (j.parent < 0) {
      world[i] = local;
      rotation[i] = q;
    } else {
      const size_t p = static_cast<size_t>(j.parent);
      // The offset is turned by the parent's rotation, not the joint's own, which moves only its
      // descendants. With the parent turned 90 degrees about z, offset (1, 0, 0) lands at (0, 1,
      // 0) from it.
      const BvhPoint turned = Rotate(rotation[p], local);
      world[i] = {world[p].x + turned.x, world[p].y + turned.y, world[p].z + turned.z};
      rotation[i] = Multiply(rotation[p], q);
    }
  }
  return world;
}

char BvhFile::UpAxis() const {
  // Both ranges start at 0, so the origin counts towards the spread. Joints with y from 0 to 1.7
  // and z from -0.1 to 0.2 compare 1.7 with 0.3 and give 'y'; a tie or an empty file gives 'z'.
  double low[2] = {0.0, 0.0}, high[2] = {0.0, 0.0};
  for (const BvhPoint& p : Positions(-1)) {
    low[0] = std::min(low[0], p.y);
    high[0] = std::max(high[0], p.y);
    low[1] = std::min(low[1], p.z);
    high[1] = std::max(high[1], p.z);
  }
  return high[0] - low[0] > high[1] - low[1] ? 'y' : 'z';
}

}  // namespace quvo::tool
