// The simulated bootloader: pty, probe answer and YMODEM receiver.
#include "BootloaderPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "BootloaderProtocol.h"

namespace quvo::blsim {

// Plays one device on a pty. Serve, on its own thread, polls the pty and a wake pipe; HandleInput
// appends what it reads to input and passes it to HandleIdle, which looks for a probe, or to
// HandleReceiving, which splits it into blocks and EOT bytes. An answered probe resets the session
// and turns receiving on, and the closing block turns it off. Other threads follow progress only
// through received, under mutex; the lock is never held during a write to the pty or a sleep.
std::vector<uint8_t> Received::File() const {
  if (sizeText.empty()) return {};
  const size_t size = static_cast<size_t>(strtoul(sizeText.c_str(), nullptr, 10));
  // Blocks are stored whole, padding included: with a size of 200 and two blocks (256 bytes) this
  // keeps 200. A size above what came keeps just what came.
  std::vector<uint8_t> file(data.begin(), data.begin() + static_cast<long>(std::min(size, data.size())));
  return file;
}

std::string BootloaderPort::DefaultAnswer(Identity identity) {
  switch (identity) {
    case Identity::kUpper: return "B1.0,T2.0,v3.1,H1,FW-U1,KP-70412\r\n";
    case Identity::kLower: return "B1.0,T2.0,v3.1,H2,FW-L2,KP-70412\r\n";
    case Identity::kBootloader: return "BL-1.4 READY\r\nYMODEM\r\n";
    case Identity::kSilent: return "";
  }
  return "";
}

BootloaderPort::BootloaderPort(const BootloaderConfig& initial) : config(initial) {
  if (config.answer.empty()) config.answer = DefaultAnswer(config.identity);
  master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0) return;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof(name)) != 0) {
    close(master);
    master = -1;
    return;
  }
  terminal = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (terminal < 0) {
    close(master);
    master = -1;
    return;
  }
  struct termios line;
  if (tcgetattr(terminal, &line) == 0) {
    // Raw mode is needed for binary traffic: otherwise the terminal would echo bytes, translate
    // line ends and take 0x04, the EOT byte, as end of file.
    cfmakeraw(&line);
    tcsetattr(terminal, TCSANOW, &line);
  }
  // Write relies on EAGAIN from a full line; a blocking master could hold the serving thread, and
  // with it the join in the destructor.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  if (pipe(wake) != 0) {
    // poll skips negative descriptors, so without the pipe Serve still runs and notices stopping
    // when its time-out ends.
    wake[0] = wake[1] = -1;
  } else {
    fcntl(wake[0], F_SETFL, O_NONBLOCK);
    fcntl(wake[1], F_SETFL, O_NONBLOCK);
  }
  devicePath = name;
  receiving = config.receiveAtOnce && config.identity != Identity::kSilent;
  nextRequestMs = NowMs() + config.requestDelayMs;
  // Started last, because the thread uses the fields set above without a lock.
  thread = std::thread([this] { Serve(); });
}

BootloaderPort::~BootloaderPort() {
  stopping.store(true);
  if (wake[1] >= 0) {
    const uint8_t byte = 1;
    if (write(wake[1], &byte, 1) < 0) {
      // the wait ends at its time-out as well
    }
  }
  // Join before closing: the serving thread may still be using these descriptors, and HangUp may
  // set two of them to -1.
  if (thread.joinable()) thread.join();
  if (master >= 0) close(master);
  if (terminal >= 0) close(terminal);
  if (wake[0] >= 0) close(wake[0]);
  if (wake[1] >= 0) close(wake[1]);
}

double BootloaderPort::NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1.0e6;
}

void BootloaderPort::SleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep puts the time left back into ts, so an interrupted sleep resumes instead of starting
  // over.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

Received BootloaderPort::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex);
  return received;
}

bool BootloaderPort::WaitClosed(int ms) const {
  const double deadline = NowMs() + ms;
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (received.closed || received.hungUp) return true;
    }
    // Tested after the state, so a wait of 0 ms still looks once.
    if (NowMs() >= deadline) return false;
    SleepMs(2);
  }
}

// Continues after partial writes. The 20 waits of 1 ms count for the whole call, not for each
// piece; after them the remaining bytes are dropped.
void BootloaderPort::Write(const uint8_t* bytes, size_t length) {
  size_t sent = 0;
  int waits = 0;
  while (master >= 0 && sent < length) {
    const ssize_t put = write(master, bytes + sent, length - sent);
    if (put > 0) {
      sent += static_cast<size_t>(put);
    } else if (put < 0 && errno == EINTR) {
      continue;
    } else if (put < 0 && errno == EAGAIN && waits++ < 20) {
      SleepMs(1);  // nobody reads the line yet: a real line would drop it too, soon
    } else {
      return;
    }
  }
}

