// HubSimulator: a Hub on pseudo-terminals, one simulated hub port per pty, served by one
// thread that waits in poll() for the host's commands and the next timed output.
//
// Typical use: add the ports (a hub port 0 and a hub port 1, perhaps decoys that answer
// garbage, never answer or answer as a bootloader), Start, point the host's serial port
// list at PortList(), and later Stop (the destructor stops too).
#ifndef QUVO_SIM_HUB_HUBSIMULATOR_H
#define QUVO_SIM_HUB_HUBSIMULATOR_H

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HubSimPort.h"

namespace quvo::hubsim {

class HubSimulator {
 public:
  HubSimulator();
  ~HubSimulator();
  HubSimulator(const HubSimulator&) = delete;
  HubSimulator& operator=(const HubSimulator&) = delete;

  // Adds a port (before Start); null when no pty could be made.
  HubSimPort* AddPort(const HubPortConfig& config);
  HubSimPort* Port(int index) { return ports[static_cast<size_t>(index)].get(); }
  int PortCount() const { return static_cast<int>(ports.size()); }
  // The ports' device paths joined by ':' in the order they were added.
  std::string PortList() const;

  bool Start();  // runs the simulator on its own thread
  void Stop();
  // Runs the simulator on the calling thread until stop becomes true.
  void Run(const std::atomic<bool>& stop);
  // CPU time the simulator's thread has used so far (s).
  double CpuSeconds() const { return cpuSeconds.load(); }

 private:
  void Serve(const std::atomic<bool>& stop);
  // Wakes the serving thread and waits until it has started a new wait (so that it holds
  // no closed pty any more); nothing when called without the thread or from it.
  void SyncWithServingThread();

  std::vector<std::unique_ptr<HubSimPort>> ports;
  std::thread thread;
  std::atomic<bool> stopping{false};
  int wake[2] = {-1, -1};  // a pipe that ends the current wait at Stop
  std::atomic<double> cpuSeconds{0.0};
  std::atomic<unsigned> passes{0};  // waits the serving loop has finished
};

}  // namespace quvo::hubsim

#endif
