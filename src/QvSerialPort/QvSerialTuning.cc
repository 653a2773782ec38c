// Defaults of the serial timing values.
#include "QvSerialPort/QvSerialTuning.h"

#include <errno.h>
#include <time.h>

extern "C" {
int qvSerialProbeSleepMs = 1000;
int qvSerialReplyTimeoutMs = 5000;
int qvSerialSensorCheckLimitMs = 20000;
int qvSerialFinishWaitMs = 1001;
int qvSerialCloseSleepMs = 10;
int qvSerialSilenceTimeoutMs = 3000;
}

void QVSerialSleepMs(int ms) {
  if (ms <= 0) return;
  struct timespec ts;
  ts.tv_sec = ms / 1000;
  ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // An interrupted nanosleep writes the time left back into ts, so the retry sleeps only the
  // remainder; a failure other than EINTR ends the loop.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
