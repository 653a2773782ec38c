/*
 * Sends each solved frame of one instance to one destination as datagrams. Start opens the
 * destination, builds the bone map and binds a callback, which leads each solved frame into
 * SendFrame. SendFrame reads the joint motion, has the local pose computed from it, then
 * serialises and sends the result. A changed bone name only marks the map as stale, and the next
 * SendFrame rebuilds it before reading any joint.
 */
#include "QvStream/QvVmcStream.h"

#include <string.h>
#include <strings.h>

#include "QvStream/QvVmcBoneMap.h"
#include "quvo/QvCApi.h"

namespace {

constexpr size_t kNameBytes = 64;  // joint and bone names: up to 63 characters

// user is the stream that Start bound, so it must outlive the binding; the destructor's Stop ends
// the binding first.
void OnFrameSolved(int, void* user) { static_cast<QvVmcStream*>(user)->SendFrame(); }

}  // namespace

void QvVmcStream::Log(const std::string& text) const {
  QvCWriteLog(("[QvStream][" + std::to_string(id_) + "]: " + text).c_str());
}

int QvVmcStream::Start(const char* host, int port) {
  // A running stream ends here, with its totals logged before the reset below, even if the new
  // start is then refused.
  Stop();
  if (QvCGetBoneJointCount(id_) <= 0) {
    Log("not started: the instance has no skeleton");
    return 0;
  }
  std::string why;
  if (!destination_.Open(host, port, &why)) {
    Log("not started: " + why);
    return 0;
  }
  destinationText_ = std::string(host) + ":" + std::to_string(port);
  counts_ = QvSStreamCounts{};
  dropLogged_ = false;
  mapChanged_ = true;
  startTime_ = std::chrono::steady_clock::now();
  BuildMap();  // here rather than in the first frame, which then allocates nothing
  // Bound last, so that the first callback finds an open destination and a finished map.
  QvCBindFrameSolvedCallback(id_, OnFrameSolved, this);
  Log("streaming every solved frame to " + destinationText_);
  return 1;
}

void QvVmcStream::Stop() {
  // Lets Stop run again, as from the destructor, without a second log line.
  if (!destination_.IsOpen()) return;
  // Unbound before the socket closes, so that no callback keeps a pointer to this stream. counts_
  // stays readable until the next Start.
  QvCBindFrameSolvedCallback(id_, nullptr, nullptr);
  destination_.Close();
  Log("stopped streaming to " + destinationText_ + ": " + std::to_string(counts_.frames) + " frames, " +
      std::to_string(counts_.dropped) + " datagrams dropped");
}

void QvVmcStream::SetBoneName(int joint, const char* bone) {
  if (joint < 0) return;
  // The joint need not exist yet: the lists grow to reach its index, and the entries in between
  // stay unset and keep their defaults.
  if (static_cast<size_t>(joint) >= names_.size()) {
    names_.resize(static_cast<size_t>(joint) + 1);
    set_.resize(static_cast<size_t>(joint) + 1, false);
  }
  names_[static_cast<size_t>(joint)] = bone != nullptr ? std::string(bone).substr(0, kNameBytes - 1) : "";
  set_[static_cast<size_t>(joint)] = true;
  mapChanged_ = true;
}

std::string QvVmcStream::BoneName(int joint) const {
  // A set name wins even when it is empty; that is how a joint is left out although the default
  // map knows it.
  if (joint >= 0 && static_cast<size_t>(joint) < set_.size() && set_[static_cast<size_t>(joint)]) {
    return names_[static_cast<size_t>(joint)];
  }
  char name[kNameBytes];
  if (QvCGetBoneJointName(id_, joint, name) != 1) return "";
  const char* bone = QVDefaultVmcBone(name);
  return bone != nullptr ? bone : "";
}

