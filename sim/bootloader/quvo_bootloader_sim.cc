// quvo_bootloader_sim: suit units waiting for a firmware update, on pseudo-terminals.
//
// It opens one pty per unit, prints the line
//   QUVO_SERIAL_PORTS=<unit 1 device>:<unit 2 device>
// for the host to use, serves the units until it is interrupted, --seconds passed or every
// unit that is not silent got its image, and writes each image it received to <out>/<name announced>.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "BootloaderPort.h"

namespace {

// Turns the command line into a list of unit configurations, opens one BootloaderPort for each and
// prints their device paths. Each port then serves its pty on its own thread, while main looks at
// snapshots about every 50 ms and writes out an image once its session has closed. The loop ends
// on a signal, at the time limit or when the units that receive are done; leaving main destroys
// the ports, which stops their threads.
std::atomic<bool> gStop{false};

// Only sets the flag, as little else is allowed in a signal handler; the main loop reads it once
// per round.
void OnSignal(int) { gStop.store(true); }

void Usage() {
  fprintf(stderr,
          "usage: quvo_bootloader_sim [options] [UNIT...]\n"
          "  UNIT is upper, lower, bl (bootloader mode) or silent (default: upper lower)\n"
          "  --fault NAME     refuse, no-request, header-nak, data-nak, eot-nak, closing-nak\n"
          "                   (applies to every unit)\n"
          "  --out DIR        where received images are written (.)\n"
          "  --seconds S      stop after S seconds (0: until interrupted or done)\n");
}

// Matches the whole name. An unknown one returns false and leaves *fault as it was.
bool ParseFault(const std::string& name, quvo::blsim::Fault* fault) {
  using quvo::blsim::Fault;
  const struct {
    const char* name;
    Fault fault;
  } faults[] = {{"refuse", Fault::kRefuse},         {"no-request", Fault::kNoRequest},
                {"header-nak", Fault::kHeaderNak},  {"data-nak", Fault::kDataNak},
                {"eot-nak", Fault::kEotNak},        {"closing-nak", Fault::kClosingNak}};
  for (const auto& entry : faults) {
    if (name == entry.name) {
      *fault = entry.fault;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using quvo::blsim::BootloaderConfig;
  using quvo::blsim::Identity;
  std::vector<BootloaderConfig> units;
  quvo::blsim::Fault fault = quvo::blsim::Fault::kNone;
  std::string out = ".";
  double seconds = 0.0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // An option that needs a value but comes last matches none of the branches below and ends in
    // the usage text with exit code 2.
    const bool hasValue = i + 1 < argc;
    BootloaderConfig unit;
    if (option == "--fault" && hasValue) {
      if (!ParseFault(argv[++i], &fault)) {
        Usage();
        return 2;
      }
    } else if (option == "--out" && hasValue) {
      out = argv[++i];
    } else if (option == "--seconds" && hasValue) {
      seconds = atof(argv[++i]);
    } else if (option == "upper" || option == "lower" || option == "bl" || option == "silent") {
      unit.identity = option == "upper"   ? Identity::kUpper
                      : option == "lower" ? Identity::kLower
                      : option == "bl"    ? Identity::kBootloader
                                          : Identity::kSilent;
      units.push_back(unit);
    } else {
      Usage();
      return 2;
    }
  }
  if (units.empty()) {
    // The first unit keeps the configuration's default identity, kUpper.
    units.resize(2);
    units[1].identity = Identity::kLower;
  }
  // Held by pointer because a port can be neither copied nor moved, and its thread keeps using its
  // address while the vector grows.
  std::vector<std::unique_ptr<quvo::blsim::BootloaderPort>> ports;
  std::string list;
  for (BootloaderConfig& unit : units) {
    // Set after parsing, so --fault also reaches units named before it.
    unit.fault = fault;
    ports.push_back(std::make_unique<quvo::blsim::BootloaderPort>(unit));
    if (!ports.back()->IsOpen()) {
      fprintf(stderr, "quvo_bootloader_sim: no pseudo-terminal\n");
      return 1;
    }
    list += (list.empty() ? "" : ":") + ports.back()->DevicePath();
  }
  printf("QUVO_SERIAL_PORTS=%s\n", list.c_str());
  // Output to a pipe is buffered; without the flush a host script would wait for the line until
  // the program ends.
  fflush(stdout);
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  // Ends early only once every unit that receives has its image: silent units keep their
  // lines until the time is up.
  bool anyReceives = false;
  for (const quvo::blsim::BootloaderConfig& unit : units) anyReceives = anyReceives || unit.identity != Identity::kSilent;
  std::vector<bool> written(ports.size(), false);
  // Time is counted in rounds: --seconds 1 allows ticks 0 to 19, as 20 * 0.05 is no longer below
  // 1. The work done in a round comes on top of the sleeps.
  for (int tick = 0; !gStop.load() && (seconds <= 0.0 || tick * 0.05 < seconds); ++tick) {
    // With only silent units this starts false; starting at true would end the program in the
    // first round.
    bool allDone = anyReceives;
    for (size_t i = 0; i < ports.size(); ++i) {
      const quvo::blsim::Received got = ports[i]->Snapshot();
      if (units[i].identity == Identity::kSilent) continue;
      if (!got.closed) {
        allDone = false;
        continue;
      }
      // A closed session stays closed in later snapshots, so this keeps the image from being
      // written every round.
      if (written[i]) continue;
      written[i] = true;
      std::string name = got.fileName.empty() ? "image.bin" : got.fileName;
      for (char& c : name) {
        // A name announced as "a/b.bin" becomes "a_b.bin".
        if (c == '/') c = '_';  // never outside the output directory
      }
      const std::string path = out + "/" + name;
      const std::vector<uint8_t> file = got.File();
      FILE* f = fopen(path.c_str(), "wb");
      if (f != nullptr) {
        if (!file.empty()) fwrite(file.data(), 1, file.size(), f);
        fclose(f);
      }
      printf("unit %zu: received %zu bytes into %s\n", i + 1, file.size(), path.c_str());
      fflush(stdout);
    }
    if (allDone) break;
    usleep(50000);
  }
  return 0;
}
