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
constexpr int kPostsPerSensorLook = 4;   // while capturing: the sensors' state once a second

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
  if (Post(now, true)) nextStatus_ = t + kStatusSeconds;
}

bool LiveView::Post(bool wait, bool sensors) {
  status_.deviceStatus = QvCGetDeviceStatus(id_);
  if (sensors && session_ != nullptr) {
    status_.sensors.clear();  // keeps its capacity
    for (int s : session_->SensorsFound()) status_.sensors.push_back({s, SensorPlace(s), QvCIsDeviceCalibration(id_, s)});
  }
  // The server encodes it on its own thread; a periodic post that finds it busy comes again
  // with the next frame.
  const bool posted = server_->PostStatus(status_, wait);
  framesToStatus_ = posted ? statusFrames_ : 1;
  return posted;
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
    server_->Publish(static_cast<uint32_t>(status_.hostFrames - 1), positions_.data(), jointCount_);
  }
  // Counted in frames, not by the clock; the sensors' calibration is looked up once a second.
  if (--framesToStatus_ > 0) return;
  sensorPosts_ = (sensorPosts_ + 1) % kPostsPerSensorLook;
  Post(false, sensorPosts_ == 0);
}

}  // namespace quvo::tool