void BootloaderPort::HangUp() {
  if (master >= 0) close(master);
  if (terminal >= 0) close(terminal);
  // With master at -1, Write does nothing, Serve watches only the wake pipe and the destructor
  // closes nothing twice.
  master = -1;
  terminal = -1;
  std::lock_guard<std::mutex> lock(mutex);
  received.hungUp = true;
}

void BootloaderPort::Serve() {
  while (!stopping.load()) {
    int timeoutMs = 100;
    const bool asking = receiving && !headerAcknowledged && master >= 0 && config.fault != Fault::kNoRequest;
    if (asking) {
      const double now = NowMs();
      if (now >= nextRequestMs) {
        WriteByte(config.fault == Fault::kRefuse ? kRefuse : kRequest);
        nextRequestMs = now + config.requestIntervalMs;
      }
      // The cast cuts fractions: 0.4 ms left would become 0 and make the loop spin, hence the
      // minimum of 1.
      timeoutMs = std::max(1, static_cast<int>(nextRequestMs - now));
    }
    struct pollfd waits[2] = {{wake[0], POLLIN, 0}, {master, POLLIN, 0}};
    const nfds_t count = master >= 0 ? 2 : 1;
    const int ready = poll(waits, count, timeoutMs);
    if (ready <= 0) continue;
    if ((waits[0].revents & POLLIN) != 0) {
      uint8_t drained[16];
      while (read(wake[0], drained, sizeof(drained)) > 0) {
      }
    }
    if (count == 2 && (waits[1].revents & POLLIN) != 0) HandleInput();
  }
}

void BootloaderPort::HandleInput() {
  uint8_t chunk[4096];
  const ssize_t got = read(master, chunk, sizeof(chunk));
  if (got <= 0) return;
  input.insert(input.end(), chunk, chunk + got);
  if (receiving) {
    HandleReceiving();
  } else {
    HandleIdle();
  }
}

void BootloaderPort::HandleIdle() {
  // input spans reads, so a request that arrives as FE 01 and then A1 EF is still found.
  const auto found = std::search(input.begin(), input.end(), kInfoRequest, kInfoRequest + sizeof(kInfoRequest));
  if (found == input.end()) {
    // Keep only what may still begin a request.
    if (input.size() > sizeof(kInfoRequest)) input.erase(input.begin(), input.end() - sizeof(kInfoRequest));
    return;
  }
  input.erase(input.begin(), found + sizeof(kInfoRequest));
  if (config.identity == Identity::kSilent) return;
  Write(reinterpret_cast<const uint8_t*>(config.answer.data()), config.answer.size());
  {
    // A new session: what an earlier one received is forgotten.
    std::lock_guard<std::mutex> lock(mutex);
    // The probe count is the one value that outlives the reset.
    const int probes = received.probes + 1;
    received = Received();
    received.probes = probes;
  }
  receiving = true;
  headerAcknowledged = false;
  lastBlock = 0;
  faultDone = false;
  dataBlocks = 0;
  nextRequestMs = NowMs() + config.requestDelayMs;
  input.clear();
}

void BootloaderPort::HandleReceiving() {
  size_t at = 0;
  while (at < input.size() && master >= 0) {
    const uint8_t byte = input[at];
    if (byte == kSOH) {
      if (input.size() - at < kBlockBytes) break;  // the rest of the block is still coming
      // InjectFault may insert into input, so the position is kept as an index and the block's
      // address is taken only afterwards.
      if (InjectFault(at)) continue;  // the line changed what came: look at it again
      if (!HandleBlock(input.data() + at)) {
        at = input.size();  // what came with a bad block is no start of the next one
        break;
      }
      at += kBlockBytes;
    } else if (byte == kEOT) {
      ++at;
      HandleEot();
    } else {
      ++at;  // not part of the conversation (stop commands of a probe, line noise)
    }
  }
  if (master < 0) {
    input.clear();
    return;
  }
  // An incomplete block stays at the front of input until the next read adds to it.
  input.erase(input.begin(), input.begin() + static_cast<long>(at));
}

// The number test keeps a repeat of the previous block from using up the fault. Numbers wrap: for
// faultBlock 257, lastBlock is 0 and the block must carry 1. faultDone makes the caller's second
// look pass the block on unchanged.
bool BootloaderPort::InjectFault(size_t at) {
  // Only the first arrival of the data block the fault concerns.
  if (faultDone || !headerAcknowledged || dataBlocks + 1 != config.faultBlock ||
      input[at + 1] != static_cast<uint8_t>((lastBlock + 1) % 256)) {
    return false;
  }
  if (config.fault == Fault::kDataDamagedOnce) {
    // Offset 67, the middle of the data. The XOR always changes the byte, and the CRC detects any
    // change confined to one byte.
    input[at + 3 + kBlockData / 2] ^= 0x5A;
  } else if (config.fault == Fault::kStrayBytesAtBlock) {
    // HandleReceiving skips FE, then takes 01 as SOH. The false block has number A1 and complement
    // EF instead of 5E, so it gets a NAK and the input, real block included, is dropped until the
    // host sends again.
    input.insert(input.begin() + static_cast<long>(at), kInfoRequest, kInfoRequest + sizeof(kInfoRequest));
  } else {
    return false;
  }
  faultDone = true;
  return true;
}

