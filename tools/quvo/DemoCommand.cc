// quvo demo: a whole capture session against a simulated suit, with no hardware.
//
// The simulated Transponder runs inside this process and talks to the library over
// loopback; the channel announcement is off, so no packet reaches the machine's own
// interfaces. The session goes through the public C API as a host would: connect, check
// devices, calibrate, natural pose, then the procedural walk captured at 60 Hz while the
// device data is recorded into demo.qvm and the solved motion into demo.bvh; demo.png shows
// the motion.
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "CaptureSummary.h"
#include "Commands.h"
#include "FootSkate.h"
#include "LiveSession.h"
#include "LiveView.h"
#include "OutputFile.h"
#include "QvTransponderSim.h"
#include "SkeletonPicture.h"
#include "SolveStats.h"
#include "StandardSkeleton.h"
#include "ToolStream.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

// Registers the demo command and runs one capture from start to finish, with simulator, library
// and host loop all in one process. AddDemoCommand fills these options from the command line and
// RunDemo works through them: it reserves the output files, starts the library, then the
// simulator, takes the session through its setup steps and solves frames at a fixed pace. The
// recordings go to temporary paths and are committed only after they have been read back. Teardown
// has an order to keep: simulator, then session, then the library instance, whose id the others
// use.
struct DemoOptions {
  std::string out = ".";
  double seconds = 10.0;
  double rate = 60.0;  // Hz, host frames
  int channel = 1;
  bool force = false;
  std::string stream;  // HOST:PORT of a VMC receiver, "" none
  bool view = false;  // show the session in the browser, then serve until Ctrl-C
  std::string listen = "127.0.0.1:8765";
};

constexpr int kSimulatorRateHz = 120;  // the suit streams faster than the host reads
// Applies to each of the four setup steps separately, not to the setup as a whole.
constexpr double kStepTimeoutSeconds = 10.0;

