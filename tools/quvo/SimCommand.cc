// quvo sim transponder|hub|bootloader: the device simulators as stand-alone processes,
// streaming the procedural humanoid or replaying a capture file as a live device, or units
// waiting for a firmware image.
//
// The Transponder connects to the host address it is given (127.0.0.1 by default: run the
// host on this machine, or both inside a network namespace of your own); nothing here
// discovers hosts or broadcasts. The Hub opens pseudo-terminals and prints the
// QUVO_SERIAL_PORTS line that points a host at them.
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BootloaderPort.h"
#include "CaptureReplay.h"
#include "Commands.h"
#include "HubSimulator.h"
#include "OutputFile.h"
#include "QvTransponderSim.h"
#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// Runs simulated devices until a signal, a time limit or, for the bootloader units, the last image
// ends them. RunTransponder and RunHub share SimOptions, LoadReplay, Conditions and RunUntilDone:
// they load and check the motion source first, then start the simulator, poll and stop it.
// RunBootloader has its own loop, which watches each simulated unit and saves an image once its
// transfer has closed. All three stop through the same interrupted flag, and AddSimCommand gives
// each subcommand an options object of its own.
struct SimOptions {
  std::string host = "127.0.0.1";
  int channel = 1;
  int rate = 100;
  int format = 0;
  std::string gait = "walk";
  std::string replay;
  double seconds = 0.0;
  int ports = 2;
  std::string announce = "none";
  // Sensor conditions of the procedural motion.
  double noise = 0.0;   // degrees RMS
  double drift = 0.0;   // degrees per minute, at most
  std::string step;     // SENSOR:DEGREES@SECONDS
  uint64_t seed = 1;
};

// The conditions the options ask for; false with *why for a --step that does not parse.
bool Conditions(const SimOptions& o, quvo::simmotion::SensorConditions* out, std::string* why) {
  quvo::simmotion::SensorConditionSettings s;
  s.noiseDegrees = o.noise;
  s.driftDegreesPerMinute = o.drift;
  s.seed = o.seed;
  if (!o.step.empty()) {
    char tail = 0;
    // The trailing %c detects extra text: 8:30@5 converts three values and is accepted, 8:30@5s
    // converts four and is refused, and 8:30 converts only two.
    if (sscanf(o.step.c_str(), "%d:%lf@%lf%c", &s.stepSensor, &s.stepDegrees, &s.stepAtSeconds, &tail) != 3 ||
        s.stepSensor < 1 || s.stepSensor > 51 || s.stepAtSeconds < 0.0) {
      *why = "--step takes SENSOR:DEGREES@SECONDS (sensor 1-51, seconds from the capture's start), not " + o.step;
      return false;
    }
  }
  // A step that parsed has a sensor of at least 1, so this test catches it too. A seed on its own
  // is accepted with a replay.
  if (!o.replay.empty() && (s.noiseDegrees > 0.0 || s.driftDegreesPerMinute > 0.0 || s.stepSensor > 0)) {
    *why = "--noise, --drift and --step disturb the procedural motion, not a replayed file";
    return false;
  }
  *out = quvo::simmotion::SensorConditions(s);
  return true;
}

// Set by the signal handler and polled by the loops, so that stopping the simulators and printing
// the totals happen in ordinary code and not inside the handler.
std::atomic<bool> interrupted{false};
void OnSignal(int) { interrupted.store(true); }

// Runs until interrupted or `seconds` passed (0: no limit); report() is called every 100 ms.
template <typename Report>
void RunUntilDone(double seconds, Report report) {
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // With a limit of 0 this is simply the starting time, and the loop condition ignores it.
  const double end = NowSeconds() + seconds;
  while (!interrupted.load() && (seconds <= 0.0 || NowSeconds() < end)) {
    report();
    // Sets how quickly a signal or the time limit is noticed, as both are tested only between
    // sleeps.
    SleepSeconds(0.1);
  }
}

