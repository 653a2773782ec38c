// QvTransponderSim: the simulator's thread, its command answers and its faults.
#include "QvTransponderSim.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quvo::sim {

namespace {

using Clock = std::chrono::steady_clock;

// Runs a simulated device on one thread that connects to the host, reads commands, performs queued
// actions and sends frames when they fall due. Public calls reach that thread through atomics or
// through closures queued by Post, so the sockets, receive buffer and sequence counter need no
// lock; mutex_ covers the containers and text that getters copy. A start command sets format,
// sequence and frame clock before it turns streaming on. Closing the link turns streaming off, so
// after a reconnect the host must send a start command again.
constexpr int kIdlePollMs = 20;         // longest wait between looks at the stop flag
// Together with the idle poll, this bounds how long Stop() waits for the thread.
constexpr int kConnectTimeoutMs = 200;
constexpr int kChannelPortBase = 9000;
constexpr uint8_t kSetupPosePassed = 0x2F;
constexpr uint8_t kSetupPoseFailed = 0x0F;  // one sensor did not pass
constexpr uint8_t kTransponderVersionKey = 0xB1;
constexpr uint8_t kHubVersionKey = 0xB2;
constexpr uint8_t kUnitVersionKey = 0xB3;
constexpr uint8_t kSensorsMissing = 3;  // error code of a report naming sensors by mask

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// A small linear congruential generator: garbage that a seed reproduces.
uint8_t NextGarbage(unsigned& state) {
  // Only bits 16-23 are used, because the low bits of such a generator repeat quickly. Seed 1
  // gives state 0x41C67EA6 and the byte 0xC6.
  state = state * 1103515245u + 12345u;
  return static_cast<uint8_t>(state >> 16);
}

}  // namespace

// options_ is declared before motion_ and reconnect_, so it is filled before they read it. A
// motionSpeed of 0.5 becomes pace 1 and 1.0 becomes pace 2.
QvTransponderSim::QvTransponderSim(QvTransponderSimOptions options)
    : options_(std::move(options)),
      motion_(options_.gait, options_.motionSpeed / 0.5),
      reconnect_(options_.reconnect) {
  motion_.SetConditions(options_.conditions);
}

QvTransponderSim::~QvTransponderSim() { Stop(); }

bool QvTransponderSim::Start() {
  // The exchange lets one of several concurrent callers through.
  if (running_.exchange(true)) return false;
  stop_.store(false);
  // Set before the thread exists, because the thread reads it without a lock.
  started_ = Clock::now();
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Waits for the thread to finish, so it must not be called from frameSource or frameSent, which
// run on that thread. Without a running thread it does nothing, which lets the destructor call it
// again.
void QvTransponderSim::Stop() {
  if (!running_.load()) return;
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
  running_.store(false);
}

std::vector<QvSimCommand> QvTransponderSim::Commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

size_t QvTransponderSim::CommandCount(QvSimCommand command) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = 0;
  for (QvSimCommand c : commands_) count += c == command ? 1 : 0;
  return count;
}

std::vector<QvSimSample> QvTransponderSim::LastFrame() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastFrame_;
}

std::string QvTransponderSim::LocalAddress() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return localAddress_;
}

