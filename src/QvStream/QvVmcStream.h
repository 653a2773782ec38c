// One instance's VMC stream: its bone map, its destination and the per-frame send, which
// the instance's frame-solved callback runs on the host's thread.
#ifndef QUVO_QVSTREAM_QVVMCSTREAM_H
#define QUVO_QVSTREAM_QVVMCSTREAM_H

#include <chrono>
#include <string>
#include <vector>

#include "QvStream/QvOscFrame.h"
#include "QvStream/QvVmcPose.h"
#include "QvStream/platform/QvUdpDestination.h"
#include "quvo/QvStream.h"

class QvVmcStream {
 public:
  explicit QvVmcStream(int id) : id_(id) {}
  ~QvVmcStream() { Stop(); }

  int Id() const { return id_; }
  bool Running() const { return destination_.IsOpen(); }

  // 1 started, 0 refused (the reason is logged).
  int Start(const char* host, int port);
  void Stop();
  // bone null or "" leaves the joint out; takes effect with the next frame.
  void SetBoneName(int joint, const char* bone);
  // The bone a joint drives: its own name, the default map's, or "" when left out.
  std::string BoneName(int joint) const;
  const QvSStreamCounts& Counts() const { return counts_; }

  // Reads the frame through the C API and sends it.
  void SendFrame();

 private:
  void BuildMap();  // the mapped joints, their parents and bind rotations, the messages
  void Log(const std::string& text) const;

  int id_;
  bool mapChanged_ = true;
  std::string destinationText_;
  // Per joint index: the name set by the host; set_[j] false = not set (take the default).
  std::vector<std::string> names_;
  std::vector<bool> set_;
  QvUdpDestination destination_;
  QvOscFrame frame_;
  std::vector<int> joints_;   // joint index of each mapped bone
  std::vector<int> parents_;  // mapped parent of each bone, -1 the root
  std::vector<QvVmcJointInput> inputs_;
  std::vector<QvVmcTransform> world_, local_;
  std::chrono::steady_clock::time_point startTime_;
  bool dropLogged_ = false;
  QvSStreamCounts counts_ = {};
};

#endif
