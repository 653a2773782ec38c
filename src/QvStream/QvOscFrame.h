// The OSC packets of one VMC frame, encoded with liblo.
//
// The messages are made once, when the bone map is built: the root, one per bone, OK and
// T, each with its type tags and bone name. Per frame only their float arguments are
// written in place and the bundles are serialised into buffers of this object, so a frame
// allocates nothing. The messages are packed, in order, into as few bundles as keep every
// datagram within QVS_MAX_DATAGRAM_BYTES; all bundles of a frame carry the same time tag.
#ifndef QUVO_QVSTREAM_QVOSCFRAME_H
#define QUVO_QVSTREAM_QVOSCFRAME_H

#include <lo/lo_lowlevel.h>

#include <stddef.h>

#include <string>
#include <vector>

#include "QvStream/QvVmcPose.h"

class QvOscFrame {
 public:
  QvOscFrame() = default;
  ~QvOscFrame();
  QvOscFrame(const QvOscFrame&) = delete;
  QvOscFrame& operator=(const QvOscFrame&) = delete;

  // Makes the messages for these bones (in this order) and packs them into bundles.
  void Build(const std::vector<std::string>& bones);
  int BoneCount() const { return static_cast<int>(bones_.size()); }

  // Writes the frame's values: the root, bones[i] for every bone, the time in seconds.
  void Set(const QvVmcTransform& root, const QvVmcTransform* bones, float seconds);
  // Serialises every bundle with the time tag; Datagram(k) is then bundle k's bytes.
  void Serialise(lo_timetag tag);
  int DatagramCount() const { return static_cast<int>(bundles_.size()); }
  const unsigned char* Datagram(int k) const { return bundles_[static_cast<size_t>(k)].bytes.data(); }
  size_t DatagramSize(int k) const { return bundles_[static_cast<size_t>(k)].size; }

 private:
  struct Message {
    const char* path;
    lo_message message = nullptr;
    lo_arg** argv = nullptr;
    size_t length = 0;  // bytes of the serialised message
  };
  struct Bundle {
    lo_bundle bundle = nullptr;
    std::vector<unsigned char> bytes;  // QVS_MAX_DATAGRAM_BYTES
    size_t size = 0;                   // bytes used by the last Serialise
  };
  void Release();
  void Add(const char* path, lo_message message);

  std::vector<std::string> bones_;
  std::vector<Message> messages_;  // root, bones, OK, T
  std::vector<Bundle> bundles_;
};

#endif