// Without a replay file this succeeds and leaves the replay as it was; callers test o.replay again
// before using it. A file that loads but holds no sensors counts as a failure, with the reason in
// *why.
bool LoadReplay(const SimOptions& o, CaptureReplay* replay, std::string* why) {
  if (o.replay.empty()) return true;
  if (!replay->Load(o.replay, why)) return false;
  if (replay->Sensors().empty()) {
    *why = o.replay + " holds no sensor data";
    return false;
  }
  return true;
}

int RunTransponder(const SimOptions& o) {
  struct in_addr address;
  // Accepts numeric IPv4 only, so a name such as localhost is refused. The parsed address serves
  // just this check; the simulator is given the text.
  if (inet_pton(AF_INET, o.host.c_str(), &address) != 1) {
    return Fail("--host must be a dotted IPv4 address, not %s", o.host.c_str());
  }
  PrepareLibrary(o.announce, Verbose());
  // Shared because the frame source below captures it and so keeps the loaded file alive for as
  // long as the simulator may call it.
  auto replay = std::make_shared<CaptureReplay>();
  std::string why;
  if (!LoadReplay(o, replay.get(), &why)) return Fail("cannot replay: %s", why.c_str());
  quvo::sim::QvTransponderSimOptions options;
  if (!Conditions(o, &options.conditions, &why)) return UsageError("%s", why.c_str());
  options.host = o.host;
  options.channel = o.channel;
  options.rateHz = o.rate;
  options.format = o.format;
  options.gait = o.gait == "idle" ? quvo::simmotion::Gait::kIdle : quvo::simmotion::Gait::kWalk;
  // The extra sensors of the procedural motion; a replay clears them and derives its own set.
  options.extraSensors = {11, 12, 13, 16, 17};
  if (!o.replay.empty()) {
    // The suit carries what the file holds.
    options.portMask = 0;
    options.extraSensors.clear();
    // Sensors 1-5 set bit 1 of the port mask and 6-10 set bit 2, while the five extra ids are
    // listed singly. A file with sensors 2, 7 and 12 gives mask 3 and the extra sensor 12; other
    // ids are not simulated.
    for (int s : replay->Sensors()) {
      if (s >= 1 && s <= 5) options.portMask |= 1;
      if (s >= 6 && s <= 10) options.portMask |= 2;
      if (s == 11 || s == 12 || s == 13 || s == 16 || s == 17) options.extraSensors.push_back(s);
    }
    options.frameSource = [replay](const std::vector<int>& ids, double seconds) {
      std::vector<quvo::sim::QvSimSample> samples;
      for (int id : ids) {
        const ReplaySample r = replay->Sample(id, seconds);
        // A sensor with no sample at this time is left out, so the result can be shorter than the
        // list of ids asked for.
        if (!r.present) continue;
        quvo::sim::QvSimSample s{};
        s.sensorId = id;
        s.rotation = {r.quaternion[0], r.quaternion[1], r.quaternion[2], r.quaternion[3]};
        for (int k = 0; k < 9; ++k) s.raw[k] = r.raw[k];
        samples.push_back(s);
      }
      return samples;
    };
  }
  quvo::sim::QvTransponderSim sim(options);
  sim.Start();
  printf("simulated Transponder: channel %d -> %s:%d, %d Hz, %s\n", o.channel, o.host.c_str(), options.tcpPort, o.rate,
         o.replay.empty() ? (o.gait + " (procedural)").c_str() : ("replaying " + o.replay).c_str());
  // Flushed because output to a pipe or file is buffered, and a program waiting for this line
  // would otherwise not see it until much later.
  fflush(stdout);
  bool wasConnected = false;
  bool wasStreaming = false;
  // Prints changes of state only, by comparing with the last state seen. The simulator is polled
  // every 100 ms, so a change that reverses between two polls is not shown.
  RunUntilDone(o.seconds, [&] {
    if (sim.IsConnected() != wasConnected) {
      wasConnected = sim.IsConnected();
      printf("%s\n", wasConnected ? "connected to the host" : "waiting for the host");
      fflush(stdout);
    }
    if (sim.IsStreaming() != wasStreaming) {
      wasStreaming = sim.IsStreaming();
      printf("%s\n", wasStreaming ? "streaming frames" : "stream stopped");
      const std::vector<int> leftOut = sim.SensorsLeftOut();
      // Reported when a stream starts, not when it stops, and repeated on a later start because
      // the format may differ by then.
      if (wasStreaming && !leftOut.empty()) {
        std::string ids;
        for (int id : leftOut) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        printf("format %d cannot carry every sensor in its 512-byte datagram: sensors %s are not sent "
               "(reported to the host as missing)\n",
               sim.StreamFormat(), ids.c_str());
      }
      fflush(stdout);
    }
  });
  sim.Stop();
  printf("frames sent: %llu\n", static_cast<unsigned long long>(sim.FramesSent()));
  return 0;
}

