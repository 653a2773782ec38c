// quvo stream FILE.qvm --to HOST:PORT: plays a capture file through the solver on the
// standard humanoid, in real time, and streams every solved frame as VMC (OSC over UDP) to
// one receiver, as a live suit would: a VMC source without a suit.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "CaptureInput.h"
#include "CaptureSummary.h"
#include "Commands.h"
#include "StandardSkeleton.h"
#include "ToolCommon.h"
#include "ToolStream.h"
#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

struct StreamOptions {
  std::string file;
  std::string to;
  bool loop = false;
  double rate = 0.0;  // Hz; 0: the file's
  bool verbose = false;
};

bool heardConnected = false;
void OnConnection(int, bool connected, void*) { heardConnected = connected; }

// The capture instance of the command, finished however it ends (the stream first).
struct StreamedPlayback {
  int id = 0;
  ToolStream stream;
  ~StreamedPlayback() {
    stream.Stop();
    if (id == 0) return;
    QvCDisconnect(id);
    QvCFinishMocap(id);
  }
};

int RunStream(const StreamOptions& o) {
  CatchInterrupts();
  std::string why;
  CaptureInput input;
  if (!input.Open(o.file, &why)) return Fail("%s", why.c_str());
  CaptureSummary summary;
  if (!SummarizeCapture(input.ReadPath(), &summary, &why)) return Fail("%s: refused: %s", o.file.c_str(), why.c_str());
  if (summary.frames == 0) return Fail("%s: holds no frames to stream", o.file.c_str());
  const double rate = o.rate > 0.0 ? o.rate : summary.rate > 0 ? summary.rate : 60.0;

  PrepareLibrary("none", o.verbose);
  StreamedPlayback playback;
  playback.id = QvCStartMocap(-1);
  const int id = playback.id;
  SkeletonJoints joints;
  if (id == 0 || !DefineStandardSkeleton(id, &joints)) return Fail("the library did not set up a capture instance");
  // The file holds the samples as the live session smoothed them.
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  heardConnected = false;
  if (!QvCConnectFile(id, input.ReadPath().c_str(), OnConnection) || !heardConnected) {
    return Fail("%s: the library could not play it", o.file.c_str());
  }
  if (!playback.stream.Start(id, o.to, &why)) return Fail("%s", why.c_str());
  printf("streaming %s (%d frames) at %.0f Hz to %s as VMC%s\n", o.file.c_str(), summary.frames, rate, o.to.c_str(),
         o.loop ? ", looping until Ctrl-C" : "");
  fflush(stdout);

  const double begin = NowSeconds();
  long long frame = 0;
  for (; (o.loop || frame < summary.frames) && !Interrupted(); ++frame) {
    QvCAcquireDeviceData(id, true);
    QvCGenerateMotionFromMocapData(id, true, true, true, false, false);  // streamed as it is solved
    SleepSeconds(begin + static_cast<double>(frame + 1) / rate - NowSeconds());
  }
  printf("%s in %.1f s\n", playback.stream.Summary().c_str(), NowSeconds() - begin);
  // With --loop a signal is how the stream ends; a finite run cut short says so.
  if (Interrupted() && !o.loop) {
    fprintf(stderr, "quvo: stream interrupted after %lld of %d frames\n", frame, summary.frames);
    return kExitInterrupted;
  }
  return 0;
}

}  // namespace

void AddStreamCommand(CLI::App& parent, std::vector<Command>* commands) {
  auto o = std::make_shared<StreamOptions>();
  CLI::App* app = parent.add_subcommand(
      "stream", "Play a capture file in real time on the standard humanoid and stream the motion as VMC (OSC over UDP)");
  app->add_option("file", o->file, "The capture file (.qvm)")->required();
  AddStreamOption(app, "--to", &o->to, "The VMC receiver, HOST:PORT (receivers listen on 39539 by default)")
      ->required();
  app->add_flag("--loop", o->loop, "Play the file again and again until Ctrl-C");
  app->add_option("--rate", o->rate, "Frames per second (default: the file's rate)")->check(CLI::Range(1.0, 1000.0));
  app->add_flag("--verbose", o->verbose, "Print the library's log lines on stderr");
  commands->push_back({app, [o] { return RunStream(*o); }});
}

}  // namespace quvo::tool
