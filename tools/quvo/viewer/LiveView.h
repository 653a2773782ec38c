// The viewer of a live session: the server, the standard humanoid's skeleton as the page's
// hello, the session's steps and sensors as its status, and each solved host frame read
// from the instance and published.
//
// Everything runs on the host thread. Frame() reads the joints only while a page is open and
// hands them to the server as one copy, whatever the number of pages; the status is handed
// over as a record when it changed and encoded by the server's own thread, which takes the
// frame counts from the frames. It also makes the heading resets that pages asked for (the
// wearer standing in the natural pose).
#ifndef QUVO_TOOLS_QUVO_VIEWER_LIVEVIEW_H
#define QUVO_TOOLS_QUVO_VIEWER_LIVEVIEW_H

#include <string>
#include <vector>

#include "LiveSession.h"
#include "StandardSkeleton.h"
#include "ViewerMessages.h"
#include "ViewerServer.h"

namespace quvo::tool {

// Checks a --listen value before anything starts: false with *why set; *exposed when the
// address is not a loopback one (the command warns).
bool CheckListen(const std::string& listen, bool* exposed, std::string* why);
// Starts the server on listen and prints its URL (and the warning for an exposed address).
bool StartViewer(ViewerServer* server, const std::string& listen, std::string* why);

class LiveView {
 public:
  LiveView(ViewerServer* server, int id, const SkeletonJoints& joints, const std::string& title, double rate);

  // Follows the session's steps: the status is refreshed while the session pumps.
  void Follow(LiveSession* session);
  void Step(const char* step);
  void Problem(const std::string& problem);
  // After the host's solve of one frame; newData: the acquire brought device data.
  void Frame(bool newData);

  long long HostFrames() const { return status_.hostFrames; }
  long long EmptyFrames() const { return status_.emptyFrames; }

 private:
  void Refresh(bool now);
  // Looks up the device status (and the sensors' calibration): true when it changed.
  bool LookUp(bool sensors);

  ViewerServer* server_;
  int id_;
  int jointCount_;
  LiveSession* session_ = nullptr;
  ViewerStatus status_;
  double nextStatus_ = 0.0;
  int statusFrames_ = 1;   // host frames between two status look-ups while capturing
  int framesToStatus_ = 1;
  int sensorLooks_ = 0;    // look-ups since the sensors', modulo kLooksPerSensorLook
  bool postDue_ = false;   // the status changed and is not posted yet
  std::vector<float> positions_;
};

}  // namespace quvo::tool

#endif