int RunHub(const SimOptions& o) {
  PrepareLibrary(o.announce, Verbose());
  auto replay = std::make_shared<CaptureReplay>();
  std::string why;
  if (!LoadReplay(o, replay.get(), &why)) return Fail("cannot replay: %s", why.c_str());
  quvo::simmotion::SensorConditions conditions;
  if (!Conditions(o, &conditions, &why)) return UsageError("%s", why.c_str());
  // Set through a function of the simulator's namespace rather than a member of the hub, so it has
  // to be in place before the hub starts.
  quvo::hubsim::SetSensorConditions(conditions);
  if (!o.replay.empty()) {
    // The callback holds its own reference to the replay, which lasts until the source is cleared
    // after the hub has stopped.
    quvo::hubsim::SetMotionSource([replay](int sensorId, double seconds) {
      const ReplaySample r = replay->Sample(sensorId, seconds);
      quvo::hubsim::SensorSample s;
      s.sensorId = sensorId;
      for (int k = 0; k < 4; ++k) s.quaternion[k] = r.quaternion[k];
      for (int k = 0; k < 9; ++k) s.raw[k] = r.raw[k];
      return s;
    });
  }
  quvo::hubsim::HubSimulator hub;
  // Ports are numbered from 0 and all are added before Start: --ports 2 adds hub ports 0 and 1.
  for (int port = 0; port < o.ports; ++port) {
    quvo::hubsim::HubPortConfig config;
    config.hubPort = port;
    config.rateHz = o.rate;
    if (hub.AddPort(config) == nullptr) return Fail("cannot open a pseudo-terminal for hub port %d", port);
  }
  if (!hub.Start()) return Fail("the Hub simulator did not start");
  // Printed once the hub has started, on a line of its own that can be used directly as an
  // environment setting for the host.
  printf("QUVO_SERIAL_PORTS=%s\n", hub.PortList().c_str());
  printf("simulated Hub: %d port%s, %d Hz, %s\n", o.ports, o.ports == 1 ? "" : "s", o.rate,
         o.replay.empty() ? "walk (procedural)" : ("replaying " + o.replay).c_str());
  fflush(stdout);
  // The hub has no changes of state to report, so the callback is empty and only the waiting is
  // used.
  RunUntilDone(o.seconds, [] {});
  hub.Stop();
  // Cleared only after Stop, so the running hub does not lose its motion source; this also
  // releases the callback's hold on the replay.
  quvo::hubsim::SetMotionSource(nullptr);
  int frames = 0;
  for (int p = 0; p < hub.PortCount(); ++p) frames += hub.Port(p)->FramesSent();
  printf("frames sent: %d\n", frames);
  return 0;
}

struct BootloaderOptions {
  std::vector<std::string> units;  // upper, lower, bl, silent
  std::string fault;
  std::string out = ".";
  double seconds = 0.0;
  bool force = false;
};

