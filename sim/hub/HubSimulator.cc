// The Hub simulator's serving loop.
#include "HubSimulator.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

namespace quvo::hubsim {

HubSimulator::HubSimulator() {
  if (pipe(wake) == 0) {
    // Non-blocking ends let the drain loop in Serve stop at an empty pipe, and keep a writer from
    // hanging on a full one.
    fcntl(wake[0], F_SETFL, O_NONBLOCK);
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
  }
}

HubSimulator::~HubSimulator() {
  Stop();
  if (wake[0] >= 0) close(wake[0]);
  if (wake[1] >= 0) close(wake[1]);
}

HubSimPort* HubSimulator::AddPort(const HubPortConfig& config) {
  auto port = std::make_unique<HubSimPort>(config);
  if (!port->IsOpen()) return nullptr;
  port->SetHangUpHook([this] { SyncWithServingThread(); });
  ports.push_back(std::move(port));
  return ports.back().get();
}

std::string HubSimulator::PortList() const {
  std::string list;
  for (const auto& port : ports) {
    if (!list.empty()) list += ':';
    list += port->DevicePath();
  }
  return list;
}

bool HubSimulator::Start() {
  if (thread.joinable()) return false;
  // Cleared before the thread exists, so a stopped simulator can be started again.
  stopping.store(false);
  thread = std::thread([this] { Serve(stopping); });
  return true;
}

void HubSimulator::Stop() {
  // Set before the wake byte is written, so the woken loop finds it.
  stopping.store(true);
  if (wake[1] >= 0) {
    const char byte = 1;
    if (write(wake[1], &byte, 1) < 0) {
      // the wait still ends at its time-out
    }
  }
  if (thread.joinable()) thread.join();
}

void HubSimulator::SyncWithServingThread() {
  // The serving thread itself must not wait here, since only it advances passes.
  if (!thread.joinable() || std::this_thread::get_id() == thread.get_id() || stopping.load()) return;
  const unsigned start = passes.load();
  const char byte = 1;
  // The first pass to finish may be a wait that still held the closed pty; the second began with a
  // fresh handle list. The limit of 1000 rounds gives up after about a second.
  for (int i = 0; i < 1000 && passes.load() < start + 2 && !stopping.load(); ++i) {
    if (write(wake[1], &byte, 1) < 0) {
      // a full pipe wakes the loop as well
    }
    usleep(1000);
  }
}

void HubSimulator::Run(const std::atomic<bool>& stop) { Serve(stop); }

void HubSimulator::Serve(const std::atomic<bool>& stop) {
  std::vector<struct pollfd> waits;
  std::vector<HubSimPort*> owners;
  while (!stop.load()) {
    // This cap also bounds how long a stop flag set without a wake byte, as with Run, goes
    // unnoticed.
    int timeoutMs = 100;
    for (auto& port : ports) {
      const int next = port->Tick();
      if (next < timeoutMs) timeoutMs = next;
    }
    // Rebuilt on every pass because a port may have closed its pty. owners runs parallel to waits,
    // with null for the wake pipe.
    waits.clear();
    owners.clear();
    waits.push_back({wake[0], POLLIN, 0});
    owners.push_back(nullptr);
    for (auto& port : ports) {
      const int handle = port->PollHandle();
      if (handle < 0) continue;
      waits.push_back({handle, POLLIN, 0});
      owners.push_back(port.get());
    }
    const int ready = poll(waits.data(), waits.size(), timeoutMs);
    passes.fetch_add(1);
    if (ready > 0) {
      for (size_t i = 0; i < waits.size(); ++i) {
        if ((waits[i].revents & POLLIN) == 0) continue;
        if (owners[i] == nullptr) {
          char drained[16];
          while (read(wake[0], drained, sizeof(drained)) > 0) {
          }
        } else {
          owners[i]->OnReadable();
        }
      }
    }
    struct timespec used;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &used);
    cpuSeconds.store(used.tv_sec + used.tv_nsec / 1.0e9);
  }
}

}  // namespace quvo::hubsim
