// quvo record: live capture from a Transponder channel or the Hub into a capture file,
// through the public C API: connect, check devices, calibrate, natural pose, then record
// for the given time at the host's frame rate.
#include <math.h>
#include <signal.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "CaptureSummary.h"
#include "Commands.h"
#include "LiveSession.h"
#include "StandardSkeleton.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

namespace quvo::tool {

namespace {

struct RecordOptions {
  int channel = -1;  // 1 and above: a Transponder channel
  bool hub = false;
  std::string out;
  std::string bvh;
  double seconds = 10.0;
  double rate = 60.0;
  int format = 1;
  std::string announce = "none";
  std::string serialPorts;
  double timeout = 30.0;
  bool verbose = false;
};

constexpr int kMaxLibraryPath = 255;
std::atomic<bool> interrupted{false};
void OnSignal(int) { interrupted.store(true); }

int RunRecord(const RecordOptions& o) {
  if (o.hub == (o.channel >= 1)) return Fail("say where the suit is: --channel N (a Transponder) or --hub");
  if (Extension(o.out) != "qvm") return Fail("the capture file must end in .qvm: %s", o.out.c_str());
  if (!o.bvh.empty() && Extension(o.bvh) != "bvh") return Fail("the motion file must end in .bvh: %s", o.bvh.c_str());
  if (o.out.size() > kMaxLibraryPath || o.bvh.size() > kMaxLibraryPath) {
    return Fail("an output path is too long (255 characters at most)");
  }
  if (o.hub && o.format == 3) return Fail("the Hub has no data format 3 (use 1 or 2)");
  const int channel = o.hub ? 0 : o.channel;

  PrepareLibrary(o.announce, o.verbose);
  static std::string ports;  // read when the serial system starts
  if (!o.serialPorts.empty()) {
    ports = o.serialPorts;
    qvSerialPortPaths = ports.c_str();
  }
  const int id = QvCStartMocap(channel);
  SkeletonJoints joints;
  if (id == 0 || !DefineStandardSkeleton(id, &joints)) {
    if (id != 0) QvCFinishMocap(id);
    return Fail("the library did not set up a capture instance");
  }
  // The file keeps the rotations as the devices sent them: no smoothing before recording.
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  auto session = std::make_unique<LiveSession>(id, channel);
  if (o.hub) {
    session->Say("recording from the Hub on the serial ports");
  } else {
    session->Say("recording from Transponder channel %d (announcement: %s)", channel, o.announce.c_str());
  }
  auto abandon = [&](std::string problem) {  // a copy: the session that holds it goes first
    session.reset();
    QvCFinishMocap(id);
    return Fail("record stopped: %s", problem.c_str());
  };
  if (!session->Connect(o.timeout) || !session->CheckDevices(o.timeout) || !session->Calibrate(o.timeout)) {
    return abandon(session->Problem());
  }
  QvCSetCaptureDataFormat(id, o.format);
  if (!session->SetupPose(o.timeout)) return abandon(session->Problem());
  if (!QvCStartRecordDeviceData(id, o.out.c_str(), static_cast<float>(o.rate))) {
    return abandon("the library did not start recording " + o.out);
  }
  if (!o.bvh.empty() && !QvCStartRecordMotionData(id, o.bvh.c_str(), static_cast<float>(o.rate), 1)) {
    return abandon("the library did not start recording " + o.bvh);
  }
  session->Say("recording %.1f s at %.0f Hz into %s (Ctrl-C ends it early)", o.seconds, o.rate, o.out.c_str());
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  const int frames = static_cast<int>(lround(o.seconds * o.rate));
  int recorded = 0;
  double next = NowSeconds();
  for (; recorded < frames && !interrupted.load() && !session->LinkLost(); ++recorded) {
    QvCAcquireDeviceData(id, true);
    QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    next += 1.0 / o.rate;
    SleepSeconds(next - NowSeconds());
  }
  const bool lost = session->LinkLost();
  const bool bvhWritten = o.bvh.empty() || QvCFinishRecordMotionData(id);
  QvCFinishRecordDeviceData(id);
  session->Say("recorded %d frames%s", recorded, lost ? "; the link went down" : "");
  session->Stop();
  session.reset();
  QvCFinishMocap(id);
  CaptureSummary summary;
  std::string why;
  if (!SummarizeCapture(o.out, &summary, &why)) return Fail("%s: %s", o.out.c_str(), why.c_str());
  printf("wrote %s: %d frames, %zu sensors\n", AbsolutePath(o.out).c_str(), summary.frames, summary.sensors.size());
  if (!o.bvh.empty()) {
    if (!bvhWritten) return Fail("the library did not write %s", o.bvh.c_str());
    printf("wrote %s\n", AbsolutePath(o.bvh).c_str());
  }
  return lost ? Fail("the device link went down after %d frames", recorded) : 0;
}

}  // namespace

void AddRecordCommand(CLI::App& parent, std::vector<Command>* commands) {
  auto o = std::make_shared<RecordOptions>();
  CLI::App* app = parent.add_subcommand("record", "Capture live from a Transponder channel or the Hub into a .qvm file");
  CLI::Option* channel = app->add_option("--channel", o->channel, "Transponder channel (1-255)");
  channel->check(CLI::Range(1, 255));
  CLI::Option* hub = app->add_flag("--hub", o->hub, "Record from the Hub on the serial ports");
  channel->excludes(hub);
  app->add_option("--out", o->out, "The capture file to write (.qvm)")->required();
  app->add_option("--bvh", o->bvh, "Also write the solved motion (standard humanoid) as BVH");
  app->add_option("--seconds", o->seconds, "Seconds to record (default 10)")->check(CLI::Range(0.1, 36000.0));
  app->add_option("--rate", o->rate, "Host frames per second (default 60)")->check(CLI::Range(1.0, 200.0));
  app->add_option("--format", o->format, "Data format: 1 orientations (default), 2 with raw readings, 3 packed")
      ->check(CLI::Range(1, 3));
  app->add_option("--announce", o->announce,
                  "Interfaces that carry the channel announcement: none (default), all, or names such as eth0");
  app->add_option("--serial-ports", o->serialPorts,
                  "Colon-separated serial devices of the Hub (default: QUVO_SERIAL_PORTS, else USB serial)");
  app->add_option("--timeout", o->timeout, "Seconds each session step may wait for the devices (default 30)")
      ->check(CLI::PositiveNumber);
  app->add_flag("--verbose", o->verbose, "Print the library's log lines on stderr");
  commands->push_back({app, [o] { return RunRecord(*o); }});
}

}  // namespace quvo::tool
