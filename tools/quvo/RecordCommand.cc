// quvo record: live capture from a Transponder channel or the Hub into a capture file,
// through the public C API: connect, check devices, calibrate, natural pose, then record
// for the given time at the host's frame rate.
#include <errno.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "BvhExport.h"
#include "CaptureSummary.h"
#include "Commands.h"
#include "LiveSession.h"
#include "OptionChecks.h"
#include "OutputFile.h"
#include "SourceChecks.h"
#include "StandardSkeleton.h"
#include "ToolStream.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

namespace quvo::tool {

namespace {

// Records a live take: RunRecord checks the options, reserves temporary output files, starts a
// library instance and walks a LiveSession through connecting, checking, calibrating and posing
// before its paced frame loop runs. Each pass acquires device data, solves the motion and updates
// RecordProgress. Afterwards the recordings are finished, the session is torn down before the
// instance, and the files are committed once the capture has been read back. AddRecordCommand
// binds the command line to a shared RecordOptions and queues the run as a callback.
struct RecordOptions {
  std::string stream;  // HOST:PORT of a VMC receiver, "" none
  int channel = -1;  // 1 and above: a Transponder channel
  bool hub = false;
  std::string out;
  std::string bvh;
  std::string gltf;  // the motion file as glTF instead: taken as bvh once checked
  std::string up = "z";
  std::string units = "m";
  double seconds = 10.0;
  double rate = 60.0;
  int format = 1;
  std::string announce = "none";
  std::string serialPorts;
  bool serialPortsGiven = false;
  double timeout = 30.0;
  bool force = false;
  std::vector<double> headingResets;  // seconds into the recording
};

// Floats per frame of the standard humanoid's motion recording (root position, then three
// angles for each joint and the base joint the library adds) and the most bytes the
// library's recording buffer can hold.
constexpr double kMotionRowBytes = (3 + 3 * 25) * 4.0;
constexpr double kMotionBufferBytes = 4294967295.0;

// Joins the ids with commas, each followed by its place when SensorPlace knows one; an id without
// a place appears as the bare number, and an empty list gives an empty string.
std::string SensorList(const std::vector<int>& ids) {
  std::string list;
  for (int s : ids) {
    const char* place = SensorPlace(s);
    list += (list.empty() ? "" : ", ") + std::to_string(s) + (place != nullptr ? std::string(" ") + place : "");
  }
  return list;
}

// Elapsed time, frames, frames without new data and the sensors reported missing, redrawn
// in place when standard output is a terminal (and the command is not --quiet).
class RecordProgress {
 public:
  explicit RecordProgress(double seconds) : enabled_(!Quiet() && isatty(STDOUT_FILENO) == 1), seconds_(seconds) {}
  void Update(double elapsed, int frames, int empty, const std::vector<int>& missing) {
    // next_ starts at 0, so the first call draws at once; after that, calls less than 0.25 s after
    // the last redraw return without building the text.
    if (!enabled_ || elapsed < next_) return;
    next_ = elapsed + kRedrawSeconds;
    const std::string ids = missing.empty() ? std::string("none") : SensorList(missing);
    // The carriage return goes back to the start of the line and the escape sequence clears it, so
    // a list that has become shorter leaves no old characters behind.
    printf("\r\033[K  elapsed %.1f of %.1f s | frames %d | without new data %d | sensors missing %zu: %s", elapsed,
           seconds_, frames, empty, missing.size(), ids.c_str());
    fflush(stdout);
  }
  void Finish() {
    if (!enabled_) return;
    fputc('\n', stdout);
    fflush(stdout);
  }

