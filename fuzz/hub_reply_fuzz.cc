// libFuzzer target: the device-information reply of the Hub probe.
//
// Entry points: QVExamineHubReply (which hub port a reply names) and
// iQSerialPort::SetFirmwareVer / QVBuildHubFirmwareText (the firmware text), on copies of
// exactly the reply's size; and QVCollectSerialProbeReply, the probe's collection of an
// answer, reading the input from the slave side of a pseudo-terminal as the port checker
// reads a real port (each collected answer then goes through the same two steps as the
// checker's adoption). No socket and no thread: the pty is written and read on this
// thread.
//
// Besides memory safety, what the reply code promises: the port type a reply names is the
// one its fields name by the rule of the reply format (checked against a reading of that
// rule written here with std::string), and a Hub frame of any length ahead of an answer on
// the line is dropped whole, the answer then collected as it was sent.
//
// Input: the bytes a device answers, as they stand; on the pty path, bit 7 of the first byte
// sends a frame made of the input ahead of an answer instead.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "QvFuzzChunks.h"
#include "QvSerialPort/QvHubReply.h"
#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvLog.h"

#include <string>
#include <vector>

namespace {

const size_t kPtyInputMax = 1024;  // bytes written to the pty per input (its buffer holds 4 KiB)
const int kFirstByteWaitMs = 50;   // how long the written bytes may take to reach the slave
const int kMaxCollections = 16;

void DropLog(const char*) {}

void CheckFirmwareText(const char* text) { QUVO_FUZZ_CHECK(strnlen(text, 64) < 64); }

// The reply rule: the text up to its first NUL (at most 256 bytes) split at commas; a first
// field containing "BL" names no port; after three fields starting with 'B', 'T' or 'v',
// the first field whose second character is '1' or '2' names port 0 or 1.
int PortTypeByRule(const char* reply) {
  const std::string text(reply, strnlen(reply, kQVHubReplyMax));
  std::vector<std::string> fields(1);
  for (char c : text) {
    if (c == ',') {
      fields.emplace_back();
    } else {
      fields.back().push_back(c);
    }
  }
  if (fields[0].find("BL") != std::string::npos) return -1;
  int counted = 0;
  for (const std::string& field : fields) {
    if (counted < 3) {
      if (!field.empty() && (field[0] == 'B' || field[0] == 'T' || field[0] == 'v')) ++counted;
    } else if (field.size() >= 2 && (field[1] == '1' || field[1] == '2')) {
      return field[1] - '1';
    }
  }
  return -1;
}

// What the checker does with an answer: examine it, then build the firmware text.
void Adopt(iQSerialPort& port, const unsigned char* reply, int length) {
  const int type = QVExamineHubReply(reinterpret_cast<const char*>(reply));
  QUVO_FUZZ_CHECK(type == PortTypeByRule(reinterpret_cast<const char*>(reply)));
  port.SetFirmwareVer(reinterpret_cast<const char*>(reply), length);
  CheckFirmwareText(port.GetFirmwareVer());
}

struct Pty {
  int master = -1;
  iQSerialPort probe;
  bool open = false;
};

Pty& ProbePty() {
  static Pty* pty = [] {
    Pty* made = new Pty();
    made->master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (made->master >= 0 && grantpt(made->master) == 0 && unlockpt(made->master) == 0) {
      fcntl(made->master, F_SETFL, fcntl(made->master, F_GETFL) | O_NONBLOCK);
      const char* slave = ptsname(made->master);
      made->open = slave != nullptr && made->probe.Open(slave, kQVHubBaudRate, 0) == 1;
    }
    return made;
  }();
  return *pty;
}

// Writes bytes to the line in one write; true when the first of them (whole: all of them)
// reached the probe's side (a pty hands them over in pieces).
bool WriteLine(Pty& pty, const unsigned char* bytes, size_t size, bool whole) {
  if (write(pty.master, bytes, size) != static_cast<ssize_t>(size)) return false;
  const int slave = pty.probe.GetWaitHandle();
  const size_t wanted = whole ? size : 1;
  for (int waited = 0; waited < kFirstByteWaitMs; ++waited) {
    int queued = 0;
    if (ioctl(slave, FIONREAD, &queued) == 0 && static_cast<size_t>(queued) >= wanted) return true;
    struct pollfd ready = {slave, POLLIN, 0};
    poll(&ready, 1, queued > 0 ? 0 : 1);
    if (queued > 0) usleep(20);
  }
  return false;
}

// A Hub frame made of the input (key from byte 0, length byte 2-255 from byte 1, the rest
// from the input's bytes), then an answer: the frame goes whole, the answer comes as sent.
void CheckFrameAheadIsDropped(Pty& pty, const uint8_t* data, size_t size) {
  static const char kAnswer[] = "B1.0,T2.0,v3.0,H2,S5,FW-B2\r\n";
  std::vector<unsigned char> line;
  line.push_back((data[0] & 1u) != 0 ? 0xFE : 0x1E);
  const int length = 2 + data[1 % size] % 254;
  line.push_back(static_cast<unsigned char>(length));
  for (int i = 2; i < length; ++i) line.push_back(data[i % size]);
  line.insert(line.end(), kAnswer, kAnswer + sizeof(kAnswer) - 1);
  const int slave = pty.probe.GetWaitHandle();
  tcflush(slave, TCIOFLUSH);
  if (!WriteLine(pty, line.data(), line.size(), true)) return;
  unsigned char reply[kQVHubReplyMax + 1];
  int got = -1;
  QUVO_FUZZ_CHECK(QVCollectSerialProbeReply(&pty.probe, reply, &got) == kQVProbeDropped);
  QUVO_FUZZ_CHECK(QVCollectSerialProbeReply(&pty.probe, reply, &got) == kQVProbeReply);
  QUVO_FUZZ_CHECK(std::string(reinterpret_cast<char*>(reply), static_cast<size_t>(got)) == kAnswer);
  QUVO_FUZZ_CHECK(QVExamineHubReply(reinterpret_cast<char*>(reply)) == 1);
  tcflush(slave, TCIOFLUSH);
}

// Bit 7 of the first byte chooses what goes through the line: the input as it stands, or
// a frame made of it ahead of an answer.
void CollectThroughPty(const uint8_t* data, size_t size) {
  Pty& pty = ProbePty();
  if (!pty.open || size == 0) return;
  if ((data[0] & 0x80u) != 0) {
    CheckFrameAheadIsDropped(pty, data, size);
    return;
  }
  const int slave = pty.probe.GetWaitHandle();
  tcflush(slave, TCIOFLUSH);
  const size_t n = size < kPtyInputMax ? size : kPtyInputMax;
  if (!WriteLine(pty, data, n, false)) return;
  for (int i = 0; i < kMaxCollections; ++i) {
    unsigned char reply[kQVHubReplyMax + 1];
    int length = -1;
    const int got = QVCollectSerialProbeReply(&pty.probe, reply, &length);
    if (got == kQVProbeNothing) break;
    if (got == kQVProbeReply) {
      QUVO_FUZZ_CHECK(length >= 1 && length <= kQVHubReplyMax && reply[length] == 0);
      static quvo::fuzz::ExactStorage collected;
      Adopt(pty.probe, collected.Hold(reply, static_cast<size_t>(length) + 1), length);
    }
  }
  tcflush(slave, TCIOFLUSH);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvBindDebugLogCallback(DropLog);
  // As the checker hands it over: terminated, at most 256 bytes before the terminator.
  const size_t kept = size < static_cast<size_t>(kQVHubReplyMax) ? size : kQVHubReplyMax;
  static quvo::fuzz::ExactStorage reply;
  unsigned char* terminated = reply.Reserve(kept + 1);
  if (kept > 0) memcpy(terminated, data, kept);
  terminated[kept] = 0;
  iQSerialPort port;
  Adopt(port, terminated, static_cast<int>(kept));

  // The firmware text from a reply of any length, with no terminator.
  if (size > 0) {
    const unsigned char* exact = reply.Hold(data, size);
    char text[kQVHubFirmwareTextBytes];
    memset(text, 0x7F, sizeof(text));
    QVBuildHubFirmwareText(exact, static_cast<int>(size), text, sizeof(text));
    CheckFirmwareText(text);
    // A smaller output buffer is cut, never overrun.
    char small[5];
    QVBuildHubFirmwareText(exact, static_cast<int>(size), small, sizeof(small));
    QUVO_FUZZ_CHECK(strnlen(small, sizeof(small)) < sizeof(small));
  }

  CollectThroughPty(data, size);
  return 0;
}