bool QvTransponderSim::WaitFor(const std::function<bool()>& pred, int timeoutMs) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    // The last check catches a condition that came true during the final sleep.
    if (Clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Nothing wakes the thread, so while linked an action can wait for the current poll, up to
// kIdlePollMs. Actions run in the order they were queued.
void QvTransponderSim::Post(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  actions_.push_back(std::move(action));
}

void QvTransponderSim::SendTcp(const Bytes& bytes) {
  // The bytes are copied into the closure, since the caller's buffer may be gone when it runs.
  Post([this, bytes] { WriteTcp(bytes); });
}

void QvTransponderSim::SendUdp(const Bytes& datagram) {
  Post([this, datagram] { WriteUdp(datagram); });
}

void QvTransponderSim::InjectGarbage(size_t tcpBytes, size_t udpBytes, unsigned seed) {
  Post([this, tcpBytes, udpBytes, seed] {
    // One state feeds both buffers, TCP first, so the UDP bytes depend on tcpBytes as well as on
    // the seed.
    unsigned state = seed;
    Bytes tcp(tcpBytes), udp(udpBytes);
    for (uint8_t& b : tcp) b = NextGarbage(state);
    for (uint8_t& b : udp) b = NextGarbage(state);
    if (!tcp.empty()) WriteTcp(tcp);
    if (!udp.empty()) WriteUdp(udp);
  });
}

void QvTransponderSim::SendError(uint8_t port, uint8_t code, uint8_t detail) {
  SendTcp(QvSimError(port, code, detail));
}

void QvTransponderSim::SendOversized() {
  Post([this] {
    // A datagram longer than the host takes: its packet is cut and must be dropped.
    Bytes tooLong = QvSimFramePacket(streamFormat_.load(), sequence_ + 1000, Samples());
    tooLong.resize(700, 0);
    // The length field is set to the real 700 bytes, so header and datagram agree and only the
    // size is out of bounds.
    tooLong[2] = static_cast<uint8_t>(tooLong.size() & 0xFF);
    tooLong[3] = static_cast<uint8_t>(tooLong.size() >> 8);
    WriteUdp(tooLong);
    // A packet whose length field claims more than any frame slot holds.
    Bytes claim = QvSimFramePacket(streamFormat_.load(), sequence_ + 1001, Samples());
    // Here the datagram itself keeps its normal size and only the header is false.
    claim[2] = 0xE8;  // 1000 bytes
    claim[3] = 0x03;
    WriteUdp(claim);
  });
}

void QvTransponderSim::HangUp() {
  Post([this] { CloseLink(); });
}

std::vector<int> QvTransponderSim::SensorIds() const {
  std::vector<int> ids;
  if ((options_.portMask & 1) != 0) {
    for (int id = 1; id <= 5; ++id) ids.push_back(id);
  }
  if ((options_.portMask & 2) != 0) {
    for (int id = 6; id <= 10; ++id) ids.push_back(id);
  }
  // Extras keep the order of the options. Single records are written in that order, so the last
  // ones are the first to be left out of a full datagram.
  for (int id : options_.extraSensors) ids.push_back(id);
  return ids;
}

double QvTransponderSim::Seconds() const {
  return std::chrono::duration<double>(Clock::now() - started_).count();
}

// The two sources use different clocks: a frame source counts from the latest accepted start
// command, while the procedural motion counts from Start() and so runs on across captures.
std::vector<QvSimSample> QvTransponderSim::Samples() const {
  if (options_.frameSource) {
    return options_.frameSource(SensorIds(), std::chrono::duration<double>(Clock::now() - streamStarted_).count());
  }
  return motion_.Frame(SensorIds(), Seconds());
}

bool QvTransponderSim::TryConnect() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  struct sockaddr_in host;
  memset(&host, 0, sizeof(host));
  host.sin_family = AF_INET;
  host.sin_port = htons(static_cast<uint16_t>(options_.tcpPort));
  // Returns 1 only for a dotted IPv4 address, so a host name fails here on each attempt.
  if (inet_pton(AF_INET, options_.host.c_str(), &host.sin_addr) != 1) {
    close(fd);
    return false;
  }
  // Made non-blocking before connect, so that an unreachable host costs at most the poll's
  // timeout.
  SetNonBlocking(fd);
  int result = connect(fd, reinterpret_cast<struct sockaddr*>(&host), sizeof(host));
  if (result != 0 && errno == EINPROGRESS) {
    struct pollfd wait = {fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof(error);
    // Writability alone does not mean success, as a refused connection also ends the poll;
    // SO_ERROR tells the two apart.
    if (poll(&wait, 1, kConnectTimeoutMs) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
        error == 0) {
      result = 0;
    }
  }
  if (result != 0) {
    close(fd);
    return false;
  }
  tcp_ = fd;
  struct sockaddr_in local;
  socklen_t localLength = sizeof(local);
  getsockname(fd, reinterpret_cast<struct sockaddr*>(&local), &localLength);
  char text[INET_ADDRSTRLEN] = {0};
  inet_ntop(AF_INET, &local.sin_addr, text, sizeof(text));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    localAddress_ = text;
  }
  // Frames leave from the address of the TCP link, as the host expects.
  udp_ = socket(AF_INET, SOCK_DGRAM, 0);
  // Port 0 lets the system choose a free port while the address stays that of the TCP link.
  local.sin_port = 0;
  if (udp_ >= 0) bind(udp_, reinterpret_cast<struct sockaddr*>(&local), sizeof(local));
  // Half a command left from the previous link must not be joined to the new link's first bytes.
  received_.clear();
  WriteTcp(QvSimHello(options_.channel));
  connections_.fetch_add(1);
  // Set last, so whoever sees IsConnected() also finds the local address filled in and the hello
  // already written.
  connected_.store(true);
  return true;
}

void QvTransponderSim::CloseLink() {
  if (tcp_ >= 0) close(tcp_);
  if (udp_ >= 0) close(udp_);
  // -1 marks both sockets as closed: the write methods then return at once, a second CloseLink
  // closes nothing, and Run knows that it has to connect.
  tcp_ = udp_ = -1;
  connected_.store(false);
  streaming_.store(false);
  std::lock_guard<std::mutex> lock(mutex_);
  localAddress_.clear();
}

