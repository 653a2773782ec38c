// The serial device on POSIX systems: termios raw mode, non-blocking reads.
#include "QvSerialPort/platform/iQSerialDevice.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "QvSerialPort/platform/QvSerialPortNames.h"

namespace {

constexpr int kWriteWaitMs = 100;  // longest wait for room in a full output queue

speed_t BaudConstant(unsigned baud) {
  switch (baud) {
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
#ifdef B460800
    case 460800: return B460800;
#endif
#ifdef B921600
    case 921600: return B921600;
#endif
    default: return B0;
  }
}

}  // namespace

int iQSerialDevice::Open(const char* name, unsigned baud) {
  Close();
  char path[kQVSerialPathBytes];
  if (QVResolveSerialPortName(name, path, sizeof(path)) == 0) return 0;
  const speed_t speed = BaudConstant(baud);
  if (speed == B0) return 0;
  // Non-blocking, so that neither the open (no carrier wait) nor a read ever waits.
  const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return 0;
  struct termios line;
  if (tcgetattr(fd, &line) != 0) {  // not a terminal: never send probe bytes to it
    close(fd);
    return 0;
  }
  cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  line.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | CRTSCTS);
  line.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // VMIN 1 with O_NONBLOCK: an empty queue fails with EAGAIN, and end of file (0) then
  // only means a hang-up. (VMIN 0 would read 0 for an empty queue as well.)
  line.c_cc[VMIN] = 1;
  line.c_cc[VTIME] = 0;
  cfsetispeed(&line, speed);
  cfsetospeed(&line, speed);
  if (tcsetattr(fd, TCSANOW, &line) != 0) {
    close(fd);
    return 0;
  }
  // Bytes left over from an earlier user of the port belong to nobody now.
  tcflush(fd, TCIOFLUSH);
  handle = fd;
  return 1;
}

int iQSerialDevice::Read(unsigned char* buffer, unsigned size) {
  if (handle < 0 || buffer == nullptr) return -1;
  if (size == 0) return 0;
  for (;;) {
    const ssize_t got = read(handle, buffer, size);
    if (got > 0) return static_cast<int>(got);
    if (got == 0) return -1;  // end of file: the device hung up
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return -1;  // EIO, ENODEV and the rest: the device failed or went away
  }
}

int iQSerialDevice::Write(const unsigned char* bytes, unsigned length) {
  if (handle < 0 || bytes == nullptr) return -1;
  unsigned sent = 0;
  int waitedMs = 0;
  while (sent < length) {
    const ssize_t put = write(handle, bytes + sent, length - sent);
    if (put > 0) {
      sent += static_cast<unsigned>(put);
      continue;
    }
    if (put < 0 && errno == EINTR) continue;
    if (put < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (waitedMs >= kWriteWaitMs) break;
    struct pollfd ready = {handle, POLLOUT, 0};
    const int slice = 10;
    const int polled = poll(&ready, 1, slice);
    waitedMs += slice;
    if (polled > 0 && (ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return -1;
  }
  return static_cast<int>(sent);
}

void iQSerialDevice::DiscardInput() {
  if (handle >= 0) tcflush(handle, TCIFLUSH);
}

void iQSerialDevice::WaitReadable(int handle, int timeoutMs) {
  if (handle < 0) return;
  struct pollfd ready = {handle, POLLIN, 0};
  poll(&ready, 1, timeoutMs);
}

void iQSerialDevice::Close() {
  if (handle < 0) return;
  close(handle);
  handle = -1;
}