bool BootloaderPort::HandleBlock(const uint8_t* block) {
  const int number = block[1];
  // The CRC follows the data, high byte first.
  const uint16_t crc = static_cast<uint16_t>((block[3 + kBlockData] << 8) | block[4 + kBlockData]);
  if (block[2] != static_cast<uint8_t>(255 - number) || crc != Crc16Xmodem(block + 3, kBlockData)) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++received.badBlocks;
    }
    WriteByte(kNAK);
    return false;
  }
  const uint8_t* data = block + 3;
  bool eotSeen = false;
  {
    std::lock_guard<std::mutex> lock(mutex);
    eotSeen = received.eots > 0;
  }
  // Number 0 has three meanings: the closing block after an EOT, the header before any data, and
  // otherwise the 256th data block, as 256 % 256 is 0.
  if (number == 0 && eotSeen) {
    // The closing block: an empty name ends the batch.
    int closings = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      closings = ++received.closings;
    }
    if (config.fault == Fault::kClosingNak || (config.fault == Fault::kClosingNakOnce && closings == 1)) {
      // receiving stays true, so the closing block sent again comes back to this branch.
      WriteByte(kNAK);
      return true;
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      received.closed = std::all_of(data, data + kBlockData, [](uint8_t b) { return b == 0; });
    }
    WriteByte(kACK);
    receiving = false;
    return true;
  }
  if (number == 0 && dataBlocks == 0) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      ++received.headers;
      received.headerData.assign(data, data + kBlockData);
      const char* text = reinterpret_cast<const char*>(data);
      const size_t nameLength = strnlen(text, kBlockData);
      received.fileName.assign(text, nameLength);
      received.sizeText.clear();
      // For "fw.bin", a zero byte and "4096 ", the name length is 6, digits start at index 7 and
      // end at the space. A name that fills the block leaves no size.
      for (size_t i = nameLength + 1; i < kBlockData && data[i] >= '0' && data[i] <= '9'; ++i) {
        received.sizeText.push_back(static_cast<char>(data[i]));
      }
    }
    if (config.fault == Fault::kHeaderNak) {
      WriteByte(kNAK);
      return true;
    }
    // Ends the repeated requests in Serve; the single one below asks for the data.
    headerAcknowledged = true;
    WriteByte(kACK);
    WriteByte(config.fault == Fault::kHeaderNoRequest ? static_cast<uint8_t>('X') : kRequest);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    received.blockNumbers.push_back(number);
  }
  // The host repeats a block when it missed the ACK. Storing it again would double its bytes in
  // the image.
  if (dataBlocks > 0 && number == lastBlock) {
    WriteByte(kACK);  // a repeat of the block taken last
    return true;
  }
  // Stored in dataBlocks only when the block is taken, so a refused block has the same count when
  // it returns and kDataNak hits it every time.
  const int count = dataBlocks + 1;
  if (config.fault == Fault::kHangUpAtBlock && count == config.faultBlock) {
    HangUp();
    return true;
  }
  // After block 255 the expected number is 0. The return value stays true because the block itself
  // is intact, so the caller skips only this block and not the input behind it.
  if ((config.fault == Fault::kDataNak && count == config.faultBlock) || number != (lastBlock + 1) % 256) {
    WriteByte(kNAK);
    return true;
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    received.data.insert(received.data.end(), data, data + kBlockData);
  }
  lastBlock = number;
  dataBlocks = count;
  WriteByte(kACK);
  return true;
}

void BootloaderPort::HandleEot() {
  int eots = 0;
  {
    std::lock_guard<std::mutex> lock(mutex);
    eots = ++received.eots;
  }
  if (config.fault == Fault::kHangUpAtEot) {
    HangUp();
    return;
  }
  if (config.fault == Fault::kEotNak || (config.nakFirstEot && eots == 1)) {
    WriteByte(kNAK);
    return;
  }
  // These pauses hold the serving thread, so nothing is read meanwhile; bytes from the host wait
  // in the pty.
  SleepMs(config.eotAckDelayMs);
  WriteByte(kACK);
  SleepMs(config.closingRequestDelayMs);
  // Asks for the closing block. It goes out once, since Serve makes no requests after the header
  // is acknowledged.
  WriteByte(kRequest);
}

}  // namespace quvo::blsim
