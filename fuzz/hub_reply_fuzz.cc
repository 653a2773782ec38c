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
// Input: the bytes a device answers, as they stand.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <unistd.h>

#include "QvFuzzChunks.h"
#include "QvSerialPort/QvHubReply.h"
#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvLog.h"

namespace {

const size_t kPtyInputMax = 1024;  // bytes written to the pty per input (its buffer holds 4 KiB)
const int kFirstByteWaitMs = 50;   // how long the written bytes may take to reach the slave
const int kMaxCollections = 16;

void DropLog(const char*) {}

void CheckFirmwareText(const char* text) { QUVO_FUZZ_CHECK(strnlen(text, 64) < 64); }

// What the checker does with an answer: examine it, then build the firmware text.
void Adopt(iQSerialPort& port, const unsigned char* reply, int length) {
  const int type = QVExamineHubReply(reinterpret_cast<const char*>(reply));
  QUVO_FUZZ_CHECK(type >= -1 && type <= 1);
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

void CollectThroughPty(const uint8_t* data, size_t size) {
  Pty& pty = ProbePty();
  if (!pty.open || size == 0) return;
  const int slave = pty.probe.GetWaitHandle();
  tcflush(slave, TCIOFLUSH);
  const size_t n = size < kPtyInputMax ? size : kPtyInputMax;
  if (write(pty.master, data, n) <= 0) return;
  struct pollfd ready = {slave, POLLIN, 0};
  if (poll(&ready, 1, kFirstByteWaitMs) <= 0) return;
  for (int i = 0; i < kMaxCollections; ++i) {
    unsigned char reply[kQVHubReplyMax + 1];
    int length = -1;
    const int got = QVCollectSerialProbeReply(&pty.probe, reply, &length);
    if (got == kQVProbeNothing) break;
    if (got == kQVProbeReply) {
      QUVO_FUZZ_CHECK(length >= 1 && length <= kQVHubReplyMax && reply[length] == 0);
      std::vector<unsigned char> exact = quvo::fuzz::Exact(reply, static_cast<size_t>(length) + 1);
      Adopt(pty.probe, exact.data(), length);
    }
  }
  tcflush(slave, TCIOFLUSH);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvBindDebugLogCallback(DropLog);
  // As the checker hands it over: terminated, at most 256 bytes before the terminator.
  const size_t kept = size < static_cast<size_t>(kQVHubReplyMax) ? size : kQVHubReplyMax;
  std::vector<unsigned char> terminated(data, data + kept);
  terminated.push_back(0);
  terminated.shrink_to_fit();
  iQSerialPort port;
  Adopt(port, terminated.data(), static_cast<int>(kept));

  // The firmware text from a reply of any length, with no terminator.
  if (size > 0) {
    std::vector<unsigned char> exact = quvo::fuzz::Exact(data, size);
    char text[kQVHubFirmwareTextBytes];
    memset(text, 0x7F, sizeof(text));
    QVBuildHubFirmwareText(exact.data(), static_cast<int>(size), text, sizeof(text));
    CheckFirmwareText(text);
    // A smaller output buffer is cut, never overrun.
    char small[5];
    QVBuildHubFirmwareText(exact.data(), static_cast<int>(size), small, sizeof(small));
    QUVO_FUZZ_CHECK(strnlen(small, sizeof(small)) < sizeof(small));
  }

  CollectThroughPty(data, size);
  return 0;
}
