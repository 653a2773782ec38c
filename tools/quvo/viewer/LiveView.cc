// The live session shown by the viewer.
#include "LiveView.h"

#include <arpa/inet.h>
#include <math.h>
#include <stdio.h>

#include <algorithm>

#include "JointPositions.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

constexpr double kStatusSeconds = 0.25;  // status refresh
constexpr int kLooksPerSensorLook = 4;   // while capturing: the sensors' state once a second

}  // namespace

bool CheckListen(const std::string& listen, bool* exposed, std::string* why) {
  const size_t colon = listen.rfind(':');
  in_addr address;
  char* end = nullptr;
  const long port = colon == std::string::npos ? -1 : strtol(listen.c_str() + colon + 1, &end, 10);
  if (colon == std::string::npos || inet_pton(AF_INET, listen.substr(0, colon).c_str(), &address) != 1 ||
      end == listen.c_str() + colon + 1 || *end != '\0' || port < 0 || port > 65535) {
    *why = "--listen takes ADDR:PORT with an IPv4 address, for example 127.0.0.1:8765 (port 0: any free one), not " +
           listen;
    return false;
  }
  *exposed = (ntohl(address.s_addr) >> 24) != 127;
  return true;
}

bool StartViewer(ViewerServer* server, const std::string& listen, std::string* why) {
  bool exposed = false;
  if (!CheckListen(listen, &exposed, why) || !server->Start(listen, ViewerAssets::DefaultDir(), why)) return false;
  if (exposed) {
    fprintf(stderr, "quvo: warning: the viewer listens on %s: anyone who can reach this address can watch\n",
            listen.c_str());
  }
  printf("viewer: %s (Ctrl-C ends it)\n", server->Url().c_str());
  // Output to a pipe is buffered, so without the flush a reader would not see the URL while the
  // command serves.
  fflush(stdout);
  return true;
}

LiveView::LiveView(ViewerServer* server, int id, const SkeletonJoints& joints, const std::string& title, double rate)
    : server_(server), id_(id), jointCount_(joints.count), positions_(3 * static_cast<size_t>(joints.count)) {
  server_->ReserveLive(joints.count);
  ViewerHello hello;
  hello.mode = "live";
  hello.title = title;
  hello.skeleton.names = joints.names;
  hello.skeleton.parents = joints.parents;
  hello.skeleton.height = kStandardHeight;
  hello.rate = rate;
  server_->SetHello(HelloJson(hello));
  status_.rate = rate;
  statusFrames_ = std::max(1, static_cast<int>(lround(rate * kStatusSeconds)));
  Step("connect");
}

void LiveView::Follow(LiveSession* session) {
  session_ = session;
  // The callback holds this view's address, so the view has to outlive the session's pumping.
  session->OnPump([this] { Refresh(false); });
}

void LiveView::Step(const char* step) {
  status_.step = step;
  Refresh(true);
}

void LiveView::Problem(const std::string& problem) {
  status_.problem = problem;
  status_.step = "stopped";
  Refresh(true);
}

void LiveView::Refresh(bool now) {
  // The periodic refresh waits for a page; a step change is kept for the next one to open.
  if (!now && !server_->HasPages()) return;
  const double t = NowSeconds();
  if (!now && t < nextStatus_) return;
  LookUp(true);
  if (server_->PostStatus(status_, now)) {
    nextStatus_ = t + kStatusSeconds;
    postDue_ = false;
  }
}

bool LiveView::LookUp(bool sensors) {
  const int device = QvCGetDeviceStatus(id_);
  bool changed = device != status_.deviceStatus;
  status_.deviceStatus = device;
  if (!sensors || session_ == nullptr) return changed;
  const std::vector<int>& found = session_->SensorsFound();
  if (found.size() != status_.sensors.size()) {
    status_.sensors.clear();
    for (int s : found) status_.sensors.push_back({s, SensorPlace(s), false});
    changed = true;
  }
  for (size_t k = 0; k < found.size(); ++k) {
    ViewerSensor& sensor = status_.sensors[k];
    const bool calibrated = QvCIsDeviceCalibration(id_, found[k]);
    changed = changed || sensor.id != found[k] || sensor.calibrated != calibrated;
    sensor = {found[k], SensorPlace(found[k]), calibrated};
  }
  return changed;
}

void LiveView::Frame(bool newData) {
  if (server_->TakeHeadingRequests() > 0) {
    // The wearer stands in the natural pose: what is left of each heading is drift.
    const bool done = QvCResetHeading(id_) == 1;
    ++(done ? status_.headingResets : status_.headingRefused);
    if (session_ != nullptr) {
      session_->Say(done ? "heading reset (asked by a page): each sensor's heading taken from the natural pose"
                         : "heading reset (asked by a page) refused: not capturing, or no sensor data yet");
    }
    Refresh(true);
  }
  ++status_.hostFrames;
  status_.emptyFrames += newData ? 0 : 1;
  if (!server_->HasPages()) return;
  if (ReadJointPositions(id_, jointCount_, positions_.data())) {
    const FrameStamp stamp{static_cast<uint32_t>(status_.hostFrames - 1), static_cast<uint32_t>(status_.emptyFrames)};
    server_->Publish(stamp, positions_.data(), jointCount_);
  }
  // The frame counts travel with the frames. The rest of the status is looked up a few times
  // a second (counted in frames, not by the clock; the sensors' calibration once a second)
  // and posted only when it changed; a post that finds the server busy comes with the next frame.
  if (--framesToStatus_ > 0) return;
  framesToStatus_ = statusFrames_;
  sensorLooks_ = (sensorLooks_ + 1) % kLooksPerSensorLook;
  postDue_ = LookUp(sensorLooks_ == 0) || postDue_;
  if (!postDue_) return;
  postDue_ = !server_->PostStatus(status_, false);
  if (postDue_) framesToStatus_ = 1;
}

}  // namespace quvo::tool