int RunBootloader(const BootloaderOptions& o) {
  using quvo::blsim::Identity;
  const struct {
    const char* name;
    quvo::blsim::Fault fault;
  } kFaults[] = {{"", quvo::blsim::Fault::kNone},
                 {"refuse", quvo::blsim::Fault::kRefuse},
                 {"no-request", quvo::blsim::Fault::kNoRequest},
                 {"header-nak", quvo::blsim::Fault::kHeaderNak},
                 {"data-nak", quvo::blsim::Fault::kDataNak},
                 {"eot-nak", quvo::blsim::Fault::kEotNak},
                 {"closing-nak", quvo::blsim::Fault::kClosingNak}};
  quvo::blsim::Fault fault = quvo::blsim::Fault::kNone;
  for (const auto& f : kFaults) {
    if (o.fault == f.name) fault = f.fault;
  }
  std::string why;
  if (!MakeDirectory(o.out, &why)) return Fail("cannot use %s as the output directory: %s", o.out.c_str(), why.c_str());
  const std::vector<std::string> names = o.units.empty() ? std::vector<std::string>{"upper", "lower"} : o.units;
  std::vector<quvo::blsim::BootloaderConfig> units(names.size());
  std::vector<std::unique_ptr<quvo::blsim::BootloaderPort>> ports;
  std::string list;
  for (size_t i = 0; i < names.size(); ++i) {
    units[i].identity = names[i] == "upper" ? Identity::kUpper
                        : names[i] == "lower" ? Identity::kLower
                        : names[i] == "bl"    ? Identity::kBootloader
                                              : Identity::kSilent;
    units[i].fault = fault;
    ports.push_back(std::make_unique<quvo::blsim::BootloaderPort>(units[i]));
    if (!ports.back()->IsOpen()) return Fail("cannot open a pseudo-terminal for unit %zu", i + 1);
    list += (list.empty() ? "" : ":") + ports.back()->DevicePath();
  }
  printf("QUVO_SERIAL_PORTS=%s\n", list.c_str());
  printf("simulated units waiting for a firmware update: ");
  for (size_t i = 0; i < names.size(); ++i) printf("%s%zu %s", i == 0 ? "" : ", ", i + 1, names[i].c_str());
  printf("%s%s\n", o.fault.empty() ? "" : "; fault: ", o.fault.c_str());
  fflush(stdout);
  std::vector<bool> written(ports.size(), false);
  int failures = 0;
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  // The program ends early only once every unit that receives has saved its image: units
  // that never answer keep their lines (and so their pseudo-terminals' names) until the time
  // is up, as a device left plugged in does.
  const bool anyReceives = std::any_of(units.begin(), units.end(),
                                       [](const quvo::blsim::BootloaderConfig& u) { return u.identity != Identity::kSilent; });
  const double end = NowSeconds() + o.seconds;
  for (bool allDone = false; !allDone && !interrupted.load() && (o.seconds <= 0.0 || NowSeconds() < end);) {
    allDone = anyReceives;
    for (size_t i = 0; i < ports.size(); ++i) {
      if (units[i].identity == Identity::kSilent) continue;
      allDone = allDone && written[i];
      const quvo::blsim::Received got = ports[i]->Snapshot();
      if (written[i] || !got.closed) continue;
      written[i] = true;
      std::string name = got.fileName.empty() ? "image.bin" : got.fileName;
      for (char& c : name) {
        if (c == '/') c = '_';  // never outside the output directory
      }
      // One file per unit: two units given the same image never share a file.
      const std::string path = JoinPath(o.out, "unit" + std::to_string(i + 1) + "-" + name);
      const std::vector<uint8_t> file = got.File();
      std::string problem;
      OutputFile output(path);
      FILE* f = nullptr;
      bool ok = CheckOutputs({}, {path}, o.force, &problem) && output.Create(&problem) &&
                (f = output.Open(&problem)) != nullptr;
      if (ok) {
        if (!file.empty()) fwrite(file.data(), 1, file.size(), f);
        ok = output.Close(f, &problem) && output.Commit(&problem);
      }
      if (ok) {
        printf("unit %zu: received %zu bytes into %s\n", i + 1, file.size(), path.c_str());
      } else {
        ++failures;
        printf("unit %zu: received %zu bytes, not saved: %s\n", i + 1, file.size(), problem.c_str());
      }
      fflush(stdout);
    }
    if (!allDone) SleepSeconds(0.05);
  }
  return failures == 0 ? 0 : Fail("%d received image%s could not be saved", failures, failures == 1 ? "" : "s");
}