 private:
  static constexpr double kRedrawSeconds = 0.25;
  bool enabled_;
  double seconds_;
  double next_ = 0.0;
};

// Works on a copy because a glTF path is moved into o.bvh, after which both motion formats share
// one path through the code. The option checks come first, so a usage mistake is reported before
// any file is created or device contacted.
int RunRecord(const RecordOptions& given) {
  RecordOptions o = given;
  const bool gltf = !o.gltf.empty();
  if (gltf && !o.bvh.empty()) return UsageError("one motion file per take: --bvh or --gltf");
  if (gltf && Extension(o.gltf) != "glb" && Extension(o.gltf) != "gltf") {
    return UsageError("the glTF file must end in .glb or .gltf: %s", o.gltf.c_str());
  }
  if (gltf && (o.up != "z" || o.units != "m")) return UsageError("--up and --units change BVH files; glTF is y up in metres");
  // The library writes glTF or BVH by the file's extension; a glTF take streams to disk.
  if (gltf) o.bvh = o.gltf;
  // The two sides are equal when both sources are given or neither is, and both cases are refused.
  // With the default channel -1 and no --hub, both are false.
  if (o.hub == (o.channel >= 1)) return UsageError("say where the suit is: --channel N (a Transponder) or --hub");
  if (Extension(o.out) != "qvm") return UsageError("the capture file must end in .qvm: %s", o.out.c_str());
  if (!gltf && !o.bvh.empty() && Extension(o.bvh) != "bvh") {
    return UsageError("the motion file must end in .bvh: %s", o.bvh.c_str());
  }
  BvhExportOptions exportOptions;
  // Taking the first character needs a non-empty string, which the default and the y-or-z check on
  // the option ensure.
  exportOptions.up = o.up[0];
  exportOptions.scale = o.units == "cm" ? 100.0 : 1.0;
  if (o.hub && o.format == 3) return UsageError("the Hub has no data format 3 (use 1 or 2)");
  // Rounds a partial frame up: 0.51 s at 60 Hz is 30.6, so 31 frames are recorded.
  const double frameCount = ceil(o.seconds * o.rate);
  // A row is 78 floats or 312 bytes, so the buffer holds 13765920 frames, which is 229432 s at 60
  // Hz. A glTF take skips this limit because it is not collected in that buffer.
  if (!gltf && !o.bvh.empty() && frameCount * kMotionRowBytes > kMotionBufferBytes) {
    return UsageError("%.0f s at %.0f Hz is longer than a BVH recording holds (%.0f frames)", o.seconds, o.rate,
                      floor(kMotionBufferBytes / kMotionRowBytes));
  }
  // The comparison is made in double, before the count is cast to int for the loop; casting a
  // value beyond the int range would be undefined.
  if (frameCount > INT32_MAX) return UsageError("%.0f s at %.0f Hz is more frames than a capture file holds", o.seconds, o.rate);
  // Channel 0 stands for the Hub in the library and session calls below.
  const int channel = o.hub ? 0 : o.channel;
  std::string why;
  std::vector<std::string> outputs = {o.out};
  if (!o.bvh.empty()) outputs.push_back(o.bvh);
  if (!CheckOutputs({}, outputs, o.force, &why)) return Fail("%s", why.c_str());
  if (o.hub && o.serialPortsGiven && !CheckSerialPorts(o.serialPorts, &why)) return Fail("%s", why.c_str());
  if (!o.hub && !TransponderPortFree(&why)) return Fail("%s", why.c_str());
  // From here a signal ends the take early (or the session before it), never the process.
  CatchInterrupts();
  // The outputs' directories are tried before the session: a take is never lost to them.
  OutputFile qvm(o.out);
  OutputFile bvh(o.bvh);
  // The library's own BVH, rewritten into bvh when --up or --units ask for a change.
  OutputFile libraryFile(o.bvh + ".solved.bvh");
  // Only a BVH can need the rewrite: a glTF take with --up y or --units cm has already been
  // refused, so its export options are still z and 1.0.
  const bool rewrite = !o.bvh.empty() && !exportOptions.AsWritten();
  if (!qvm.Create(&why) || (!o.bvh.empty() && !bvh.Create(&why)) || (rewrite && !libraryFile.Create(&why))) {
    return Fail("%s", why.c_str());
  }
  // The file the library writes to: the intermediate one when a rewrite follows, otherwise the
  // temporary file that is committed directly.
  const std::string& libraryBvh = rewrite ? libraryFile.TempPath() : bvh.TempPath();
  if (qvm.TempPath().size() > kMaxLibraryPath || (!o.bvh.empty() && libraryBvh.size() > kMaxLibraryPath)) {
    return UsageError("an output path is too long (240 characters at most)");
  }

  PrepareLibrary(o.announce, Verbose());
  // Static because the library is handed a pointer to these characters, not a string of its own; a
  // local would be gone while the global still pointed at it.
  static std::string ports;  // read when the serial system starts
  if (!o.serialPorts.empty()) {
    ports = o.serialPorts;
    qvSerialPortPaths = ports.c_str();
  }
  const int id = QvCStartMocap(channel);
  SkeletonJoints joints;
  // Id 0 means there is no instance to finish; if only the skeleton failed, the instance exists
  // and must be finished before returning.
  if (id == 0 || !DefineStandardSkeleton(id, &joints)) {
    if (id != 0) QvCFinishMocap(id);
    return Fail("the library did not set up a capture instance");
  }
  // The file keeps the rotations as the devices sent them: no smoothing before recording.
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  ToolStream stream;
  if (!stream.Start(id, o.stream, &why)) {
    QvCFinishMocap(id);
    return Fail("%s", why.c_str());
  }
  auto session = std::make_unique<LiveSession>(id, channel);
  if (o.hub) {
    session->Say("recording from the Hub on the serial ports");
  } else {
    session->Say("recording from Transponder channel %d (announcement: %s)", channel, o.announce.c_str());
  }
  // The way out for failures between here and the start of the frame loop. It drops the session
  // before finishing the instance, and an interrupt takes precedence over the problem text and has
  // its own exit code.
  auto abandon = [&](std::string problem) {  // a copy: the session that holds it goes first
    session.reset();
    QvCFinishMocap(id);
    if (Interrupted()) {
      Fail("record interrupted before the take began: nothing written");
      return kExitInterrupted;
    }
    return Fail("record stopped: %s", problem.c_str());
  };
  // The steps depend on their order, and the first failure skips the rest. Each step is given the
  // full timeout, not a share of it.
  if (!session->Connect(o.timeout) || !session->CheckDevices(o.timeout) || !session->Calibrate(o.timeout)) {
    return abandon(session->Problem());
  }
  QvCSetCaptureDataFormat(id, o.format);
  if (!session->SetupPose(o.timeout)) return abandon(session->Problem());
  // Catches a signal that arrived after the last step had succeeded. The empty text is never
  // printed, since abandon tests for the interrupt first.
  if (Interrupted()) return abandon("");
  // qvm.TempPath() is truncated by the library as it starts.
  if (!QvCStartRecordDeviceData(id, qvm.TempPath().c_str(), static_cast<float>(o.rate))) {
    return abandon("the library did not start recording " + o.out);
  }
  if (!o.bvh.empty() && !QvCStartRecordMotionData(id, libraryBvh.c_str(), static_cast<float>(o.rate), 1)) {
    return abandon("the library did not start recording " + o.bvh);
  }
  session->Say("recording %.1f s at %.0f Hz into %s (Ctrl-C ends it early)", o.seconds, o.rate, o.out.c_str());
  const int frames = static_cast<int>(frameCount);
  // Counts passes of the loop, including those that brought no new data; empty counts the latter
  // separately.
  int recorded = 0;
  int empty = 0;
  RecordProgress progress(o.seconds);
  const double begin = NowSeconds();
  double next = begin;
  std::vector<double> resets = o.headingResets;
  // Sorted so that a single index can walk through the resets, whatever order they were given in.
  std::sort(resets.begin(), resets.end());
  size_t nextReset = 0;
  // Four things besides the full count are not needed to stop: a signal, a lost link or a
  // recording error is enough, and each is tested before a frame begins, so recorded holds
  // completed frames only.
  for (; recorded < frames && !Interrupted() && !session->LinkLost() && session->RecordingError() == 0; ++recorded) {
    empty += QvCAcquireDeviceData(id, true) ? 0 : 1;
    // Reset times are measured in frames, not by the clock: 2 s at 60 Hz falls on the pass where
    // recorded is 120. At most one reset is made per frame, so two equal times take effect on
    // consecutive frames, and a time beyond the end of the take is never reached.
    if (nextReset < resets.size() && recorded >= resets[nextReset] * o.rate) {
      ++nextReset;
      // Comes after the frame's data is acquired and before its motion is solved, so the solve
      // below already follows the reset.
      const int reset = QvCResetHeading(id);
      session->Say(reset == 1 ? "heading reset: each sensor's heading taken from the natural pose"
                              : "heading reset refused: not capturing, or no sensor data yet");
    }
    QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    // Adds 1 because the loop increments recorded only after this pass.
    progress.Update(NowSeconds() - begin, recorded + 1, empty, session->SensorsReportedMissing());
    // Advances from the planned time rather than the present one, so the work in a frame is taken
    // off its sleep and delays do not add up. At 60 Hz the period is about 16.7 ms; a frame that
    // took 5 ms sleeps for 11.7 ms.
    next += 1.0 / o.rate;
    SleepSeconds(next - NowSeconds());
  }
  progress.Finish();
  // Kept in a variable because the session is destroyed before the final verdict needs it.
  const bool lost = session->LinkLost();
  // Cleared so that a value left by an earlier call cannot be reported as the cause if finishing
  // the motion file fails.
  errno = 0;
  const bool bvhWritten = o.bvh.empty() || QvCFinishRecordMotionData(id);
  // Saved at once, since the calls that follow may change errno.
  const int bvhError = errno;
  QvCFinishRecordDeviceData(id);
  // Read after the capture has been finished, so an error reported at that stage counts as well.
  const int qvmError = session->RecordingError();
  session->Say("recorded %d frames%s%s", recorded, lost ? "; the link went down" : "",
               Interrupted() ? "; ended early by a signal" : "");
  if (stream.Running()) session->Say("%s", stream.Summary().c_str());
  stream.Stop();
  // Copied out before the session goes; the comparison with the file's sensors at the end needs
  // it.
  const std::vector<int> found = session->SensorsFound();
  session->Stop();
  session.reset();
  QvCFinishMocap(id);
  // Failures are reported only now, after the teardown, so these returns have no library instance
  // left to finish.
  if (qvmError != 0) {
    // The frames before the failure stay readable under the temporary name.
    qvm.Keep();
    return Fail("cannot write %s: %s; the frames before that are in %s", o.out.c_str(), strerror(qvmError),
                qvm.TempPath().c_str());
  }
  if (!bvhWritten) {
    return Fail("cannot write %s%s%s", o.bvh.c_str(), bvhError != 0 ? ": " : "", bvhError != 0 ? strerror(bvhError) : "");
  }
  if (rewrite && !RewriteBvh(libraryBvh, bvh.TempPath(), exportOptions, &why)) return Fail("%s", why.c_str());
  CaptureSummary summary;
  // Reads the temporary file back before the commit, so a capture that cannot be summarized is not
  // committed under the requested name.
  if (!SummarizeCapture(qvm.TempPath(), &summary, &why)) return Fail("%s: %s", o.out.c_str(), why.c_str());
  // The capture is committed first; if the motion file then fails, the capture has already been
  // committed.
  if (!qvm.Commit(&why) || (!o.bvh.empty() && !bvh.Commit(&why))) return Fail("%s", why.c_str());
  printf("wrote %s: %d frames, %zu sensors\n", AbsolutePath(o.out).c_str(), summary.frames, summary.sensors.size());
  if (!o.bvh.empty()) printf("wrote %s\n", AbsolutePath(o.bvh).c_str());
  // Both files are already committed here: a lost link or a silent sensor makes the command fail
  // but does not discard the take.
  if (lost) return Fail("the device link went down after %d frames", recorded);
  std::vector<int> silent;
  // Collects sensors that the session found but the file lacks: found 1, 2, 3 with a file holding
  // 1 and 3 gives 2.
  for (int s : found) {
    if (std::find(summary.sensors.begin(), summary.sensors.end(), s) == summary.sensors.end()) silent.push_back(s);
  }
  if (!silent.empty()) {
    return Fail("%zu of the %zu sensors found sent no data during the take: %s", silent.size(), found.size(),
                SensorList(silent).c_str());
  }
  return 0;
}

}  // namespace

void AddRecordCommand(CLI::App& parent, std::vector<Command>* commands) {
  // Shared because the parser writes into these fields after this function has returned; the
  // callback below holds the pointer that keeps them alive.
  auto o = std::make_shared<RecordOptions>();
  CLI::App* app = parent.add_subcommand("record", "Capture live from a Transponder channel or the Hub into a .qvm file");
  CLI::Option* channel = app->add_option("--channel", o->channel, "Transponder channel (1-255)");
  channel->check(CLI::Range(1, 255));
  CLI::Option* hub = app->add_flag("--hub", o->hub, "Record from the Hub on the serial ports");
  // The parser refuses both options together; the case of neither is left to RunRecord.
  channel->excludes(hub);
  app->add_option("--out", o->out, "The capture file to write (.qvm)")->required();
  app->add_option("--bvh", o->bvh, "Also write the solved motion (standard humanoid) as BVH");
  AddStreamOption(app, "--stream", &o->stream, "Also stream the solved motion as VMC to HOST:PORT");
  app->add_option("--gltf", o->gltf, "Also write the solved motion as glTF 2.0: .glb or .gltf, y up, metres");
  app->add_option("--up", o->up, "Up axis of the BVH: z as the library solves (default), or y (facing +z)")
      ->check(CLI::IsMember({"y", "z"}));
  app->add_option("--units", o->units, "Lengths of the BVH: m (default) or cm")->check(CLI::IsMember({"m", "cm"}));
  app->add_option("--seconds", o->seconds, "Seconds to record, above 0 (default 10)")->check(PositiveSeconds());
  app->add_option("--rate", o->rate, "Host frames per second (default 60)")->check(CLI::Range(1.0, 200.0));
  app->add_option("--format", o->format, "Data format: 1 orientations (default), 2 with raw readings, 3 packed")
      ->check(CLI::Range(1, 3));
  app->add_option("--announce", o->announce,
                  "Interfaces that carry the channel announcement: none (default), all, or names such as eth0");
  CLI::Option* ports = app->add_option("--serial-ports", o->serialPorts,
                                       "Colon-separated serial devices of the Hub (default: QUVO_SERIAL_PORTS, else USB serial)");
  app->add_option("--timeout", o->timeout, "Seconds each session step may wait for the devices (default 30)")
      ->check(CLI::PositiveNumber);
  app->add_flag("--force", o->force, "Overwrite existing output files");
  app->add_option("--reset-heading", o->headingResets,
                  "Reset the sensors' heading this many seconds into the recording, the wearer standing in the "
                  "natural pose (repeatable)")
      ->check(CLI::NonNegativeNumber);
  commands->push_back({app, [o, ports] {
                         // Known only after parsing, so it is asked inside the callback. The count
                         // tells an explicitly given list, even an empty one, from an absent
                         // option, and RunRecord checks the Hub's ports only when one was given.
                         o->serialPortsGiven = ports->count() > 0;
                         return RunRecord(*o);
                       }});
}

}  // namespace quvo::tool
