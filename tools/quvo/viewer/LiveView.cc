// The live session shown by the viewer.
#include "LiveView.h"

#include <arpa/inet.h>
#include <stdio.h>

#include "ToolCommon.h"
#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

constexpr double kStatusSeconds = 0.25;  // status refresh while capturing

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
  ViewerHello hello;
  hello.mode = "live";
  hello.title = title;
  hello.skeleton.names = joints.names;
  hello.skeleton.parents = joints.parents;
  hello.skeleton.height = kStandardHeight;
  hello.rate = rate;
  server_->SetHello(HelloJson(hello));
  status_.rate = rate;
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
  nextStatus_ = t + kStatusSeconds;
  status_.deviceStatus = QvCGetDeviceStatus(id_);
  status_.sensors.clear();
  if (session_ != nullptr) {
    for (int s : session_->SensorsFound()) status_.sensors.push_back({s, SensorPlace(s), QvCIsDeviceCalibration(id_, s)});
  }
  server_->SetStatus(StatusJson(status_));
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
  if (server_->HasPages()) {
    for (int j = 0; j < jointCount_; ++j) {
      float motion[7] = {1, 0, 0, 0, 0, 0, 0};
      QvCGetBoneJointMotionData(id_, j, motion, true);
      for (int k = 0; k < 3; ++k) positions_[3 * static_cast<size_t>(j) + k] = motion[4 + k];
    }
    server_->Publish(static_cast<uint32_t>(status_.hostFrames - 1), positions_.data(), jointCount_);
  }
  Refresh(false);
}

}  // namespace quvo::tool
