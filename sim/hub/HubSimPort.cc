// One simulated Hub port: the pty, the command handling and the timed output.
#include "HubSimPort.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "HubSimProtocol.h"

namespace quvo::hubsim {

namespace {

constexpr int kIdleTickMs = 100;
constexpr int kCheckRepeatMs = 100;
constexpr int kSplitPauseMs = 3;

// nanosleep stores the time still left back into ts, so a sleep cut short by a signal goes on with
// the remainder.
void SleepMs(int ms) {
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

// Command length from its length class byte; 0 for no command.
size_t CommandLength(uint8_t lengthClass) {
  // The lengths count the start and end bytes: class 0x01 is FE 01 A1 EF, 4 bytes.
  switch (lengthClass) {
    case 0x01: return 4;
    case 0x02: return 5;
    case 0x03: return 3;
    default: return 0;
  }
}

}  // namespace

// Each failing step leaves master at -1, which IsOpen reports as a port that could not be made.
HubSimPort::HubSimPort(const HubPortConfig& initial) : config(initial) {
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
    CloseLocked();
    return;
  }
  devicePath = name;
  terminal = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (terminal < 0) {
    CloseLocked();
    return;
  }
  struct termios line;
  // Without raw mode the terminal would echo the simulator's own frames back to it as input and
  // translate or act on some of their bytes.
  if (tcgetattr(terminal, &line) == 0) {
    cfmakeraw(&line);
    tcsetattr(terminal, TCSANOW, &line);
  }
  // OnReadable reads until nothing is left and WriteLocked counts on EAGAIN; a blocking handle
  // would stall either one while it holds the mutex.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
}

HubSimPort::~HubSimPort() {
  std::lock_guard<std::mutex> lock(mutex);
  CloseLocked();
}

double HubSimPort::NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1.0e6;
}

bool HubSimPort::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex);
  return master >= 0;
}

int HubSimPort::PollHandle() const {
  std::lock_guard<std::mutex> lock(mutex);
  return master;
}

// Setting both handles to -1 makes a second call harmless and turns later reads and writes into
// no-ops. The mutex must be held, except in the constructor, where no other thread knows the port
// yet.
void HubSimPort::CloseLocked() {
  if (master >= 0) close(master);
  if (terminal >= 0) close(terminal);
  master = -1;
  terminal = -1;
}

bool HubSimPort::SilencedLocked() const {
  return config.silenceAfterFrames >= 0 && framesSent >= config.silenceAfterFrames;
}

// Replies, garbage and data frames all pass through here, so this one silence check covers them
// all. The caller holds the mutex.
void HubSimPort::WriteLocked(const Bytes& bytes) {
  if (master < 0 || bytes.empty() || SilencedLocked()) return;
  size_t sent = 0;
  // The count is for the whole call and progress does not reset it. After 20 waits of about 1 ms
  // the rest of the bytes is dropped, so a host that stopped reading cannot hold up the port for
  // long.
  int waits = 0;
  while (sent < bytes.size()) {
    const ssize_t put = write(master, bytes.data() + sent, bytes.size() - sent);
    if (put > 0) {
      sent += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN && waits++ < 20) {
      SleepMs(1);  // the host is behind; a real line would not wait either, but briefly
    } else {
      return;
    }
  }
}

void HubSimPort::SendGarbageLocked(int count) {
  Bytes garbage;
  for (int i = 0; i < count; ++i) {
    // A linear congruential step from a fixed seed, so the same garbage comes in every run. The
    // byte is taken from bit 16 upwards because the low bits of such a generator repeat quickly.
    garbageSeed = garbageSeed * 1103515245u + 12345u;
    uint8_t b = static_cast<uint8_t>(garbageSeed >> 16);
    if (b == kKeyData || b == kKeyError) b = 0x55;  // never a frame start
    garbage.push_back(b);
  }
  WriteLocked(garbage);
}

