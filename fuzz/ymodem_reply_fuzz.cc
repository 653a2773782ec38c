// libFuzzer target: the answers a YMODEM receiver gives the firmware sender.
//
// Entry point: iQvYmodemSender::YmodemUploadFile on a small image, with the device
// (iQvUSBDevice) opened on the slave side of a fresh pseudo-terminal; the input is what the
// receiver answers, written to the master side. No thread: the first piece is written
// right after the device is opened, and each further piece when the sender's wait asks
// keepGoing whether to go on (one piece per look at the line); before keepGoing returns,
// the slave is polled until the bytes have arrived, so a run does not hang on the pty's
// delivery. What the sender writes is drained from the master side as it goes.
//
// Input: two control bytes (QvFuzzChunks.h), then the receiver's bytes. Selector bits:
//   0-1 image size (300, 256, 100 or 0 bytes);
//   2   every wait 0 ms instead of 1 ms (a piece fed during a wait is then seen by the next);
//   3   keepGoing answers 0 on call number bits 4-7 (the updater's release).
// Invariant: the transfer ends with status 3 (and YmodemUploadFile 1) or with one of the
// error codes -3..-8 (and 0); the sender's progress stays within 0..1 and is 1 on success.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QVFWUpdate/QvFWUTuning.h"
#include "QVFWUpdate/QvFWUpdater.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "QvFuzzChunks.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "runtime/QvLog.h"

namespace {

const size_t kInputMax = 4096;    // receiver bytes used per input
const int kArrivalWaitMs = 20;    // longest wait for written bytes to reach the slave
const unsigned kImageSizes[4] = {300, 256, 100, 0};

void DropLog(const char*) {}

struct Run {
  int master = -1;
  int watch = -1;  // a second descriptor on the slave, only polled
  quvo::fuzz::Chunks* chunks = nullptr;
  bool stop = false;
  unsigned stopAt = 0;
  unsigned calls = 0;
};

Run* current = nullptr;

void Drain(int master) {
  unsigned char sink[1024];
  while (read(master, sink, sizeof(sink)) > 0) {
  }
}

// Writes the next piece of the answer (if any) and waits until it can be read.
void Feed(Run& run) {
  Drain(run.master);
  std::vector<unsigned char> piece;
  if (!run.chunks->Next(piece)) return;
  size_t at = 0;
  while (at < piece.size()) {
    const ssize_t put = write(run.master, piece.data() + at, piece.size() - at);
    if (put <= 0) break;
    at += static_cast<size_t>(put);
  }
  struct pollfd ready = {run.watch, POLLIN, 0};
  poll(&ready, 1, kArrivalWaitMs);
}

int KeepGoing() {
  Run& run = *current;
  ++run.calls;
  if (run.stop && run.calls >= run.stopAt) return 0;
  Feed(run);
  return 1;
}

void SetWaits(int ms) {
  qvFWUReceiverWaitMs = ms;
  qvFWUHeaderAckWaitMs = ms;
  qvFWUDataRequestWaitMs = ms;
  qvFWUBlockAckWaitMs = ms;
  qvFWUEotAckWaitMs = ms;
  qvFWUClosingRequestWaitMs = ms;
  qvFWUClosingAckWaitMs = ms;
  qvFWUStatusPollMs = ms;
  qvFWUUpdateWaitLimitMs = ms;
  qvFWUFinishWaitMs = ms;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvBindDebugLogCallback(DropLog);
  if (size < 2) return 0;
  const unsigned selector = data[0];
  const unsigned chunk = data[1];
  const size_t length = size - 2 < kInputMax ? size - 2 : kInputMax;
  SetWaits((selector & 4) != 0 ? 0 : 1);

  Run run;
  run.stop = (selector & 8) != 0;
  run.stopAt = selector >> 4;
  run.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (run.master < 0) return 0;
  const char* slave = nullptr;
  if (grantpt(run.master) == 0 && unlockpt(run.master) == 0) slave = ptsname(run.master);
  if (slave == nullptr) {
    close(run.master);
    return 0;
  }
  fcntl(run.master, F_SETFL, fcntl(run.master, F_GETFL) | O_NONBLOCK);
  const std::string slaveName(slave);

  {
    iQvUSBDevice device(slaveName.c_str(), 1, "fuzz");
    run.watch = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (run.watch >= 0 && device.Open() != 0) {
      const unsigned imageSize = kImageSizes[selector & 3];
      std::vector<unsigned char> image(imageSize);
      for (unsigned i = 0; i < imageSize; ++i) image[i] = static_cast<unsigned char>(i * 7 + 1);
      image.shrink_to_fit();

      quvo::fuzz::Chunks chunks(data + 2, length, chunk);
      run.chunks = &chunks;
      current = &run;
      QVFWUResetStatus();
      Feed(run);  // what the receiver said before the sender looked
      iQvYmodemSender sender(&device, "fuzz.bin", imageSize > 0 ? image.data() : nullptr, imageSize, 1,
                             nullptr, KeepGoing);
      const int result = sender.YmodemUploadFile();
      current = nullptr;

      int state1 = 0;
      int state2 = 0;
      float progress1 = 0.0f;
      float progress2 = 0.0f;
      QvQueryFirmwareUpdateStatus(&state1, &state2, &progress1, &progress2);
      QUVO_FUZZ_CHECK(result == 0 || result == 1);
      if (result == 1) {
        QUVO_FUZZ_CHECK(state1 == 3);
      } else {
        QUVO_FUZZ_CHECK(state1 >= -8 && state1 <= -3);
      }
      // The part's progress is only shown for a detected device; the sender's own is checked.
      (void)progress1;
      const float progress = sender.GetProgress();
      QUVO_FUZZ_CHECK(progress >= 0.0f && progress <= 1.0f);
      QUVO_FUZZ_CHECK(result == 0 || progress == 1.0f);
      QUVO_FUZZ_CHECK(state2 == 0);
      Drain(run.master);
    }
    device.Close();
  }
  if (run.watch >= 0) close(run.watch);
  close(run.master);
  return 0;
}
