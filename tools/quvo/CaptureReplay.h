// A capture file replayed as a live device: the file is loaded with the library's reader
// and its frames are handed out by time, looping at the end, so that a simulator can send
// them as a suit would. Frames flagged as carrying no new data (and empty slots) repeat the
// frame before them.
#ifndef QUVO_TOOLS_QUVO_CAPTUREREPLAY_H
#define QUVO_TOOLS_QUVO_CAPTUREREPLAY_H

#include <stdint.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class iQDataImporter;

namespace quvo::tool {

struct ReplaySample {
  bool present = false;  // the file holds this sensor in that frame
  float quaternion[4] = {1.0f, 0.0f, 0.0f, 0.0f};  // device axes, w first
  int16_t raw[9] = {};
};

class CaptureReplay {
 public:
  CaptureReplay();
  ~CaptureReplay();

  // false with *why set when the file cannot be replayed.
  bool Load(const std::string& path, std::string* why);

  int FrameCount() const { return static_cast<int>(frames_.size()); }
  double Rate() const { return rate_; }  // Hz: the file's, 60 when it does not say
  const std::vector<int>& Sensors() const { return sensors_; }  // ids present in the file

  // The sample of a sensor at t seconds since the replay started; any thread.
  ReplaySample Sample(int sensorId, double seconds) const;

 private:
  std::unique_ptr<iQDataImporter> reader_;
  std::vector<int> frames_;  // the file's frame each slot plays
  mutable std::mutex readerLock_;  // Sample runs on the simulators' threads
  std::vector<int> sensors_;
  double rate_ = 60.0;
};

}  // namespace quvo::tool

#endif