void QvVmcStream::BuildMap() {
  mapChanged_ = false;
  const int count = QvCGetBoneJointCount(id_);
  std::vector<int> slot(static_cast<size_t>(count > 0 ? count : 0), -1);  // joint -> bone
  std::vector<std::string> bones;
  joints_.clear();
  for (int j = 0; j < count; ++j) {
    const std::string bone = BoneName(j);
    if (bone.empty()) continue;
    bool taken = false;
    // The first joint in index order keeps a bone. If joints 4 and 9 both give Head, 9 is dropped,
    // and its children attach to the nearest mapped ancestor above it.
    for (const std::string& b : bones) taken = taken || strcasecmp(b.c_str(), bone.c_str()) == 0;
    if (taken) {
      Log("joint " + std::to_string(j) + " is not streamed: bone " + bone + " is driven by an earlier joint");
      continue;
    }
    // The slot is the bone's index in bones, joints_ and the arrays sized from them below, so
    // these must grow together.
    slot[static_cast<size_t>(j)] = static_cast<int>(bones.size());
    bones.push_back(bone);
    joints_.push_back(j);
  }
  parents_.assign(joints_.size(), -1);
  inputs_.assign(joints_.size(), QvVmcJointInput{});
  for (size_t i = 0; i < joints_.size(); ++i) {
    // The nearest mapped ancestor; the walk is bounded by the joint count against a cycle.
    int p = QvCGetBoneJointParent(id_, joints_[i]);
    // In a chain 0-1-2 where joint 1 is unmapped, joint 2 steps from 1 to 0 and takes the slot of
    // 0.
    for (int steps = 0; p >= 0 && slot[static_cast<size_t>(p)] < 0 && steps < count; ++steps) {
      p = QvCGetBoneJointParent(id_, p);
    }
    parents_[i] = p >= 0 ? slot[static_cast<size_t>(p)] : -1;
    // Seven floats: the rotation, w first, then the position. The unit values stand if the call
    // writes nothing.
    float bind[7] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    QvCGetBoneJointInitialData(id_, joints_[i], bind, true);
    memcpy(inputs_[i].bindRotation, bind, sizeof(inputs_[i].bindRotation));
  }
  world_.assign(joints_.size(), QvVmcTransform{});
  local_.assign(joints_.size(), QvVmcTransform{});
  // The bones go in slot order, the same order in which local_ is later passed to Set.
  frame_.Build(bones);
}

void QvVmcStream::SendFrame() {
  if (!destination_.IsOpen()) return;
  if (mapChanged_) BuildMap();
  QvVmcTransform root = {{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  QvCGetUnityBaseMotionData(id_, root.rotation, root.position);
  for (size_t i = 0; i < joints_.size(); ++i) {
    float motion[7] = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    QvCGetBoneJointMotionData(id_, joints_[i], motion, true);
    memcpy(inputs_[i].rotation, motion, sizeof(inputs_[i].rotation));
    memcpy(inputs_[i].position, motion + 4, sizeof(inputs_[i].position));
  }
  const int count = static_cast<int>(joints_.size());
  QVComputeVmcPose(root, inputs_.data(), parents_.data(), count, world_.data(), local_.data());
  // Seconds since Start on the steady clock, so a change of the system time does not make them
  // jump.
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - startTime_;
  frame_.Set(root, local_.data(), static_cast<float>(elapsed.count()));
  lo_timetag tag;
  lo_timetag_now(&tag);
  frame_.Serialise(tag);
  bool whole = true;
  // A failed datagram does not hold back the rest. If the second of three fails, datagrams grows
  // by 2, dropped by 1 and frames not at all.
  for (int k = 0; k < frame_.DatagramCount(); ++k) {
    const int error = destination_.Send(frame_.Datagram(k), frame_.DatagramSize(k));
    if (error == 0) {
      ++counts_.datagrams;
      counts_.bytes += static_cast<long long>(frame_.DatagramSize(k));
      continue;
    }
    whole = false;
    ++counts_.dropped;
    if (!dropLogged_) {
      // Stays set until the next Start, so a lasting failure does not fill the log at frame rate.
      dropLogged_ = true;
      Log("a datagram to " + destinationText_ + " was not sent (" + strerror(error) +
          "); later failures are only counted");
    }
  }
  if (whole) ++counts_.frames;
}