// The options that mean the same for the Transponder and the Hub. The parser keeps references into
// *o, so the object must outlive parsing; the shared pointers in the callbacks see to that.
void CommonOptions(CLI::App* app, SimOptions* o) {
  app->add_option("--rate", o->rate, "Frames per second while capturing (default 100)")->check(CLI::Range(1, 1000));
  app->add_option("--replay", o->replay, "Replay this capture file (.qvm) instead of the procedural walk");
  app->add_option("--seconds", o->seconds, "Stop after this many seconds (default: run until interrupted)")
      ->check(CLI::NonNegativeNumber);
  app->add_option("--announce", o->announce,
                  "Interfaces for the library's channel announcement: none (default), all, or names");
  app->add_option("--noise", o->noise, "Orientation noise of every sensor, degrees RMS (white; default 0)")
      ->check(CLI::Range(0.0, 90.0));
  app->add_option("--drift", o->drift,
                  "Heading drift: each sensor turns about the vertical at its own rate up to this many degrees per "
                  "minute, either way (default 0)")
      ->check(CLI::Range(0.0, 3600.0));
  app->add_option("--step", o->step, "One sensor's heading jumps: SENSOR:DEGREES@SECONDS (e.g. 8:30@5)");
  app->add_option("--seed", o->seed, "Seed of the noise and the drift rates: the same seed repeats a run (default 1)");
}

}  // namespace

void AddSimCommand(CLI::App& parent, std::vector<Command>* commands) {
  CLI::App* sim = parent.add_subcommand("sim", "Run a simulated device as a stand-alone process");
  // Running sim without naming a device is refused by the parser.
  sim->require_subcommand(1);

  auto t = std::make_shared<SimOptions>();
  CLI::App* transponder = sim->add_subcommand(
      "transponder", "A Transponder that connects to a host's TCP port 6000 and streams frames over UDP");
  transponder->add_option("--host", t->host, "IPv4 address of the host (default 127.0.0.1)");
  transponder->add_option("--channel", t->channel, "Channel (default 1)")->check(CLI::Range(1, 255));
  transponder->add_option("--format", t->format, "Data format: 0 as the host asks (default), 1, 2 or 3")
      ->check(CLI::Range(0, 3));
  transponder->add_option("--gait", t->gait, "Procedural motion: walk (default) or idle")
      ->check(CLI::IsMember({"walk", "idle"}));
  CommonOptions(transponder, t.get());
  commands->push_back({transponder, [t] { return RunTransponder(*t); }});

  // A separate object from the Transponder's, so the two subcommands do not write into each
  // other's values. Options offered only there, such as --gait, keep their defaults here.
  auto h = std::make_shared<SimOptions>();
  CLI::App* hub =
      sim->add_subcommand("hub", "A Hub on pseudo-terminals; prints the QUVO_SERIAL_PORTS line for the host");
  hub->add_option("--ports", h->ports, "Hub ports: 1 (sensors 1-5) or 2 (and 6-10; default)")
      ->check(CLI::Range(1, 2));
  CommonOptions(hub, h.get());
  commands->push_back({hub, [h] { return RunHub(*h); }});

  auto b = std::make_shared<BootloaderOptions>();
  CLI::App* bootloader = sim->add_subcommand(
      "bootloader",
      "Suit units waiting for a firmware update, on pseudo-terminals; prints the QUVO_SERIAL_PORTS line and saves "
      "each image received as unitN-NAME in --out");
  bootloader->add_option("units", b->units, "Units: upper, lower, bl (bootloader mode), silent (default: upper lower)")
      ->check(CLI::IsMember({"upper", "lower", "bl", "silent"}));
  bootloader->add_option("--fault", b->fault, "A fault of every unit: refuse, no-request, header-nak, data-nak, "
                                              "eot-nak, closing-nak")
      ->check(CLI::IsMember({"refuse", "no-request", "header-nak", "data-nak", "eot-nak", "closing-nak"}));
  bootloader->add_option("--out", b->out, "Directory for the received images (default: the current directory)");
  bootloader->add_option("--seconds", b->seconds,
                         "Stop after this many seconds (default: when every answering unit got its image)")
      ->check(CLI::NonNegativeNumber);
  bootloader->add_flag("--force", b->force, "Overwrite images received earlier");
  commands->push_back({bootloader, [b] { return RunBootloader(*b); }});
}

}  // namespace quvo::tool
