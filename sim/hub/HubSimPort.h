// One simulated Hub port on a pseudo-terminal.
//
// The port opens a pty pair, keeps the terminal side open itself (so that the line stays
// up while the host opens and closes it) and puts it in raw mode; the host opens
// DevicePath(). It answers the host's commands the way a hub port does: the
// device-information probe with a configurable reply, the sensor check with 0xD3 nibbles,
// magnetic calibration with 0xD0 masks that fill up over time, the capture start with the
// set-up pose (0xD1) and heading (0xD2) reports followed by data frames in format 1 or 2,
// and the stops with 0x1E acknowledgements. Faults are injected on request: garbage
// between frames, frames split across two writes, frame starts with wrong length bytes,
// silence (no data frames, or no bytes at all with the line kept up), and a hang-up that
// closes the pty under the host.
//
// The simulator thread calls OnReadable and Tick; every other member may be called from
// any thread (one mutex guards the port).
#ifndef QUVO_SIM_HUB_HUBSIMPORT_H
#define QUVO_SIM_HUB_HUBSIMPORT_H

#include <stdint.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "HubSimFrames.h"

namespace quvo::hubsim {

enum class Answer {
  kHub,         // a hub port: answers everything
  kGarbage,     // answers every command with bytes that are no reply
  kSilent,      // never answers
  kBootloader,  // a device in bootloader mode: its reply starts with "BL"
  kHangUp,      // hangs up (closes the pty) when asked for its device information
};

enum class LengthFault {
  kNone,
  kTooShort,  // a frame start with length byte 0 or 1 before each data frame
  kTooLong,   // before every 4th data frame, an error-frame start that swallows it
};

struct HubPortConfig {
  Answer answer = Answer::kHub;
  int hubPort = 0;        // 0: sensors 1-5, 1: sensors 6-10
  std::string reply;      // device-information reply; empty: DefaultReply(hubPort)
  // Sensor check: the nibbles reported once readyAfterMs passed, and before that (every
  // 100 ms) pendingNibbles.
  uint8_t sensorNibbles[3] = {0x11, 0x11, 0x10};
  uint8_t pendingNibbles[3] = {0x00, 0x00, 0x00};
  int readyAfterMs = 0;
  // Calibration: one more sensor (in slot order) is calibrated every calibrationStepMs,
  // up to calibrationLimit sensors; a 0xD0 report goes out at every step.
  int calibrationStepMs = 50;
  int calibrationLimit = 5;
  // Capture start: the set-up pose report, then (only when every sensor passed) the
  // heading.
  uint8_t poseMask = 0x2F;
  bool sendHeading = true;
  float heading = 0.0f;  // degrees
  int layoutFlag = 0;
  int rateHz = 100;      // data frames per second; 0: only those sent with SendDataFrame
  // Stops.
  bool acknowledgeStops = true;
  uint8_t stopAckCode = 0;
  // A capturing port still sends this many data frames after a stop command before it
  // acknowledges it and goes idle (the frames it had under way).
  int framesAfterStop = 0;
  bool ignoreStops = false;  // stop commands change nothing and are not acknowledged
  // Faults.
  int garbageBetweenFrames = 0;  // garbage bytes written before each data frame
  bool splitFrames = false;      // each data frame in two writes, 3 ms apart
  LengthFault lengthFault = LengthFault::kNone;
  bool silentCapture = false;    // reports the pose and heading but sends no data frames
  int hangUpAfterFrames = -1;    // closes the pty after this many data frames (-1: never)
  // Goes silent once this many data frames were sent (-1: never; 0: at once): the port
  // writes nothing at all any more -- no frames, no answers -- but keeps its pty open, as a
  // Hub that lost power behind a USB adapter that stays. Setting it back to -1 (Configure)
  // lets it go on where it stopped.
  int silenceAfterFrames = -1;
};

class HubSimPort {
 public:
  explicit HubSimPort(const HubPortConfig& config);
  ~HubSimPort();
  HubSimPort(const HubSimPort&) = delete;
  HubSimPort& operator=(const HubSimPort&) = delete;

  bool IsOpen() const;
  const std::string& DevicePath() const { return devicePath; }
  int PollHandle() const;  // the pty's host-facing side, -1 once hung up

  // Simulator thread: reads and answers the host's commands; runs the timed output and
  // returns the ms until the next timed event (100 when none is due).
  void OnReadable();
  int Tick();

  // Any thread.
  void Configure(const std::function<void(HubPortConfig&)>& change);
  // Writes one data frame now, in the format of the last capture start (1 before any),
  // and returns its five samples (none while silenced).
  std::vector<SensorSample> SendDataFrame();
  void SendBytes(const Bytes& bytes);  // written as they are
  void HangUp();                       // closes the pty: the host sees the device go away
  // Called after HangUp has closed the pty (the simulator uses it to make its waiting
  // thread let go of the closed pty, which the kernel hangs up only then).
  void SetHangUpHook(std::function<void()> hook);
  std::vector<Bytes> Commands() const;  // every command received, in order
  int FramesSent() const;
  bool Capturing() const;

 private:
  enum class Mode { kIdle, kSensorCheck, kCalibrating, kCapturing };

  void HandleCommand(const Bytes& command);
  void WriteLocked(const Bytes& bytes);
  void SendGarbageLocked(int count);
  std::vector<SensorSample> SendDataFrameLocked();
  bool SilencedLocked() const;
  void CloseLocked();
  static double NowMs();

  mutable std::mutex mutex;
  HubPortConfig config;
  int master = -1;
  int terminal = -1;
  std::string devicePath;
  Bytes pending;  // command bytes not yet complete
  std::vector<Bytes> commands;
  Mode mode = Mode::kIdle;
  int format = 1;
  double modeStartMs = 0.0;
  double nextEventMs = 0.0;
  int framesSent = 0;
  uint32_t garbageSeed = 0x1234567u;
  std::function<void()> hangUpHook;
};

}  // namespace quvo::hubsim

#endif
