// quvo view: the motion in a browser. A capture file (.qvm, through the solver on the
// standard humanoid) or a BVH file is solved once and each page plays it as it asks; a live
// session (--channel N or --hub, the steps of `record`) pushes every solved host frame. The
// command prints the viewer's URL and serves until Ctrl-C.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BvhFile.h"
#include "CaptureInput.h"
#include "CaptureSummary.h"
#include "Commands.h"
#include "LiveSession.h"
#include "LiveView.h"
#include "OutputFile.h"
#include "SolveStats.h"
#include "SourceChecks.h"
#include "StandardSkeleton.h"
#include "ToolCommon.h"
#include "ToolStream.h"
#include "ViewerMessages.h"
#include "ViewerServer.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

namespace quvo::tool {

namespace {

// Values that hold when an option is absent. A channel of -1 means none was given; the Hub has its
// own flag and becomes channel 0 in ViewLive().
struct ViewOptions {
  std::string file;
  int channel = -1;
  bool hub = false;
  std::string record;
  std::string listen = "127.0.0.1:8765";
  double rate = 60.0;
  double seconds = 0.0;  // live: 0 until Ctrl-C
  std::string announce = "none";
  std::string serialPorts;
  double timeout = 30.0;
  bool force = false;
  bool verbose = false;
  std::string stream;  // live: HOST:PORT of a VMC receiver, "" none
};

// How long a Ctrl-C can go unnoticed while a file is being served.
constexpr double kServeSleepSeconds = 0.1;

// CPU time of the calling thread (s): what a frame costs the host thread, sleeps and
// preemption left out.
double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Set by the connection callback. SolveCapture() clears it before connecting and tests it right
// after the call, so a connection counts only if the callback has reported it by then.
bool heardFile = false;
void OnFileConnection(int, bool connected, void*) { heardFile = connected; }

// The take's root path and the bind height (z up, floor at 0) for the page.
void DescribeTake(const ViewerTake& take, const std::vector<float>& bind, ViewerHello* hello) {
  float top = 0.0f, bottom = 0.0f;
  // Starts at index 2 to visit the z values. Both limits begin at 0, so the floor is included:
  // joints between 0.1 and 1.7 give a height of 1.7, not 1.6. A flat or empty pose falls back to
  // 1.0.
  for (size_t k = 2; k < bind.size(); k += 3) top = std::max(top, bind[k]), bottom = std::min(bottom, bind[k]);
  hello->skeleton.height = top - bottom > 0.0f ? top - bottom : 1.0;
  hello->frames = take.Frames();
  hello->rate = take.rate;
  const int root = 0;
  for (int f = 0; f < take.Frames(); ++f) {
    // Positions lie frame by frame, three floats per joint: with 20 joints, the root of frame 2
    // starts at (2 * 20 + 0) * 3 = 120.
    const size_t at = (static_cast<size_t>(f) * static_cast<size_t>(take.joints) + root) * 3;
    hello->rootPath.insert(hello->rootPath.end(), &take.positions[at], &take.positions[at] + 3);
  }
}

// A capture file through the solver: every frame's global joint positions.
bool SolveCapture(const std::string& path, bool verbose, ViewerTake* take, ViewerHello* hello, std::string* why) {
  CaptureInput input;
  if (!input.Open(path, why)) return false;
  CaptureSummary summary;
  // The summary supplies the frame count that bounds the solving loop, and a refused or empty file
  // is turned away before the library is set up.
  if (!SummarizeCapture(input.ReadPath(), &summary, why)) {
    *why = path + ": refused: " + *why;
    return false;
  }
  if (summary.frames == 0) {
    *why = path + ": holds no frames to show";
    return false;
  }
  PrepareLibrary("none", verbose);
  const int id = QvCStartMocap(-1);
  SkeletonJoints joints;
  // Has to be cleared before the chain below, which stops at its first failure: the skeleton is
  // defined before the file is connected. The comma expression drops the smoothing call's result,
  // so that call cannot break the chain.
  heardFile = false;
  // As `play` does: the file holds the samples as the live session smoothed them.
  const bool ready = id != 0 && DefineStandardSkeleton(id, &joints) &&
                     (QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f), true) &&
                     QvCConnectFile(id, input.ReadPath().c_str(), OnFileConnection) && heardFile;
  if (ready) {
    take->joints = joints.count;
    take->rate = summary.rate > 0 ? summary.rate : 60.0;
    std::vector<float> bind;
    float m[7];
    // The bind pose is read here, before the loop below acquires and solves its first frame;
    // afterwards the same call returns solved motion.
    for (int j = 0; j < joints.count; ++j) {
      QvCGetBoneJointMotionData(id, j, m, true);
      bind.insert(bind.end(), &m[4], &m[7]);
    }
    // An interrupt leaves a shortened take while the function still returns true; ViewFile() tests
    // Interrupted() before it looks at the result, so that take is not shown.
    for (int f = 0; f < summary.frames && !Interrupted(); ++f) {
      QvCAcquireDeviceData(id, true);
      QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
      for (int j = 0; j < joints.count; ++j) {
        QvCGetBoneJointMotionData(id, j, m, true);
        take->positions.insert(take->positions.end(), &m[4], &m[7]);
      }
    }
    hello->skeleton.names = joints.names;
    hello->skeleton.parents = joints.parents;
    DescribeTake(*take, bind, hello);
    // Replaces the height DescribeTake() has just measured from the bind joints, so this has to
    // stay after that call.
    hello->skeleton.height = kStandardHeight;
  }
  // Runs on success and failure alike, since the instance may exist even though a later link of
  // the chain failed; an id of 0 means there is nothing to finish.
  if (id != 0) {
    QvCDisconnect(id);
    QvCFinishMocap(id);
  }
  if (!ready) *why = path + ": the library could not play it";
  return ready;
}

// A BVH file's named joints by forward kinematics, turned z up when the file is y up.
bool ReadBvh(const std::string& path, ViewerTake* take, ViewerHello* hello, std::string* why) {
  BvhFile bvh;
  if (!bvh.Load(path, why)) return false;
  const bool yUp = bvh.UpAxis() == 'y';
  // named lists the file's joints that have a name; index maps a file joint to its place in that
  // list, or -1. With Hips, an unnamed joint and Chest (parent 0), named is {0, 2}, index is {0,
  // -1, 1} and Chest keeps parent 0. A named joint below an unnamed one gets -1 and becomes a
  // root. Parents have to precede their children, or their entry is still -1.
  std::vector<int> named, index(bvh.Joints().size(), -1);
  for (size_t j = 0; j < bvh.Joints().size(); ++j) {
    const BvhJoint& joint = bvh.Joints()[j];
    if (joint.name.empty()) continue;
    index[j] = static_cast<int>(named.size());
    named.push_back(static_cast<int>(j));
    hello->skeleton.names.push_back(joint.name);
    hello->skeleton.parents.push_back(joint.parent >= 0 ? index[static_cast<size_t>(joint.parent)] : -1);
  }
  // Appends one pose in the order of named, the order the page's names and parents use. In a y up
  // file the point (1, 2, 3) becomes (1, -3, 2).
  auto add = [&](int frame, std::vector<float>* out) {
    const std::vector<BvhPoint> p = bvh.Positions(frame);
    for (int j : named) {
      const BvhPoint& q = p[static_cast<size_t>(j)];
      // y up, facing +z, becomes the library's z up, facing -y.
      const double x = q.x, y = yUp ? -q.z : q.y, z = yUp ? q.y : q.z;
      out->insert(out->end(), {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
    }
  };
  take->joints = static_cast<int>(named.size());
  take->rate = bvh.FrameTime() > 0.0 ? 1.0 / bvh.FrameTime() : 60.0;
  std::vector<float> bind;
  // The pose returned for frame -1 serves as the bind pose and is kept out of the take, so it does
  // not count as a frame.
  add(-1, &bind);
  for (int f = 0; f < bvh.FrameCount(); ++f) add(f, &take->positions);
  if (take->Frames() == 0) {
    *why = path + ": holds no frames to show";
    return false;
  }
  DescribeTake(*take, bind, hello);
  return true;
}

// Both callers stop the server first, so the printed counts cover the whole run.
void SayCounters(const ViewerServer& server) {
  const ViewerCounters c = server.Counters();
  printf("viewer: %d page%s opened, %lld messages sent, %lld dropped by full queues, %lld connection%s refused\n",
         c.pagesSeen, c.pagesSeen == 1 ? "" : "s", c.sent, c.dropped, c.refused, c.refused == 1 ? "" : "s");
}

int ViewFile(const ViewOptions& o) {
  const std::string kind = Extension(o.file);
  if (kind != "qvm" && kind != "bvh") return UsageError("quvo view shows a .qvm or a .bvh file, not %s", o.file.c_str());
  CatchInterrupts();
  auto take = std::make_shared<ViewerTake>();
  ViewerHello hello;
  hello.mode = "file";
  // Extension() returns lower case, so "dir/WALK.QVM" is accepted and titled "WALK.qvm".
  hello.title = BaseName(o.file) + "." + kind;
  std::string why;
  const bool read = kind == "qvm" ? SolveCapture(o.file, o.verbose, take.get(), &hello, &why)
                                  : ReadBvh(o.file, take.get(), &hello, &why);
  // Comes before the test of read, so a Ctrl-C during a long solve ends with 130 whether or not
  // the solve succeeded.
  if (Interrupted()) return kExitInterrupted;
  if (!read) return Fail("%s", why.c_str());
  ViewerServer server;
  // The hello and the take are in place before StartViewer() opens the port, so the first page
  // finds both.
  server.SetHello(HelloJson(hello));
  server.SetTake(take);
  if (!StartViewer(&server, o.listen, &why)) return Fail("%s", why.c_str());
  printf("showing %s: %zu joints, %d frames at %.0f Hz\n", o.file.c_str(), hello.skeleton.names.size(), take->Frames(),
         take->rate);
  fflush(stdout);
  while (!Interrupted()) SleepSeconds(kServeSleepSeconds);
  server.Stop();
  SayCounters(server);
  return 0;
}

// Runs in phases: checks that need no library, then the instance, stream, server and session, then
// the capture loop, then teardown. From the moment the instance exists, each early return has to
// finish it, after stopping whatever was started on it.
int ViewLive(const ViewOptions& o) {
  if (!o.record.empty() && Extension(o.record) != "qvm") {
    return UsageError("the capture file must end in .qvm: %s", o.record.c_str());
  }
  // The Hub is channel 0 for both the instance and the session, and --hub excludes --channel on
  // the command line.
  const int channel = o.hub ? 0 : o.channel;
  std::string why;
  bool exposed = false;
  // StartViewer() checks the address again; testing it here keeps a typing error from costing a
  // library start, and returns the usage exit code.
  if (!CheckListen(o.listen, &exposed, &why)) return UsageError("%s", why.c_str());
  if (!o.record.empty() && !CheckOutputs({}, {o.record}, o.force, &why)) return Fail("%s", why.c_str());
  if (o.hub && !o.serialPorts.empty() && !CheckSerialPorts(o.serialPorts, &why)) return Fail("%s", why.c_str());
  if (!o.hub && !TransponderPortFree(&why)) return Fail("%s", why.c_str());
  CatchInterrupts();
  // The recording is written to a temporary path and gets its requested name only in Commit(),
  // after the capture has ended without a write error.
  OutputFile qvm(o.record);
  if (!o.record.empty() && !qvm.Create(&why)) return Fail("%s", why.c_str());
  // Measured on the temporary path because that is the one handed to the library.
  if (!o.record.empty() && qvm.TempPath().size() > kMaxLibraryPath) {
    return UsageError("the capture file's path is too long (240 characters at most)");
  }

  PrepareLibrary(o.announce, o.verbose);
  // Static, so the characters behind c_str() stay valid until the process ends, whenever they are
  // read. The assignment has to come before QvCStartMocap().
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
  ToolStream stream;  // stopped before the instance is finished
  if (!stream.Start(id, o.stream, &why)) {
    QvCFinishMocap(id);
    return Fail("%s", why.c_str());
  }
  // Declaration order matters from here: view points to server and the session's pump callback
  // points to view, so destruction in reverse order ends each user before what it uses.
  ViewerServer server;
  const std::string source = o.hub ? "the Hub" : "Transponder channel " + std::to_string(channel);
  LiveView view(&server, id, joints, source, o.rate);
  if (!StartViewer(&server, o.listen, &why)) {
    stream.Stop();
    QvCFinishMocap(id);
    return Fail("%s", why.c_str());
  }
  auto session = std::make_unique<LiveSession>(id, channel);
  view.Follow(session.get());
  session->Say("viewing %s live", source.c_str());
  // The shared way out once the session exists. The problem is shown first because that refresh
  // still reads the session's sensors; after the reset the view must not be refreshed. The
  // instance goes last, since session and stream both work on it. A Ctrl-C during a step counts as
  // a normal end and returns 0.
  auto abandon = [&](std::string problem) {  // a copy: the session that holds it goes first
    view.Problem(problem);
    session.reset();
    server.Stop();
    stream.Stop();
    QvCFinishMocap(id);
    if (Interrupted()) return 0;
    return Fail("view stopped: %s", problem.c_str());
  };
  view.Step("connect");
  if (!session->Connect(o.timeout)) return abandon(session->Problem());
  view.Step("check devices");
  if (!session->CheckDevices(o.timeout)) return abandon(session->Problem());
  view.Step("calibration");
  if (!session->Calibrate(o.timeout)) return abandon(session->Problem());
  view.Step("natural pose");
  if (!session->SetupPose(o.timeout)) return abandon(session->Problem());
  // Recording begins only after calibration and the natural pose, so the connecting and checking
  // steps stay out of the file.
  if (!o.record.empty() && !QvCStartRecordDeviceData(id, qvm.TempPath().c_str(), static_cast<float>(o.rate))) {
    return abandon("the library did not start recording " + o.record);
  }
  view.Step("capturing");
  session->Say("capturing at %.0f Hz%s%s (Ctrl-C ends it)", o.rate, o.record.empty() ? "" : ", recording ",
               o.record.c_str());
  SolveTimes solve, viewer, clock;
  const double begin = NowSeconds();
  double next = begin;
  // Four things end the loop: Ctrl-C, a lost link, a recording error, or the time limit, where 0
  // seconds means no limit.
  while (!Interrupted() && !session->LinkLost() && session->RecordingError() == 0 &&
         (o.seconds <= 0.0 || NowSeconds() - begin < o.seconds)) {
    const double t0 = ThreadCpuSeconds();
    // When nothing new arrived the solve still runs and the frame is still shown; the view only
    // counts it as empty.
    const bool fresh = QvCAcquireDeviceData(id, true);
    QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    const double t1 = ThreadCpuSeconds();
    view.Frame(fresh);
    const double t2 = ThreadCpuSeconds();
    clock.Add(ThreadCpuSeconds() - t2);  // what one reading of the clock adds to each figure
    solve.Add(t1 - t0);
    viewer.Add(t2 - t1);
    // The due time advances from the start in fixed steps, not from the present moment: at 60 Hz
    // the third frame ends at begin + 0.05 s. A slow frame thus shortens the following wait
    // instead of lowering the average rate.
    next += 1.0 / o.rate;
    SleepSeconds(next - NowSeconds());
  }
  const double elapsed = NowSeconds() - begin;
  // Kept in a local because the final return needs it after the session has been destroyed.
  const bool lost = session->LinkLost();
  if (!o.record.empty()) QvCFinishRecordDeviceData(id);
  // Read after the recording is finished, so that an error from closing the file can count as
  // well.
  const int qvmError = session->RecordingError();
  // Like every refresh, this reads the session and therefore belongs before session.reset().
  view.Step("stopped");
  session->Say("%lld host frames in %.1f s (%.1f per second), %lld without new data%s", view.HostFrames(), elapsed,
               elapsed > 0 ? static_cast<double>(view.HostFrames()) / elapsed : 0.0, view.EmptyFrames(),
               lost ? "; the link went down" : "");
  printf("host thread per frame (CPU time): acquire and solve mean %.1f us (p99 %.1f), viewer mean %.1f us (p99 %.1f), "
         "each including %.1f us of clock reading\n",
         solve.Mean(), solve.Quantile(0.99), viewer.Mean(), viewer.Quantile(0.99), clock.Mean());
  if (stream.Running()) printf("%s\n", stream.Summary().c_str());
  // The session, server and stream stop before QvCFinishMocap(), while the instance they were
  // started with still exists.
  session->Stop();
  session.reset();
  server.Stop();
  stream.Stop();
  QvCFinishMocap(id);
  SayCounters(server);
  // After a write error the temporary file is kept under its own name, so the frames already
  // written can be used, and the requested name is not taken.
  if (qvmError != 0) {
    qvm.Keep();
    return Fail("cannot write %s: %s; the frames before that are in %s", o.record.c_str(), strerror(qvmError),
                qvm.TempPath().c_str());
  }
  if (!o.record.empty()) {
    if (!qvm.Commit(&why)) return Fail("%s", why.c_str());
    printf("wrote %s\n", AbsolutePath(o.record).c_str());
  }
  // A lost link makes the command fail even though the recording up to that point was committed
  // above.
  return lost ? Fail("the device link went down after %lld frames", view.HostFrames()) : 0;
}

int RunView(const ViewOptions& o) {
  const bool live = o.hub || o.channel >= 1;
  // Equal values are the two wrong cases: a live source together with a file (true, true) and
  // neither of them (false, false).
  if (live == !o.file.empty()) return UsageError("say what to show: a FILE (.qvm or .bvh), --channel N or --hub");
  if (!live && !o.record.empty()) return UsageError("--record goes with a live session (--channel N or --hub)");
  if (!live && !o.stream.empty()) return UsageError("--stream goes with a live session (--channel N or --hub)");
  return live ? ViewLive(o) : ViewFile(o);
}

}  // namespace

void AddViewCommand(CLI::App& parent, std::vector<Command>* commands) {
  // CLI11 writes into these fields while parsing, after this function has returned; the copy of
  // the pointer in the command's lambda keeps them alive until the run.
  auto o = std::make_shared<ViewOptions>();
  CLI::App* app = parent.add_subcommand(
      "view", "Show a .qvm or .bvh file, or a live session, in 3D in the browser (prints the URL, serves until Ctrl-C)");
  app->add_option("file", o->file, "The capture file (.qvm) or BVH file (.bvh) to show");
  CLI::Option* channel = app->add_option("--channel", o->channel, "Show a Transponder channel live (1-255)");
  channel->check(CLI::Range(1, 255));
  CLI::Option* hub = app->add_flag("--hub", o->hub, "Show the Hub on the serial ports live");
  channel->excludes(hub);
  app->add_option("--record", o->record, "Live: also record the device data into this capture file (.qvm)");
  app->add_option("--listen", o->listen,
                  "ADDR:PORT the viewer listens on (default 127.0.0.1:8765; another address exposes it, port 0 any)");
  // The lower bound also protects the capture loop, which divides by the rate.
  app->add_option("--rate", o->rate, "Live: host frames per second (default 60)")->check(CLI::Range(1.0, 200.0));
  app->add_option("--seconds", o->seconds, "Live: end after this many seconds (default: at Ctrl-C)")
      ->check(CLI::NonNegativeNumber);
  app->add_option("--announce", o->announce,
                  "Interfaces that carry the channel announcement: none (default), all, or names such as eth0");
  app->add_option("--serial-ports", o->serialPorts,
                  "Colon-separated serial devices of the Hub (default: QUVO_SERIAL_PORTS, else USB serial)");
  app->add_option("--timeout", o->timeout, "Seconds each session step may wait for the devices (default 30)")
      ->check(CLI::PositiveNumber);
  app->add_flag("--force", o->force, "Overwrite an existing capture file");
  // Defined here so that the value reaches PrepareLibrary(); main() finds this option and adds
  // only the missing --quiet.
  app->add_flag("--verbose", o->verbose, "Print the library's log lines on stderr");
  AddStreamOption(app, "--stream", &o->stream, "Live: also stream the solved motion as VMC to HOST:PORT");
  commands->push_back({app, [o] { return RunView(*o); }});
}

}  // namespace quvo::tool
