// The serial line of the YMODEM sender.
#include "QVFWUpdate/QvYmodemLine.h"

#include <errno.h>
#include <time.h>

#include "QvSerialPort/iQvUSBDevice.h"

int QvYmodemSerialLine::Read(unsigned char* buffer, unsigned maxLength, unsigned long& count) {
  count = 0;
  return device->Read(buffer, maxLength, count);
}

int QvYmodemSerialLine::Write(const unsigned char* bytes, unsigned length, unsigned long& written) {
  written = 0;
  // The port's write does not change the bytes.
  return device->Write(const_cast<unsigned char*>(bytes), length, written);
}

double QvYmodemSerialLine::NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1.0e6;
}

void QvYmodemSerialLine::Pause(long ns) {
  // tv_nsec has to stay below one second, so 1500000000 ns becomes 1 s and 500000000 ns.
  struct timespec ts = {ns / 1000000000L, ns % 1000000000L};
  // An interrupted nanosleep writes the time still to sleep back into ts, so the next round sleeps
  // just the rest and a signal does not shorten the pause.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}
