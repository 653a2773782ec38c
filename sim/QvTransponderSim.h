// QvTransponderSim: a Transponder on the local network, for tests, benchmarks and demos.
//
// It connects to the host's TCP server (port 6000), sends the hello for its channel and
// answers the host's 3-byte commands as a Transponder does: link state and extra sensors,
// version texts, calibration reports, the set-up pose and heading reports that start a
// capture. While capturing it streams UDP frame packets (data format 1, 2 or 3) to port
// 9000 + channel at a chosen rate, from the local address of its TCP connection: the
// procedural humanoid's walk (or idle) by default, or the samples of a frame source that
// the owner supplies (a capture file replayed as a live device). On request it injects faults: raw or garbage bytes, split TCP
// writes, oversized datagrams, out-of-order sequence numbers, silence and hang-up.
//
// Everything runs on one thread of its own; the public methods may be called from any
// thread. Stop() is a kill: the sockets close without a goodbye.
#ifndef QUVO_SIM_QVTRANSPONDERSIM_H
#define QUVO_SIM_QVTRANSPONDERSIM_H

#include <stdint.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QvSimMotion.h"
#include "QvSimWire.h"

namespace quvo::sim {

using QvSimFrameSource = std::function<std::vector<QvSimSample>(const std::vector<int>& sensorIds, double seconds)>;

struct QvTransponderSimOptions {
  std::string host = "127.0.0.1";  // dotted IPv4 address of the host (no name lookup)
  int tcpPort = 6000;
  int channel = 1;
  int rateHz = 100;       // frames per second while capturing
  int format = 0;         // 0: as the host's start command says; 1-3: always this format
  uint8_t portMask = 3;   // hub ports with sensors: 1 port 0 (1-5), 2 port 1 (6-10), 3 both
  std::vector<int> extraSensors{11, 16};  // of 11, 12, 13, 16, 17
  bool poseRefused = false;               // answer the set-up pose with a failed mask
  float headings[2] = {10.0f, 20.0f};     // degrees per hub port at capture start
  std::string transponderVersion = "QVSIM-TP 1.0";
  std::string hubVersion = "QVSIM-HUB 1.0";
  std::string unitVersion = "QVSIM-VEKI 1.0";
  bool reconnect = true;      // connect again after the link closed
  int reconnectDelayMs = 20;  // pause between connection attempts
  bool layoutFlag = false;    // hub records in the remapped slot layout
  // The procedural motion: its gait, and its pace (0.5 plays it in real time, 1.0 twice as
  // fast; tells simulators apart).
  quvo::simmotion::Gait gait = quvo::simmotion::Gait::kWalk;
  float motionSpeed = 0.5f;
  // Noise, heading drift and a heading step on the procedural motion's orientations.
  quvo::simmotion::SensorConditions conditions;
  // When set, replaces the procedural motion: the samples of the given sensor ids at t
  // seconds since the capture started. Runs on the simulator's thread.
  QvSimFrameSource frameSource;
  // When set, told of every frame the moment it left: its sequence number, its samples and
  // the time taken just before its sendto. Runs on the simulator's thread.
  std::function<void(uint64_t sequence, const std::vector<QvSimSample>& samples,
                     std::chrono::steady_clock::time_point sentAt)>
      frameSent;
};

class QvTransponderSim {
 public:
  explicit QvTransponderSim(QvTransponderSimOptions options = QvTransponderSimOptions());
  ~QvTransponderSim();
  QvTransponderSim(const QvTransponderSim&) = delete;
  QvTransponderSim& operator=(const QvTransponderSim&) = delete;

  bool Start();  // false when already running
  void Stop();   // closes both sockets at once and ends the thread

  bool IsConnected() const { return connected_.load(); }
  bool IsStreaming() const { return streaming_.load(); }
  int Connections() const { return connections_.load(); }  // hellos sent so far
  uint64_t FramesSent() const { return framesSent_.load(); }
  uint64_t LastSequence() const { return lastSequence_.load(); }
  int StreamFormat() const { return streamFormat_.load(); }
  std::vector<QvSimCommand> Commands() const;  // every command received, in order
  size_t CommandCount(QvSimCommand command) const;
  // The sensors the stream's format cannot carry in its datagram (reported to the host as
  // missing when the stream started); empty when every sensor is sent.
  std::vector<int> SensorsLeftOut() const;
  // The samples of the newest frame sent (sensor ids and rotations).
  std::vector<QvSimSample> LastFrame() const;
  // The local address of the TCP connection ("" while not connected).
  std::string LocalAddress() const;

  // Faults and scripted sends; each runs on the simulator's thread in the order asked.
  void SendTcp(const Bytes& bytes);       // raw bytes on the TCP link
  void SendUdp(const Bytes& datagram);    // one raw datagram to the channel port
  void InjectGarbage(size_t tcpBytes, size_t udpBytes, unsigned seed);
  void SendError(uint8_t port, uint8_t code, uint8_t detail);
  void SendOversized();                   // a datagram past 512 bytes, a packet past a slot
  void HangUp();                          // closes the TCP link (reconnects if allowed)
  void SetSplitTcp(bool split) { splitTcp_.store(split); }  // one byte per TCP write
  void SetOutOfOrder(bool on) { outOfOrder_.store(on); }    // each frame then an older one
  void SetSilent(bool silent) { silent_.store(silent); }    // no frames; TCP stays
  void SetReconnect(bool on) { reconnect_.store(on); }

  // Polls pred every millisecond for up to timeoutMs; true once it held.
  static bool WaitFor(const std::function<bool()>& pred, int timeoutMs);

 private:
  void Run();
  bool TryConnect();
  void CloseLink();
  void WriteTcp(const Bytes& bytes);
  void WriteUdp(const Bytes& datagram);
  void HandleCommand(QvSimCommand command);
  void SendFrame(uint64_t sequence);
  void RunActions();
  void Post(std::function<void()> action);
  std::vector<int> SensorIds() const;
  double Seconds() const;
  std::vector<QvSimSample> Samples() const;  // the current frame's samples

  QvTransponderSimOptions options_;
  QvSimMotionSource motion_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> running_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<bool> splitTcp_{false};
  std::atomic<bool> outOfOrder_{false};
  std::atomic<bool> silent_{false};
  std::atomic<bool> reconnect_{true};
  std::atomic<int> connections_{0};
  std::atomic<uint64_t> framesSent_{0};
  std::atomic<uint64_t> lastSequence_{0};
  std::atomic<int> streamFormat_{1};
  mutable std::mutex mutex_;  // guards commands_, actions_, lastFrame_, localAddress_
  std::vector<QvSimCommand> commands_;
  std::deque<std::function<void()>> actions_;
  std::vector<QvSimSample> lastFrame_;
  std::vector<int> leftOut_;  // under mutex_
  std::string localAddress_;
  // Simulator thread only.
  int tcp_ = -1;
  int udp_ = -1;
  Bytes received_;
  uint64_t sequence_ = 0;
  std::chrono::steady_clock::time_point nextFrame_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point streamStarted_;
};

}  // namespace quvo::sim

#endif