void QvTransponderSim::WriteTcp(const Bytes& bytes) {
  if (tcp_ < 0 || bytes.empty()) return;
  if (splitTcp_.load()) {
    for (uint8_t b : bytes) {
      // MSG_NOSIGNAL turns a write to a closed link into an error return instead of a SIGPIPE that
      // would end the process.
      send(tcp_, &b, 1, MSG_NOSIGNAL);
      // The pauses hold up the whole thread: the 12-byte hello takes at least 2.4 ms, and no frame
      // leaves meanwhile.
      std::this_thread::sleep_for(std::chrono::microseconds(200));  // separate segments
    }
    return;
  }
  send(tcp_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void QvTransponderSim::WriteUdp(const Bytes& datagram) {
  if (udp_ < 0) return;
  struct sockaddr_in to;
  memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(options_.channel + kChannelPortBase));
  inet_pton(AF_INET, options_.host.c_str(), &to.sin_addr);
  sendto(udp_, datagram.data(), datagram.size(), MSG_NOSIGNAL, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
}

void QvTransponderSim::HandleCommand(QvSimCommand command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is written, so a host that has the answer can count on the
    // command being listed. Run filters out kUnknown, so it does not appear in the list.
    commands_.push_back(command);
  }
  const uint8_t mask = options_.portMask;
  switch (command) {
    case QvSimCommand::kLinkState:
      WriteTcp(QvSimLinkState(mask));
      WriteTcp(QvSimExtraSensors(options_.extraSensors));
      break;
    case QvSimCommand::kTransponderVersion:
      WriteTcp(QvSimVersion(kTransponderVersionKey, options_.transponderVersion.c_str()));
      break;
    case QvSimCommand::kHubVersion:
      WriteTcp(QvSimVersion(kHubVersionKey, options_.hubVersion.c_str()));
      break;
    case QvSimCommand::kUnitVersion:
      WriteTcp(QvSimVersion(kUnitVersionKey, options_.unitVersion.c_str()));
      break;
    case QvSimCommand::kMagCheck: {
      if ((mask & 1) != 0) WriteTcp(QvSimCalibration(0, kSetupPosePassed));
      if ((mask & 2) != 0) WriteTcp(QvSimCalibration(1, kSetupPosePassed));
      uint8_t extras = 0;
      // Extras 11 and 16 give 0x01 | 0x08 = 0x09. An id without a bit adds nothing, and with no
      // bits at all the port 2 report is omitted.
      for (int id : options_.extraSensors) extras |= QvSimExtraMaskBit(id);
      if (extras != 0) WriteTcp(QvSimCalibration(2, extras));
      break;
    }
    case QvSimCommand::kStart:
    case QvSimCommand::kStartRaw:
    case QvSimCommand::kStartCompressed: {
      const int named = command == QvSimCommand::kStart ? 1 : command == QvSimCommand::kStartRaw ? 2 : 3;
      // A format set in the options overrides the one the command names. It is stored first
      // because the capacity check below reads it.
      streamFormat_.store(options_.format != 0 ? options_.format : named);
      {
        // A sensor the format's datagram cannot carry is reported missing, never just dropped.
        // Judged from the sensor ids alone: making a frame here would advance the motion.
        std::vector<QvSimSample> layout;
        for (int id : SensorIds()) layout.push_back(QvSimSample{id, {1.0f, 0.0f, 0.0f, 0.0f}, {}});
        // In format 2 with both ports and extras 11, 12, 13 and 16, three singles fit, so 16 is
        // left out and the error report carries mask 0x08.
        std::vector<int> leftOut = QvSimSensorsLeftOut(streamFormat_.load(), layout);
        uint8_t missing = 0;
        for (int id : leftOut) missing |= QvSimExtraMaskBit(id);
        if (missing != 0) WriteTcp(QvSimError(2, kSensorsMissing, missing));
        // Taken only after the report is sent, so getters do not wait for a slow write.
        std::lock_guard<std::mutex> lock(mutex_);
        leftOut_ = std::move(leftOut);
      }
      WriteTcp(QvSimSetupPose(0, options_.poseRefused ? kSetupPoseFailed : kSetupPosePassed));
      // A refused pose ends the answer before any heading report and before the sequence and frame
      // clock are reset.
      if (options_.poseRefused) break;
      if (mask == 3) {
        WriteTcp(QvSimHeading(0, options_.headings[0]));
        WriteTcp(QvSimHeading(1, options_.headings[1]));
      } else {
        WriteTcp(QvSimHeading(mask == 2 ? 1 : 0, options_.headings[0]));
      }
      sequence_ = 0;
      // The first frame is due at once, and it carries sequence number 1 because Run increments
      // before sending.
      nextFrame_ = Clock::now();
      streamStarted_ = nextFrame_;
      streaming_.store(true);
      break;
    }
    case QvSimCommand::kStop:
      streaming_.store(false);
      break;
    case QvSimCommand::kUnknown:
      break;
  }
}

std::vector<int> QvTransponderSim::SensorsLeftOut() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return leftOut_;
}

