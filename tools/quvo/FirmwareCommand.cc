// quvo firmware update IMAGE / quvo firmware status: the suit's firmware update over the
// serial ports, through the C API (QvCUpdateDeviceFirmware, QvCQueryFirmwareUpdateStatus).
//
// The updater's status lives in the process that runs the update: `update` follows it
// until both body parts are done or failed, and succeeds only when both are done. `status` asks
// every device on the serial ports for its device information, whose answer holds its version.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "DeviceProbe.h"
#include "SourceChecks.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

namespace quvo::tool {

namespace {

// Sends a firmware image to the suit's two body parts, or reads the versions that the devices
// report. RunUpdate checks its input, starts the library's updater and then polls its state until
// both parts have ended or the time is up. RunStatus does not touch the updater: it uses the
// serial probe shared with the devices command. AddFirmwareCommand registers both as subcommands,
// each with its own copy of these options.
struct FirmwareOptions {
  std::string image;
  std::string name;
  std::string serialPorts;
  bool serialPortsGiven = false;
  double timeout = 600.0;
};

constexpr int kStateDone = 3;
constexpr double kPollSeconds = 0.1;
constexpr double kStatusPauseSeconds = 0.2;  // between the stop commands and the request

// Negative states are final failures, which is what RunUpdate's loop relies on when it tests for
// less than 0.
const char* StateText(int state) {
  switch (state) {
    case 0: return "nothing yet";
    case 2: return "sending";
    case 3: return "done";
    case -1: return "firmware file unreadable";
    case -2: return "not found";
    case -3: return "no transfer request from the device";
    case -4: return "refused by the device";
    case -5: return "header not acknowledged";
    case -6: return "data not acknowledged";
    case -7: return "end of transfer not acknowledged";
    case -8: return "closing block not acknowledged";
    default: return "unknown state";
  }
}

void PrintStatus(const int state[2], const float progress[2]) {
  static const char* const kParts[2] = {"upper body", "lower body"};
  for (int p = 0; p < 2; ++p) {
    printf("  part %d (%s): %s", p + 1, kParts[p], StateText(state[p]));
    // Progress is a fraction from the updater, so 0.47 prints as 47 %. It is shown only while
    // sending.
    if (state[p] == 2) printf(", %.0f %%", 100.0 * static_cast<double>(progress[p]));
    printf("\n");
  }
  fflush(stdout);
}

int RunUpdate(const FirmwareOptions& o) {
  struct stat info;
  // Checked here so that a missing, irregular or empty image gets its own message before any
  // device is contacted.
  if (stat(o.image.c_str(), &info) != 0) {
    return Fail("cannot read the firmware image %s: %s", o.image.c_str(), strerror(errno));
  }
  if (!S_ISREG(info.st_mode)) return Fail("the firmware image %s is not a file", o.image.c_str());
  if (info.st_size == 0) return Fail("the firmware image %s is empty: refused", o.image.c_str());
  std::string why;
  if (o.serialPortsGiven && !CheckSerialPorts(o.serialPorts, &why)) return Fail("%s", why.c_str());
  PrepareLibrary("none", Verbose());
  // Static because qvSerialPortPaths keeps only the pointer, so the text must outlive this
  // function's locals.
  static std::string ports;  // read when the updater probes
  if (o.serialPortsGiven) {
    ports = o.serialPorts;
    qvSerialPortPaths = ports.c_str();
  }
  // Starts the update and returns while it goes on; the loop below follows it. Anything but 1
  // means that it did not start. An empty name is passed as null.
  if (QvCUpdateDeviceFirmware(o.image.c_str(), o.name.empty() ? nullptr : o.name.c_str(), 0) != 1) {
    return Fail("the update did not start (an update is running, or %s cannot be read)", o.image.c_str());
  }
  printf("firmware update: %s, looking for the devices on the serial ports\n", o.image.c_str());
  // Values that no real state or percentage takes, so the first pass always prints a status.
  int last[2] = {-100, -100};
  int lastPercent[2] = {-1, -1};
  const double end = NowSeconds() + o.timeout;
  for (;;) {
    int state[2] = {0, 0};
    float progress[2] = {0.0f, 0.0f};
    QvCQueryFirmwareUpdateStatus(state, progress);
    bool changed = false;
    for (int p = 0; p < 2; ++p) {
      // Cut down to steps of ten to limit the output: 0.47 gives 4.7, then 4, then 40, and the
      // next line for that part comes when it reaches 0.5.
      const int percent = static_cast<int>(10.0f * progress[p]) * 10;  // every 10 %
      changed = changed || state[p] != last[p] || (state[p] == 2 && percent != lastPercent[p]);
      last[p] = state[p];
      lastPercent[p] = percent;
    }
    if (changed) PrintStatus(state, progress);
    // Both body parts are asked for: the update is done only when both are.
    const bool ended = (state[0] == kStateDone || state[0] < 0) && (state[1] == kStateDone || state[1] < 0);
    // A part has ended when it is done or has failed. States 3 and -2 end the loop as a failure,
    // while 2 and -2 keep it running until the sending part ends too.
    if (ended && state[0] == kStateDone && state[1] == kStateDone) {
      printf("firmware update finished: both parts updated\n");
      return 0;
    }
    if (ended) {
      return Fail("the firmware update did not finish: part 1 (upper body) %s, part 2 (lower body) %s",
                  StateText(state[0]), StateText(state[1]));
    }
    // Tested after the outcome, so an update that finishes in the last pass still counts as
    // finished.
    if (NowSeconds() >= end) return Fail("the firmware update did not finish within %.0f s", o.timeout);
    SleepSeconds(kPollSeconds);
  }
}

// Asks every candidate port for its device information, whose answer carries the firmware
// version; succeeds when at least one device answered with one.
int RunStatus(const FirmwareOptions& o) {
  const std::vector<std::string> paths = SerialCandidates(o.serialPorts, o.serialPortsGiven);
  // An empty list is an error here, unlike in the devices command, because this command succeeds
  // only with at least one version.
  if (paths.empty()) return Fail("no serial port to ask (give --serial-ports or set QUVO_SERIAL_PORTS)");
  printf("firmware of the devices on the serial ports:\n");
  int versions = 0;
  for (const SerialAnswer& a : ProbeSerialPorts(paths, kStatusPauseSeconds, o.timeout)) {
    printf("  %s: %s\n", a.path.c_str(), DescribeSerialAnswer(a).c_str());
    // Units in bootloader mode count as well, since the probe stores their first line as the
    // version.
    versions += a.version.empty() ? 0 : 1;
  }
  return versions > 0 ? 0 : Fail("no device on the %zu serial port%s answered with its version", paths.size(),
                                paths.size() == 1 ? "" : "s");
}

}  // namespace

void AddFirmwareCommand(CLI::App& parent, std::vector<Command>* commands) {
  CLI::App* firmware = parent.add_subcommand("firmware", "Update the firmware of the suit's devices, or ask their versions (serial ports)");
  // Makes the parser refuse "firmware" on its own; only the two subcommands have an action.
  firmware->require_subcommand(1);
  auto o = std::make_shared<FirmwareOptions>();
  CLI::App* update = firmware->add_subcommand("update", "Send a firmware image to the devices found on the serial ports");
  update->add_option("image", o->image, "The firmware image file")->required();
  update->add_option("--name", o->name, "The name announced to the devices (default: the image's file name)");
  CLI::Option* ports = update->add_option(
      "--serial-ports", o->serialPorts, "Colon-separated serial devices to probe (default: QUVO_SERIAL_PORTS, else USB serial)");
  update->add_option("--timeout", o->timeout, "Seconds the update may take (default 600)")->check(CLI::PositiveNumber);
  commands->push_back({update, [o, ports] {
                         o->serialPortsGiven = ports->count() > 0;
                         return RunUpdate(*o);
                       }});
  // A second options object, because both subcommands have a --timeout with a different meaning
  // and default: 600 s for the whole update, 1 s for each port's answer here.
  auto so = std::make_shared<FirmwareOptions>();
  so->timeout = 1.0;
  CLI::App* status = firmware->add_subcommand("status", "Ask the devices on the serial ports for their firmware versions");
  CLI::Option* statusPorts = status->add_option(
      "--serial-ports", so->serialPorts, "Colon-separated serial devices to ask (default: QUVO_SERIAL_PORTS, else USB serial)");
  status->add_option("--timeout", so->timeout, "Seconds each port may take to answer (default 1)")->check(CLI::PositiveNumber);
  // The callback shares ownership of the options, so the fields the parser writes to are still
  // there when the command runs.
  commands->push_back({status, [so, statusPorts] {
                         so->serialPortsGiven = statusPorts->count() > 0;
                         return RunStatus(*so);
                       }});
}

}  // namespace quvo::tool
