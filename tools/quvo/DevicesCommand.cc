// quvo devices: the candidate serial ports and what answers on each, then the Transponders
// that connect to this host within a few seconds.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "DeviceProbe.h"
#include "OptionChecks.h"
#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// Prints two lists, the answers on the serial ports and then the Transponders that connect over
// TCP. AddDevicesCommand binds these options to the parser, and its callback hands them to
// RunDevices, which leaves the probing to DeviceProbe and only formats the results. Silent devices
// are part of the listing and do not make the command fail.
struct DevicesOptions {
  std::string serialPorts;
  bool serialPortsGiven = false;
  double timeout = 1.0;  // s, for each port's answer
  double pause = 0.2;    // s, between the stop commands and the request
  double listen = 3.0;   // s on the Transponder port; 0 skips it
};

int RunDevices(const DevicesOptions& o) {
  CatchInterrupts();
  const std::vector<std::string> paths = SerialCandidates(o.serialPorts, o.serialPortsGiven);
  printf("serial ports (%zu candidate%s, from %s):\n", paths.size(), paths.size() == 1 ? "" : "s",
         o.serialPortsGiven ? "--serial-ports" : "QUVO_SERIAL_PORTS or the USB serial devices");
  for (const SerialAnswer& a : ProbeSerialPorts(paths, o.pause, o.timeout)) {
    printf("  %s: %s\n", a.path.c_str(), DescribeSerialAnswer(a).c_str());
  }
  // Shows the serial results before the listening starts, which blocks for several seconds.
  fflush(stdout);
  if (o.listen <= 0.0) return 0;
  std::vector<TransponderSeen> seen;
  std::string why;
  // Fails only when the port cannot be listened on; an empty list is a normal result.
  if (!ListenForTransponders(o.listen, &seen, &why)) return Fail("%s", why.c_str());
  printf("Transponders that connected within %.1f s (TCP port 6000): %zu\n", o.listen, seen.size());
  for (const TransponderSeen& t : seen) {
    if (t.channel < 0) {
      printf("  %s after %.1f s: no hello\n", t.address.c_str(), t.atSeconds);
      continue;
    }
    printf("  channel %d from %s after %.1f s: %s\n", t.channel, t.address.c_str(), t.atSeconds,
           t.version.empty() ? "no version answer" : t.version.c_str());
  }
  // Ctrl-C ends the listening early, so what was found by then is still printed before the exit
  // code reports the interrupt.
  return Interrupted() ? kExitInterrupted : 0;
}

}  // namespace

void AddDevicesCommand(CLI::App& parent, std::vector<Command>* commands) {
  auto o = std::make_shared<DevicesOptions>();
  CLI::App* app = parent.add_subcommand(
      "devices", "List the candidate serial ports and what answers on them, and the Transponders that connect");
  CLI::Option* ports = app->add_option(
      "--serial-ports", o->serialPorts, "Colon-separated serial devices to probe (default: QUVO_SERIAL_PORTS, else USB serial)");
  app->add_option("--timeout", o->timeout, "Seconds each port may take to answer (default 1)")->check(PositiveSeconds());
  app->add_option("--listen", o->listen, "Seconds to wait for Transponders on TCP port 6000 (default 3; 0: none)")
      ->check(CLI::Range(0.0, 600.0));
  commands->push_back({app, [o, ports] {
                         // Counted in the callback because it is known only after parsing. It
                         // tells an empty list given on purpose from an option left out.
                         o->serialPortsGiven = ports->count() > 0;
                         return RunDevices(*o);
                       }});
}

}  // namespace quvo::tool