// Returns 0 only when every requested frame was solved. The files are committed before that last
// check, so a run with unsolved frames still leaves its output behind while reporting failure.
int RunDemo(const DemoOptions& o) {
  std::string why;
  if (!MakeDirectory(o.out, &why)) return Fail("cannot use %s as the output directory: %s", o.out.c_str(), why.c_str());
  const std::string qvmPath = JoinPath(o.out, "demo.qvm");
  const std::string bvhPath = JoinPath(o.out, "demo.bvh");
  const std::string pngPath = JoinPath(o.out, "demo.png");
  // Done before the library or the simulator starts, so an existing file without --force costs no
  // capture time.
  if (!CheckOutputs({}, {qvmPath, bvhPath, pngPath}, o.force, &why)) return Fail("%s", why.c_str());
  OutputFile qvm(qvmPath);
  OutputFile bvhOut(bvhPath);
  if (!qvm.Create(&why) || !bvhOut.Create(&why)) return Fail("%s", why.c_str());
  // The length is checked on the temporary path because that is the one handed to the library's
  // recorder, not the final name.
  if (bvhOut.TempPath().size() > kMaxLibraryPath) {
    return UsageError("the output directory's path is too long (230 characters at most)");
  }

  CatchInterrupts();
  // Before the library starts: its announcement must never reach a real interface.
  PrepareLibrary("none", Verbose());
  printf("quvo demo: a simulated suit walking for %.1f s, captured at %.0f Hz over loopback (no hardware)\n",
         o.seconds, o.rate);

  // An id of 0 means no instance. Once the id is valid, every early return has to call
  // QvCFinishMocap first.
  const int id = QvCStartMocap(o.channel);
  if (id == 0) return Fail("the library did not start a capture instance");
  SkeletonJoints joints;
  if (!DefineStandardSkeleton(id, &joints)) {
    QvCFinishMocap(id);
    return Fail("the library refused the standard skeleton");
  }
  ToolStream stream;
  if (!stream.Start(id, o.stream, &why)) {
    QvCFinishMocap(id);
    return Fail("%s", why.c_str());
  }
  // Declared before the view, which holds a pointer to it: locals are destroyed in reverse order,
  // so the view goes first. The view stays null without --view, hence the test before each use.
  ViewerServer server;
  std::unique_ptr<LiveView> view;
  if (o.view) {
    view = std::make_unique<LiveView>(&server, id, joints, "the demo's simulated suit", o.rate);
    if (!StartViewer(&server, o.listen, &why)) {
      stream.Stop();
      QvCFinishMocap(id);
      return Fail("%s", why.c_str());
    }
  }
  // On the heap so that both endings can destroy it with reset() before QvCFinishMocap ends the
  // instance it was built on.
  auto session = std::make_unique<LiveSession>(id, o.channel);
  if (view) view->Follow(session.get());
  session->Say("library started: instance 0x%08X on Transponder channel %d, standard humanoid of %d joints",
               static_cast<unsigned>(id), o.channel, joints.count);

  quvo::sim::QvTransponderSimOptions simOptions;
  simOptions.host = "127.0.0.1";  // told, not discovered: the announcement is off
  simOptions.channel = o.channel;
  simOptions.rateHz = kSimulatorRateHz;
  simOptions.portMask = 3;
  // These five are part of the 15 sensors named in the message below. That count is written out
  // there, so a change here needs the text changed too.
  simOptions.extraSensors = {11, 12, 13, 16, 17};
  simOptions.gait = quvo::simmotion::Gait::kWalk;
  auto sim = std::make_unique<quvo::sim::QvTransponderSim>(simOptions);
  sim->Start();
  session->Say("simulated Transponder started: 15 sensors, procedural walk, %d Hz to 127.0.0.1", kSimulatorRateHz);

  // The one way out for failures between the simulator's start and the capture loop. An interrupt
  // is tested first because it also makes a setup step fail, and it has its own exit code.
  auto abandon = [&](std::string problem) {  // a copy: the session that holds it goes first
    sim->Stop();
    session.reset();
    QvCFinishMocap(id);
    if (Interrupted()) {
      Fail("demo interrupted before the capture: no output written");
      return kExitInterrupted;
    }
    return Fail("demo stopped: %s", problem.c_str());
  };
  // Returns true so that it can stand in front of a session call in the && chain below; the viewer
  // then shows the step's name before the step begins.
  auto step = [&](const char* name) {
    if (view) view->Step(name);
    return true;
  };
  // The chain stops at the first failure: if the calibration fails, the natural pose is never
  // attempted.
  if (!(step("connect") && session->Connect(kStepTimeoutSeconds)) ||
      !(step("check devices") && session->CheckDevices(kStepTimeoutSeconds)) ||
      !(step("calibration") && session->Calibrate(kStepTimeoutSeconds)) ||
      !(step("natural pose") && session->SetupPose(kStepTimeoutSeconds))) {
    // The viewer gets the text now, because abandon destroys the session that holds it.
    if (view) view->Problem(session->Problem());
    return abandon(session->Problem());
  }
  step("capturing");

  // Device data first: a device-data recording started later would end the motion one.
  if (!QvCStartRecordDeviceData(id, qvm.TempPath().c_str(), static_cast<float>(o.rate))) {
    return abandon("the library did not start recording " + qvmPath);
  }
  if (!QvCStartRecordMotionData(id, bvhOut.TempPath().c_str(), static_cast<float>(o.rate), 1)) {
    return abandon("the library did not start recording " + bvhPath);
  }
  session->Say("recording %s and %s", qvmPath.c_str(), bvhPath.c_str());

  FootSkateMeter skate;
  SolveTimes times;
  // Rounded, not cut, so a product that lands just below a whole number loses no frame. 10 s at 60
  // Hz gives 600; the option ranges keep the count between 5 and 120000.
  const int frames = static_cast<int>(lround(o.seconds * o.rate));
  int solved = 0;
  // Deadlines are absolute and advance by exactly one period. At 60 Hz a frame has 16.7 ms: after
  // 2 ms of work the loop sleeps 14.7 ms, and a late frame shortens the following sleeps instead
  // of shifting the whole schedule.
  double next = NowSeconds();
  for (int f = 0; f < frames && !session->LinkLost() && !Interrupted(); ++f) {
    const bool fresh = QvCAcquireDeviceData(id, true);  // a frame without new data is extrapolated
    // Only the solve is timed; reading the device data, the viewer and the sleep stay outside the
    // measurement.
    const double start = NowSeconds();
    const bool ok = QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    const double elapsed = NowSeconds() - start;
    if (view) view->Frame(fresh);
    // Unsolved frames enter neither the solve times nor the foot skate, so both describe solved
    // frames only.
    if (ok) {
      ++solved;
      times.Add(elapsed);
      // One list per side, each with three points in the order foot, toe, toe end.
      std::vector<std::vector<SkatePoint>> feet(2);
      for (int side = 0; side < 2; ++side) {
        for (int j : {joints.foot[side], joints.toe[side], joints.toeEnd[side]}) {
          // Elements 4 to 6 are used as the joint's position. The array starts as 1, 0, 0, 0 and a
          // zero position, so it never holds undefined values.
          float motion[7] = {1, 0, 0, 0, 0, 0, 0};
          QvCGetBoneJointMotionData(id, j, motion, true);
          feet[static_cast<size_t>(side)].push_back({motion[4], motion[5], motion[6]});
        }
      }
      skate.AddFrame(feet);
    }
    next += 1.0 / o.rate;
    SleepSeconds(next - NowSeconds());
  }
  // Read before the simulator is stopped below, since that ends the link as well and would look
  // like a loss during the capture.
  const bool lost = session->LinkLost();
  const bool bvhWritten = QvCFinishRecordMotionData(id);
  QvCFinishRecordDeviceData(id);
  // Has to be fetched while the session still exists; it is reported only after the teardown.
  const int qvmError = session->RecordingError();
  session->Say("capture: %d frames solved of %d host frames", solved, frames);
  if (stream.Running()) session->Say("%s", stream.Summary().c_str());
  stream.Stop();
  step("stopped");
  session->Stop();
  sim->Stop();
  session.reset();
  QvCFinishMocap(id);
  // Tested before the other outcomes because Ctrl-C also ends the loop early. Returning here skips
  // both Commit calls.
  if (Interrupted()) {
    fprintf(stderr, "quvo: demo interrupted: the capture was finished, no output written\n");
    return kExitInterrupted;
  }
  if (lost) return Fail("demo stopped: the simulated Transponder's link went down during capture");
  if (qvmError != 0) return Fail("cannot write %s: %s", qvmPath.c_str(), strerror(qvmError));
  if (!bvhWritten) return Fail("cannot write %s", bvhPath.c_str());

  CaptureSummary capture;
  // Reads the recording back from its temporary path, so a capture that cannot be summarised fails
  // before it gets its final name.
  if (!SummarizeCapture(qvm.TempPath(), &capture, &why)) return Fail("%s: %s", qvmPath.c_str(), why.c_str());
  BvhFile bvh;
  // Draws the picture from the recorded BVH, not from the live frames, and hands back the parsed
  // file for the joint and frame counts printed below.
  if (!RenderBvhFile(bvhOut.TempPath(), pngPath, PictureOptions(), &why, &bvh)) return Fail("%s", why.c_str());
  if (!qvm.Commit(&why) || !bvhOut.Commit(&why)) return Fail("%s", why.c_str());

  const SkateSummary s = skate.Summary();
  printf("\nresults\n");
  printf("  frames solved    %d of %d (%.1f s at %.0f Hz)\n", solved, frames, frames / o.rate, o.rate);
  printf("  solve time       mean %.1f us, median %.1f us, p99 %.1f us, max %.1f us per frame\n", times.Mean(),
         times.Quantile(0.5), times.Quantile(0.99), times.Quantile(1.0));
  // The meter works in the skeleton's metres, so the factor 1000 prints 0.0042 as 4.20 mm.
  printf("  foot skate       %d stance phases: drift mean %.2f mm, max %.2f mm (skeleton in metres)\n", s.phases,
         1000.0 * s.meanDrift, 1000.0 * s.maxDrift);
  printf("\nfiles\n");
  printf("  %s  capture file, version %d, %d frames, %zu sensors\n", AbsolutePath(qvmPath).c_str(), capture.version,
         capture.frames, capture.sensors.size());
  printf("  %s  BVH motion, %d joints, %d frames\n", AbsolutePath(bvhPath).c_str(), bvh.JointCount(),
         bvh.FrameCount());
  printf("  %s  picture: front and side views at %d frames\n", AbsolutePath(pngPath).c_str(),
         static_cast<int>(PictureFrames(bvh.FrameCount(), PictureOptions().panels).size()));
  printf("\nnext: quvo info %s | quvo play %s --bvh played.bvh | quvo render %s --png walk.png\n", qvmPath.c_str(),
         qvmPath.c_str(), bvhPath.c_str());
  if (solved != frames) return Fail("only %d of %d frames were solved", solved, frames);
  // Reached only after a complete capture, so Ctrl-C here is the normal end and the command still
  // returns 0. The flush makes the address appear even when the output is piped.
  if (o.view) {
    printf("\nviewer: still at %s with the last frame; Ctrl-C ends it\n", server.Url().c_str());
    fflush(stdout);
    while (!Interrupted()) SleepSeconds(0.1);
  }
  return 0;
}

}  // namespace

