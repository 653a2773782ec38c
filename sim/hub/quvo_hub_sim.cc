// quvo_hub_sim: a Hub on pseudo-terminals for trying the library without a suit.
//
// It opens one pty per hub port, prints the line
//   QUVO_SERIAL_PORTS=<port 0 device>:<port 1 device>
// for the host to use, and serves the ports until it is interrupted or --seconds passed.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "HubSimulator.h"

namespace {

std::atomic<bool> gStop{false};

// Only sets the flag: joining a thread or closing ptys is not allowed in a signal handler, so main
// does that.
void OnSignal(int) { gStop.store(true); }

void Usage() {
  fprintf(stderr,
          "usage: quvo_hub_sim [options]\n"
          "  --ports N            hub ports to simulate, 1 or 2 (2)\n"
          "  --rate HZ            data frames per second while capturing (100)\n"
          "  --heading0 DEG       heading reported by hub port 0 (0)\n"
          "  --heading1 DEG       heading reported by hub port 1 (0)\n"
          "  --layout 0|1         slot numbering of the data frames (0)\n"
          "  --reply0 TEXT        device-information reply of hub port 0\n"
          "  --reply1 TEXT        device-information reply of hub port 1\n"
          "  --garbage N          garbage bytes before each data frame (0)\n"
          "  --split              write each data frame in two parts\n"
          "  --short-lengths      frame starts with length byte 0 or 1 between frames\n"
          "  --hang-up-after N    close the ptys after N data frames per port\n"
          "  --silent-after N     write nothing more after N data frames per port (ptys stay)\n"
          "  --seconds S          stop after S seconds (0: run until interrupted)\n");
}

}  // namespace

// Options fill both port configurations, even when only one port is used. The ports are then
// opened, announced and served until a signal or the time limit.
int main(int argc, char** argv) {
  using quvo::hubsim::HubPortConfig;
  int portCount = 2;
  double seconds = 0.0;
  HubPortConfig configs[2];
  configs[1].hubPort = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    const bool hasValue = i + 1 < argc;
    // Moves i on to the option's value, so it may run only once per option and only after hasValue
    // was found true. An option missing its value matches no branch and ends in the usage text.
    auto value = [&]() { return std::string(argv[++i]); };
    if (option == "--ports" && hasValue) {
      portCount = atoi(value().c_str());
    } else if (option == "--rate" && hasValue) {
      const int rate = atoi(value().c_str());
      configs[0].rateHz = configs[1].rateHz = rate;
    } else if (option == "--heading0" && hasValue) {
      configs[0].heading = static_cast<float>(atof(value().c_str()));
    } else if (option == "--heading1" && hasValue) {
      configs[1].heading = static_cast<float>(atof(value().c_str()));
    } else if (option == "--layout" && hasValue) {
      configs[0].layoutFlag = configs[1].layoutFlag = atoi(value().c_str());
    } else if (option == "--reply0" && hasValue) {
      configs[0].reply = value();
    } else if (option == "--reply1" && hasValue) {
      configs[1].reply = value();
    } else if (option == "--garbage" && hasValue) {
      // The chained assignment calls value() once and gives both ports the same number.
      configs[0].garbageBetweenFrames = configs[1].garbageBetweenFrames = atoi(value().c_str());
    } else if (option == "--split") {
      configs[0].splitFrames = configs[1].splitFrames = true;
    } else if (option == "--short-lengths") {
      configs[0].lengthFault = configs[1].lengthFault = quvo::hubsim::LengthFault::kTooShort;
    } else if (option == "--hang-up-after" && hasValue) {
      configs[0].hangUpAfterFrames = configs[1].hangUpAfterFrames = atoi(value().c_str());
    } else if (option == "--silent-after" && hasValue) {
      configs[0].silenceAfterFrames = configs[1].silenceAfterFrames = atoi(value().c_str());
    } else if (option == "--seconds" && hasValue) {
      seconds = atof(value().c_str());
    } else {
      Usage();
      // Help that was asked for is a success; anything else that lands here is a usage error.
      return option == "--help" || option == "-h" ? 0 : 2;
    }
  }
  // Keeps the index into configs within its two entries. atoi turns text that is no number into 0,
  // which is refused here too.
  if (portCount < 1 || portCount > 2) {
    Usage();
    return 2;
  }

  quvo::hubsim::HubSimulator simulator;
  for (int p = 0; p < portCount; ++p) {
    // All ports are added before Start, because the serving thread walks the port list without a
    // lock.
    if (simulator.AddPort(configs[p]) == nullptr) {
      fprintf(stderr, "quvo_hub_sim: cannot open a pseudo-terminal\n");
      return 1;
    }
  }
  printf("QUVO_SERIAL_PORTS=%s\n", simulator.PortList().c_str());
  // Into a pipe, stdout is fully buffered, so without the flush a script waiting for this line
  // would not get it while the simulator runs.
  fflush(stdout);

  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);
  simulator.Start();
  // Counted in steps of 100 ms: 2.5 s gives 25 steps, while 0 steps means no limit.
  const unsigned steps = seconds > 0 ? static_cast<unsigned>(seconds * 10.0) : 0;
  // The flag is checked between sleeps, so a signal takes effect after the current step at the
  // latest.
  for (unsigned step = 0; !gStop.load() && (steps == 0 || step < steps); ++step) usleep(100000);
  // Joins the serving thread while the simulator and its ports still exist.
  simulator.Stop();
  return 0;
}
