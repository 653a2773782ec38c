// The device-information probe: request and answer collection.
#include "QvSerialPort/QvSerialProbe.h"

#include <stdio.h>
#include <string.h>

#include "QvSerialPort/QvHubFraming.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "QvSerialPort/platform/iQSerialWait.h"
#include "runtime/QvClock.h"

namespace {

constexpr int kSleepSliceMs = 5;     // how often a stop request is looked at while pausing
constexpr int kFurtherReads = 5;     // reads after the first two for a slow answer

// Pauses ms milliseconds; 0 when keepGoing asked to stop on the way.
int PauseWhile(int ms, QVSerialProbeContinue keepGoing, iQSerialWait* wake) {
  if (wake != nullptr) {
    const double end = QVGetCurrentSystemTick() + ms;
    for (;;) {
      if (keepGoing != nullptr && keepGoing() == 0) return 0;
      const double left = end - QVGetCurrentSystemTick();
      if (left <= 0.0) return 1;
      wake->Wait(nullptr, 0, static_cast<int>(left) + 1, nullptr);
    }
  }
  while (ms > 0) {
    if (keepGoing != nullptr && keepGoing() == 0) return 0;
    const int slice = ms < kSleepSliceMs ? ms : kSleepSliceMs;
    QVSerialSleepMs(slice);
    ms -= slice;
  }
  return keepGoing == nullptr || keepGoing() != 0 ? 1 : 0;
}

}  // namespace

int QVSendSerialProbe(iQSerialPort* probe, int firstIndex, QVSerialProbeContinue keepGoing,
                      char* name, iQSerialWait* wake) {
  if (probe == nullptr) return -1;
  if (firstIndex < 0) firstIndex = 0;
  for (int index = firstIndex; index <= kQVSerialProbeLastIndex; ++index) {
    if (keepGoing != nullptr && keepGoing() == 0) return -1;
    char candidate[kQVSerialPortNameBytes];
    snprintf(candidate, sizeof(candidate), "\\\\.\\COM%d", index);
    if (probe->Open(candidate, kQVHubBaudRate, 0) == 0) continue;
    probe->Write(iQSerialPortCommand::Cmd_Stop_Mag_Check, sizeof(iQSerialPortCommand::Cmd_Stop_Mag_Check));
    probe->Write(iQSerialPortCommand::Cmd_StopMotionCapture,
                 sizeof(iQSerialPortCommand::Cmd_StopMotionCapture));
    if (PauseWhile(qvSerialProbeSleepMs, keepGoing, wake) == 0) return -1;
    // What came during the pause -- data frames a device still streaming sent before the
    // stops reached it, the stops' acknowledgements -- is no answer to the request.
    probe->DiscardInput();
    // A failed write (negative) sent nothing either.
    if (probe->Write(iQSerialPortCommand::Cmd_DeviceInfomation,
                     sizeof(iQSerialPortCommand::Cmd_DeviceInfomation)) > 0) {
      if (name != nullptr) snprintf(name, kQVSerialPortNameBytes, "%s", candidate);
      return index;
    }
  }
  probe->Close();
  return -1;
}

int QVCollectSerialProbeReply(iQSerialPort* probe, unsigned char* reply, int* length) {
  if (probe == nullptr || reply == nullptr) return kQVProbeNothing;
  int total = 0;
  const int head = probe->Read(reply, 2);
  // The answer is text; a frame of the Hub (a data frame of a device that streams on, an
  // acknowledgement) is dropped whole.
  if (head >= 2 && (reply[0] == kQVHubKeyError || reply[0] == kQVHubKeyData)) {
    // The rest of the frame is its length byte minus the two bytes already read; a length
    // byte below 2 leaves nothing to read.
    int rest = reply[1] - 2;
    if (rest > 0) {
      unsigned char dropped[256];
      probe->Read(dropped, static_cast<unsigned>(rest));
    }
    return kQVProbeDropped;
  }
  if (head >= 2) {
    total = 2;
    const int more = probe->Read(reply + total, kQVHubReplyMax - total);
    if (more > 0) total += more;
    for (int i = 0; i < kFurtherReads && total < kQVHubReplyMax; ++i) {
      const int got = probe->Read(reply + total, static_cast<unsigned>(kQVHubReplyMax - total));
      if (got < 1) break;
      total += got;
    }
  } else if (head == 1) {
    total = 1;
  }
  if (total < 1) return kQVProbeNothing;
  reply[total] = '\0';  // a full 256-byte answer is terminated too
  if (length != nullptr) *length = total;
  return kQVProbeReply;
}