void AddDemoCommand(CLI::App& parent, std::vector<Command>* commands) {
  // Shared because the parser writes into these fields after this function has returned; the
  // callback's copy of the pointer keeps them alive until the command has run.
  auto o = std::make_shared<DemoOptions>();
  CLI::App* app = parent.add_subcommand(
      "demo", "Run a whole session against a simulated suit on loopback and write demo.qvm, demo.bvh, demo.png");
  app->add_option("--out", o->out, "Directory for the three files (default: the current directory)");
  app->add_option("--seconds", o->seconds, "Seconds of walking to capture (default 10)")
      ->check(CLI::Range(0.5, 600.0));
  app->add_option("--rate", o->rate, "Host frames per second (default 60)")->check(CLI::Range(10.0, 200.0));
  app->add_option("--channel", o->channel, "Transponder channel of the session (default 1)")
      ->check(CLI::Range(1, 255));
  app->add_flag("--force", o->force, "Overwrite the files of an earlier demo");
  AddStreamOption(app, "--stream", &o->stream, "Also stream the solved motion as VMC to HOST:PORT");
  app->add_flag("--view", o->view, "Show the session live in the browser (prints the URL), then serve until Ctrl-C");
  app->add_option("--listen", o->listen, "With --view: ADDR:PORT of the viewer (default 127.0.0.1:8765)");
  commands->push_back({app, [o] { return RunDemo(*o); }});
}

}  // namespace quvo::tool