void HubSimPort::OnReadable() {
  std::lock_guard<std::mutex> lock(mutex);
  if (master < 0) return;
  uint8_t chunk[512];
  for (;;) {
    const ssize_t got = read(master, chunk, sizeof(chunk));
    if (got <= 0) break;
    pending.insert(pending.end(), chunk, chunk + got);
  }
  size_t at = 0;
  // Bytes that start no command are skipped one at a time until the next FE. With 00 FE 01 A1 EF
  // pending, at moves to 1, the length is 4, the byte at 4 is EF, and at ends at 5. A break leaves
  // an incomplete command in pending for the next read.
  while (at < pending.size()) {
    if (pending[at] != kCommandStart) {
      ++at;
      continue;
    }
    if (at + 1 >= pending.size()) break;
    const size_t length = CommandLength(pending[at + 1]);
    if (length == 0) {
      ++at;
      continue;
    }
    if (at + length > pending.size()) break;
    if (pending[at + length - 1] != kCommandEnd) {
      // Skip only the start byte: a real command may begin inside the stretch just rejected.
      ++at;
      continue;
    }
    Bytes command(pending.begin() + static_cast<long>(at), pending.begin() + static_cast<long>(at + length));
    // Recorded before the answer is chosen, so Commands() also lists what a silent port ignored.
    commands.push_back(command);
    // This may close the pty. Commands already buffered are still handled, but their answers go
    // nowhere.
    HandleCommand(command);
    at += length;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
}

// Runs with the mutex held. The answer modes that imitate something other than a hub port return
// first; after that, size tells one-code commands (4 bytes) from action commands (5 bytes).
void HubSimPort::HandleCommand(const Bytes& command) {
  if (config.answer == Answer::kSilent) return;
  if (config.answer == Answer::kGarbage) {
    SendGarbageLocked(40);
    return;
  }
  const bool infoRequest = command.size() == 4 && command[2] == kCodeDeviceInfo;
  if (config.answer == Answer::kHangUp) {
    if (infoRequest) CloseLocked();  // on the serving thread, which lets go of it next
    return;
  }
  if (config.answer == Answer::kBootloader) {
    if (infoRequest) {
      static const char kText[] = "BL-2.1,T1,v1,H1\r\n";
      WriteLocked(Bytes(kText, kText + sizeof(kText) - 1));
    }
    return;
  }
  const double now = NowMs();
  if (infoRequest) {
    const std::string text = config.reply.empty() ? DefaultReply(config.hubPort) : config.reply;
    WriteLocked(Bytes(text.begin(), text.end()));
  } else if (command.size() == 4 && command[2] == kCodeCheckSensor) {
    // A port that needs no time gives its final nibbles at once. Otherwise the first pending
    // report goes out here and Tick sends the later ones.
    if (config.readyAfterMs <= 0) {
      WriteLocked(SensorCheckFrame(config.sensorNibbles));
      mode = Mode::kIdle;
    } else {
      WriteLocked(SensorCheckFrame(config.pendingNibbles));
      mode = Mode::kSensorCheck;
      modeStartMs = now;
      nextEventMs = now + kCheckRepeatMs;
    }
  } else if (command.size() == 5 && command[2] == kActionStart) {
    if (command[3] == kWhatCalibration) {
      mode = Mode::kCalibrating;
      modeStartMs = now;
      // Due immediately: the next Tick sends the first report, normally with an empty mask.
      nextEventMs = now;
    } else if (command[3] == kWhatCapture || command[3] == kWhatRawCapture) {
      format = command[3] == kWhatRawCapture ? 2 : 1;
      // The pose and heading are written under the same lock that starts the capture, so no data
      // frame of this capture can come before them.
      WriteLocked(PoseFrame(config.poseMask));
      // A port whose set-up pose check failed reports no heading.
      if (config.sendHeading && config.poseMask == kAllSlots) WriteLocked(HeadingFrame(config.heading));
      mode = Mode::kCapturing;
      modeStartMs = now;
      nextEventMs = now;
    }
  } else if (command.size() == 5 && command[2] == kActionStop) {
    if (config.ignoreStops) return;
    // These frames go out back to back, not at the configured rate, and only if a capture was
    // running.
    for (int i = 0; mode == Mode::kCapturing && i < config.framesAfterStop; ++i) SendDataFrameLocked();
    mode = Mode::kIdle;
    if (config.acknowledgeStops) WriteLocked(ErrorFrame(config.stopAckCode, 0));
  }
}

int HubSimPort::Tick() {
  std::lock_guard<std::mutex> lock(mutex);
  if (master < 0) return kIdleTickMs;
  const double now = NowMs();
  switch (mode) {
    case Mode::kIdle:
      return kIdleTickMs;
    case Mode::kSensorCheck:
      // Not due yet: the code below the switch works out the remaining wait.
      if (now < nextEventMs) break;
      // Readiness is only looked at when a report is due. With readyAfterMs at 250, pending
      // nibbles go out at about 0, 100 and 200 ms and the ready ones at about 300 ms.
      if (now - modeStartMs >= config.readyAfterMs) {
        WriteLocked(SensorCheckFrame(config.sensorNibbles));
        mode = Mode::kIdle;
        return kIdleTickMs;
      }
      WriteLocked(SensorCheckFrame(config.pendingNibbles));
      nextEventMs = now + kCheckRepeatMs;
      break;
    case Mode::kCalibrating: {
      if (now < nextEventMs) break;
      // At least 1, since the elapsed time is divided by it.
      const int step = config.calibrationStepMs > 0 ? config.calibrationStepMs : 1;
      int calibrated = static_cast<int>((now - modeStartMs) / step);
      if (calibrated > config.calibrationLimit) calibrated = config.calibrationLimit;
      // kSlotBit has five entries, so a larger calibrationLimit must not reach the loop below. At
      // 120 ms with a step of 50, two slots are done and the mask is 0x20 | 0x02 = 0x22.
      if (calibrated > 5) calibrated = 5;
      uint8_t mask = 0;
      for (int slot = 0; slot < calibrated; ++slot) mask |= kSlotBit[slot];
      WriteLocked(CalibrationFrame(mask));
      nextEventMs = now + step;
      break;
    }
    case Mode::kCapturing: {
      // nextEventMs stays in the past meanwhile, so once Configure lifts the condition a frame is
      // due on the next Tick.
      if (config.rateHz <= 0 || config.silentCapture || SilencedLocked()) return kIdleTickMs;
      // At 100 Hz the period is 10 ms. A frame due at 50 and sent at 53 puts the next at 60; sent
      // at 75, it puts the next at 85.
      const double period = 1000.0 / config.rateHz;
      if (now < nextEventMs) break;
      SendDataFrameLocked();
      // A late tick sends one frame, not a burst: the schedule moves on from now.
      nextEventMs = nextEventMs + period < now ? now + period : nextEventMs + period;
      break;
    }
  }
  const double wait = nextEventMs - now;
  if (wait <= 0) return 0;
  // Truncating and adding one rounds 9.4 ms up to 10, so the caller does not wake just before the
  // event and spin.
  return wait < kIdleTickMs ? static_cast<int>(wait) + 1 : kIdleTickMs;
}

std::vector<SensorSample> HubSimPort::SendDataFrameLocked() {
  std::vector<SensorSample> samples;
  if (master < 0 || SilencedLocked()) return samples;
  const int rate = config.rateHz > 0 ? config.rateHz : 100;
  // Motion time follows the frame count, not the clock: frame 250 at 100 Hz shows the walk at 2.5
  // s however late it is sent. After a silence the walk therefore goes on where it stopped.
  const double seconds = static_cast<double>(framesSent) / rate;
  for (int slot = 1; slot <= 5; ++slot) samples.push_back(SampleMotion(5 * config.hubPort + slot, seconds));
  const Bytes frame = DataFrame(format, config.layoutFlag, config.hubPort,
                                static_cast<uint32_t>(framesSent), samples.data());
  if (config.garbageBetweenFrames > 0) SendGarbageLocked(config.garbageBetweenFrames);
  if (config.lengthFault == LengthFault::kTooShort) {
    WriteLocked(framesSent % 2 == 0 ? Bytes{kKeyData, 0x00} : Bytes{kKeyError, 0x01});
  } else if (config.lengthFault == LengthFault::kTooLong && framesSent % 4 == 0) {
    // 0xC8 announces 200 bytes, more than either data frame (95 or 185), so a parser that believes
    // it takes the whole next frame for part of the error frame.
    WriteLocked(Bytes{kKeyError, 0xC8});
  }
  if (config.splitFrames) {
    const size_t half = frame.size() / 2;
    WriteLocked(Bytes(frame.begin(), frame.begin() + static_cast<long>(half)));
    // The mutex stays held during the pause, so nothing else can be written between the halves.
    SleepMs(kSplitPauseMs);
    WriteLocked(Bytes(frame.begin() + static_cast<long>(half), frame.end()));
  } else {
    WriteLocked(frame);
  }
  // Counted before the hang-up check, so a limit of 3 closes the pty right after the third frame.
  ++framesSent;
  if (config.hangUpAfterFrames >= 0 && framesSent >= config.hangUpAfterFrames) CloseLocked();
  return samples;
}

// The callback runs under the mutex and must not call this port's locking members, or it would
// deadlock.
void HubSimPort::Configure(const std::function<void(HubPortConfig&)>& change) {
  std::lock_guard<std::mutex> lock(mutex);
  change(config);
}

std::vector<SensorSample> HubSimPort::SendDataFrame() {
  std::lock_guard<std::mutex> lock(mutex);
  return SendDataFrameLocked();
}

void HubSimPort::SendBytes(const Bytes& bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  WriteLocked(bytes);
}

void HubSimPort::HangUp() {
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(mutex);
    CloseLocked();
    hook = hangUpHook;
  }
  // Run after unlocking: the simulator's hook waits for the serving thread, which needs this mutex
  // in Tick and PollHandle to make progress.
  if (hook) hook();
}

void HubSimPort::SetHangUpHook(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex);
  hangUpHook = std::move(hook);
}

std::vector<Bytes> HubSimPort::Commands() const {
  std::lock_guard<std::mutex> lock(mutex);
  return commands;
}

int HubSimPort::FramesSent() const {
  std::lock_guard<std::mutex> lock(mutex);
  return framesSent;
}

bool HubSimPort::Capturing() const {
  std::lock_guard<std::mutex> lock(mutex);
  return mode == Mode::kCapturing;
}

}  // namespace quvo::hubsim
