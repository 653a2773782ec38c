// Defaults of the firmware-update timing values.
#include "QVFWUpdate/QvFWUTuning.h"

#include <errno.h>
#include <time.h>

extern "C" {
int qvFWUReceiverWaitMs = 1000;
int qvFWUHeaderAckWaitMs = 1000;
int qvFWUDataRequestWaitMs = 1000;
int qvFWUBlockAckWaitMs = 1000;
int qvFWUEotAckWaitMs = 3000;
int qvFWUClosingRequestWaitMs = 3000;
int qvFWUClosingAckWaitMs = 500;
int qvFWUStatusPollMs = 1000;
int qvFWUUpdateWaitLimitMs = 3600000;
int qvFWUFinishWaitMs = 2001;
}

void QVFWUSleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
