// The JSON messages the viewer page reads: the hello (what is shown: the skeleton, the
// source, for a file its frame count, rate and the root's path) and the live session's
// status (step, sensors and their calibration, host frames, frames without new data, the
// heading resets made and refused at a page's request).
// Frames themselves are binary (EncodeViewerFrame).
#ifndef QUVO_TOOLS_QUVO_VIEWER_VIEWERMESSAGES_H
#define QUVO_TOOLS_QUVO_VIEWER_VIEWERMESSAGES_H

#include <string>
#include <vector>

namespace quvo::tool {

struct ViewerSkeleton {
  std::vector<std::string> names;
  std::vector<int> parents;  // -1 for a top joint
  double height = 1.8;       // units from the floor to the top in the bind pose
};

struct ViewerHello {
  std::string mode;   // "file" or "live"
  std::string title;  // the file's name, or the session's source
  ViewerSkeleton skeleton;
  int frames = 0;     // a file's frame count, 0 live
  double rate = 0.0;  // Hz
  std::vector<float> rootPath;  // a file's root position in every frame, x y z
};

struct ViewerSensor {
  int id = 0;
  const char* place = nullptr;  // null outside the standard layout
  bool calibrated = false;
};

struct ViewerStatus {
  std::string step;  // "connect", "check devices", "calibration", "natural pose", "capturing", "stopped"
  int deviceStatus = 0;  // QvCGetDeviceStatus
  std::vector<ViewerSensor> sensors;
  long long hostFrames = 0;
  long long emptyFrames = 0;  // host frames without new device data
  double rate = 0.0;          // Hz, the host loop's
  std::string problem;        // why the session stopped, "" none
  int headingResets = 0;      // heading resets done at a page's request
  int headingRefused = 0;     // ... and refused (not capturing)
};

std::string HelloJson(const ViewerHello& hello);
std::string StatusJson(const ViewerStatus& status);

}  // namespace quvo::tool

#endif