void QvTransponderSim::SendFrame(uint64_t sequence) {
  std::vector<QvSimSample> samples = Samples();
  const Bytes packet = QvSimFramePacket(streamFormat_.load(), sequence, samples, options_.layoutFlag);
  // Read after the packet is built, so sampling and encoding time do not count as sending time.
  const Clock::time_point sentAt = Clock::now();
  WriteUdp(packet);
  // Called without mutex_, so the callback may use the locking getters; the counters and
  // LastFrame() still describe the frame before this one.
  if (options_.frameSent) options_.frameSent(sequence, samples, sentAt);
  framesSent_.fetch_add(1);
  lastSequence_.store(sequence);
  std::lock_guard<std::mutex> lock(mutex_);
  lastFrame_ = std::move(samples);
}

void QvTransponderSim::RunActions() {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (actions_.empty()) return;
      // The action is moved out and run after the lock is released: HangUp's action takes mutex_
      // in CloseLink and would deadlock otherwise.
      action = std::move(actions_.front());
      actions_.pop_front();
    }
    action();
  }
}

void QvTransponderSim::Run() {
  bool everConnected = false;
  while (!stop_.load()) {
    if (tcp_ < 0) {
      // The reconnect setting matters only after a first success; until then connecting is retried
      // regardless. Actions run while there is no link are used up, not kept for the next one.
      if ((everConnected && !reconnect_.load()) || !TryConnect()) {
        RunActions();  // actions need a link; without one they find nothing to write on
        std::this_thread::sleep_for(std::chrono::milliseconds(options_.reconnectDelayMs));
        continue;
      }
      everConnected = true;
    }
    int waitMs = kIdlePollMs;
    if (streaming_.load() && !silent_.load()) {
      const auto until = std::chrono::duration_cast<std::chrono::milliseconds>(nextFrame_ - Clock::now()).count();
      // The wait is cut to whole milliseconds, so a frame due in 0.7 ms gives 0 and the loop spins
      // until it is due, rather than sleeping past it.
      waitMs = until < 0 ? 0 : until < kIdlePollMs ? static_cast<int>(until) : kIdlePollMs;
    }
    struct pollfd wait = {tcp_, POLLIN, 0};
    if (poll(&wait, 1, waitMs) > 0) {
      uint8_t buffer[512];
      const ssize_t count = recv(tcp_, buffer, sizeof(buffer), MSG_DONTWAIT);
      // A count of 0 is an orderly close. EAGAIN and EINTR only mean that nothing was read this
      // time, so the link stays.
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
        CloseLink();  // the host closed the link
        continue;
      }
      if (count > 0) received_.insert(received_.end(), buffer, buffer + count);
      // TCP keeps no message boundaries: several commands may arrive together, and one or two
      // leftover bytes wait here for the rest. For 00 FE 01 EF the first pass drops 00 and the
      // second finds kStart.
      while (received_.size() >= static_cast<size_t>(kSimCommandSize)) {
        const QvSimCommand command = QvSimDecodeCommand(received_.data());
        if (command == QvSimCommand::kUnknown) {
          received_.erase(received_.begin());  // resynchronise on the next FE
          continue;
        }
        received_.erase(received_.begin(), received_.begin() + kSimCommandSize);
        HandleCommand(command);
      }
    }
    RunActions();
    // The link is checked again because an action may just have closed it.
    if (tcp_ >= 0 && streaming_.load() && !silent_.load() && Clock::now() >= nextFrame_) {
      const auto period = std::chrono::microseconds(1000000 / (options_.rateHz > 0 ? options_.rateHz : 100));
      if (outOfOrder_.load()) {
        SendFrame(sequence_ + 2);  // the newer one first, then one the host must drop
        SendFrame(sequence_ + 1);
        // The second SendFrame left the older number in lastSequence_. From sequence 0 the frames
        // go out as 2, 1, then 4, 3, and LastSequence() settles on 2, then 4.
        lastSequence_.store(sequence_ + 2);
        sequence_ += 2;
      } else {
        SendFrame(++sequence_);
      }
      // Adding to the due time, not to the current time, keeps small delays from lowering the
      // average rate.
      nextFrame_ += period;
      // A short delay is caught up by sending frames back to back. At 100 Hz, a lag of more than
      // 40 ms drops the missed slots instead, which avoids a long burst.
      if (Clock::now() - nextFrame_ > period * 4) nextFrame_ = Clock::now() + period;  // fell behind
    }
  }
  // Closes the link on this thread, which owns the sockets, before Stop() returns from its join.
  CloseLink();
}

}  // namespace quvo::sim
