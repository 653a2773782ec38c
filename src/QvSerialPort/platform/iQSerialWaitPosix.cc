// iQSerialWait on POSIX systems: poll() over the device handles and the read end of a
// non-blocking pipe that Wake writes one byte into.
#include "QvSerialPort/platform/iQSerialWait.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Without a wake descriptor a wait is cut into slices of this length (ms), so that a stop
// is still seen.
constexpr int kSliceWithoutWakeMs = 20;

bool MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

iQSerialWait::iQSerialWait() : wakeRead(-1), wakeWrite(-1) {
  int ends[2];
  if (pipe(ends) != 0) return;
  if (!MakeNonBlocking(ends[0]) || !MakeNonBlocking(ends[1])) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  wakeRead = ends[0];
  wakeWrite = ends[1];
}

iQSerialWait::~iQSerialWait() {
  if (wakeRead >= 0) close(wakeRead);
  if (wakeWrite >= 0) close(wakeWrite);
}

int iQSerialWait::IsUsable() const { return wakeRead >= 0 ? 1 : 0; }

void iQSerialWait::Wake() {
  if (wakeWrite < 0) return;
  const unsigned char byte = 1;
  // A full pipe (EAGAIN) already wakes the waiter.
  while (write(wakeWrite, &byte, 1) < 0 && errno == EINTR) {
  }
}

int iQSerialWait::Wait(const int* handles, int count, int timeoutMs, unsigned char* ready) {
  if (count < 0 || handles == nullptr) count = 0;
  if (count > kQVSerialWaitHandles) count = kQVSerialWaitHandles;
  struct pollfd waits[kQVSerialWaitHandles + 1];
  for (int i = 0; i < count; ++i) {
    waits[i].fd = handles[i];  // a negative descriptor is skipped by poll
    waits[i].events = POLLIN;
    waits[i].revents = 0;
    if (ready != nullptr) ready[i] = kQVSerialQuiet;
  }
  waits[count].fd = wakeRead;
  waits[count].events = POLLIN;
  waits[count].revents = 0;
  if (wakeRead < 0 && (timeoutMs < 0 || timeoutMs > kSliceWithoutWakeMs)) timeoutMs = kSliceWithoutWakeMs;
  const int polled = poll(waits, static_cast<nfds_t>(count + 1), timeoutMs < 0 ? -1 : timeoutMs);
  if (polled <= 0) return 0;  // time-out, or EINTR: the caller looks again
  for (int i = 0; i < count && ready != nullptr; ++i) {
    const short found = waits[i].revents;
    if ((found & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
      ready[i] = kQVSerialHungUp;
    } else if ((found & POLLIN) != 0) {
      ready[i] = kQVSerialReadable;
    }
  }
  if (waits[count].revents == 0) return 0;
  unsigned char drained[64];
  while (read(wakeRead, drained, sizeof(drained)) > 0) {
  }
  return 1;
}
