// quvo_transponder_sim: runs one simulated Transponder against a host.
//
//   quvo_transponder_sim [--host A.B.C.D] [--port N] [--channel N] [--rate HZ]
//                        [--format 0|1|2|3] [--ports MASK] [--extras 11,16]
//                        [--duration SECONDS] [--refuse-pose]
//
// It connects to the host's TCP server, answers the host's commands and streams frames
// while the host captures. Ends after --duration seconds (0: until interrupted). Run it
// only where the host lives on a network of your own (for example loopback in a private
// network namespace): it sends to the host address it is given.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "QvTransponderSim.h"

namespace {

std::atomic<bool> interrupted{false};

void OnSignal(int) { interrupted.store(true); }

void Usage() {
  fprintf(stderr,
          "usage: quvo_transponder_sim [--host A.B.C.D] [--port N] [--channel N] [--rate HZ]\n"
          "                            [--format 0|1|2|3] [--ports MASK] [--extras 11,16]\n"
          "                            [--duration SECONDS] [--refuse-pose]\n");
}

std::vector<int> ParseIds(const char* text) {
  std::vector<int> ids;
  std::string list(text);
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) ids.push_back(atoi(item.c_str()));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return ids;
}

}  // namespace

int main(int argc, char** argv) {
  quvo::sim::QvTransponderSimOptions options;
  double duration = 0.0;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    auto takes = [&](const char* name) { return strcmp(arg, name) == 0 && value != nullptr; };
    if (takes("--host")) {
      options.host = value;
    } else if (takes("--port")) {
      options.tcpPort = atoi(value);
    } else if (takes("--channel")) {
      options.channel = atoi(value);
    } else if (takes("--rate")) {
      options.rateHz = atoi(value);
    } else if (takes("--format")) {
      options.format = atoi(value);
    } else if (takes("--ports")) {
      options.portMask = static_cast<uint8_t>(atoi(value));
    } else if (takes("--extras")) {
      options.extraSensors = ParseIds(value);
    } else if (takes("--duration")) {
      duration = atof(value);
    } else if (strcmp(arg, "--refuse-pose") == 0) {
      options.poseRefused = true;
      continue;
    } else {
      Usage();
      return 2;
    }
    ++i;
  }
  if (options.channel < 1 || options.channel > 255 || options.rateHz < 1 || options.rateHz > 1000 ||
      options.format < 0 || options.format > 3) {
    Usage();
    return 2;
  }
  signal(SIGINT, OnSignal);
  signal(SIGTERM, OnSignal);

  quvo::sim::QvTransponderSim sim(options);
  sim.Start();
  printf("transponder sim: channel %d -> %s:%d, %d Hz\n", options.channel, options.host.c_str(),
         options.tcpPort, options.rateHz);
  const auto started = std::chrono::steady_clock::now();
  bool wasConnected = false;
  while (!interrupted.load()) {
    if (duration > 0.0 &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >= duration) {
      break;
    }
    if (sim.IsConnected() != wasConnected) {
      wasConnected = sim.IsConnected();
      printf("%s\n", wasConnected ? "connected" : "disconnected");
      fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  sim.Stop();
  printf("frames sent: %llu\n", static_cast<unsigned long long>(sim.FramesSent()));
  return 0;
}
