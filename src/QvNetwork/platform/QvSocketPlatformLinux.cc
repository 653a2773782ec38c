// The socket platform layer for Linux and Android: getifaddrs, MSG_NOSIGNAL,
// SO_BINDTODEVICE, IP_PKTINFO, poll, eventfd and the TCP keepalive options.
#include "QvNetwork/platform/QvSocketPlatform.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string.h>
#include <stdint.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Each list entry is one address, not one interface, so an interface with two IPv4 addresses fills
// two entries. A null out only counts.
int QVPlatformListIPv4Interfaces(iQInterfaceAddress* out, int max) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return -1;
  int count = 0;
  for (struct ifaddrs* it = list; it != nullptr; it = it->ifa_next) {
    // Interfaces without an address are listed with a null ifa_addr, which must be tested before
    // the family is read.
    if (it->ifa_addr == nullptr || it->ifa_addr->sa_family != AF_INET) continue;
    if (out != nullptr && count < max) {
      iQInterfaceAddress& entry = out[count];
      // The zeroing also terminates the name, since strncpy below may fill all 31 bytes it is
      // given without writing a terminator.
      memset(&entry, 0, sizeof(entry));
      const struct sockaddr_in* address = reinterpret_cast<const struct sockaddr_in*>(it->ifa_addr);
      inet_ntop(AF_INET, &address->sin_addr, entry.ip, sizeof(entry.ip));
      if (it->ifa_name != nullptr) {
        strncpy(entry.name, it->ifa_name, sizeof(entry.name) - 1);
        entry.index = if_nametoindex(it->ifa_name);
      }
      const unsigned host = ntohl(address->sin_addr.s_addr);
      entry.loopback = ((it->ifa_flags & IFF_LOOPBACK) != 0 || (host >> 24) == 127) ? 1 : 0;
    }
    // Counted even when nothing was written, so a caller must cap the result at max before walking
    // out.
    ++count;
  }
  freeifaddrs(list);
  return count;
}

// MSG_DONTWAIT applies to this call only and leaves the descriptor's own mode alone. Without
// waiting, a full send buffer gives -1 with EAGAIN, or a count shorter than length.
int QVPlatformSendNoSignal(int fd, const void* data, int length, unsigned wait) {
  const int flags = MSG_NOSIGNAL | (wait != 0 ? 0 : MSG_DONTWAIT);
  return static_cast<int>(send(fd, data, static_cast<size_t>(length), flags));
}

int QVPlatformBindToInterface(int fd, const char* interfaceName) {
  if (fd < 0 || interfaceName == nullptr) return 0;
  const socklen_t length = static_cast<socklen_t>(strlen(interfaceName) + 1);
  return setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interfaceName, length) == 0 ? 1 : 0;
}

int QVPlatformSendTo(int fd, const void* data, int length, const struct sockaddr_in* to,
                     unsigned interfaceIndex) {
  if (interfaceIndex == 0) {
    return static_cast<int>(sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                                   reinterpret_cast<const struct sockaddr*>(to), sizeof(*to)));
  }
  // The outgoing interface travels with the datagram (IP_PKTINFO), so a limited broadcast
  // leaves through this interface rather than the one the routing table would pick.
  struct iovec vector;
  vector.iov_base = const_cast<void*>(data);
  vector.iov_len = static_cast<size_t>(length);
  // The byte array is accessed as a cmsghdr, hence the alignment; CMSG_SPACE includes the padding
  // after the payload.
  alignas(struct cmsghdr) unsigned char control[CMSG_SPACE(sizeof(struct in_pktinfo))];
  memset(control, 0, sizeof(control));
  struct msghdr message;
  memset(&message, 0, sizeof(message));
  message.msg_name = const_cast<struct sockaddr_in*>(to);
  message.msg_namelen = sizeof(*to);
  message.msg_iov = &vector;
  message.msg_iovlen = 1;
  message.msg_control = control;
  // Must be set before CMSG_FIRSTHDR, which returns null when the control length cannot hold a
  // header.
  message.msg_controllen = sizeof(control);
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = IPPROTO_IP;
  header->cmsg_type = IP_PKTINFO;
  header->cmsg_len = CMSG_LEN(sizeof(struct in_pktinfo));
  struct in_pktinfo info;
  memset(&info, 0, sizeof(info));
  info.ipi_ifindex = static_cast<int>(interfaceIndex);
  memcpy(CMSG_DATA(header), &info, sizeof(info));
  return static_cast<int>(sendmsg(fd, &message, MSG_NOSIGNAL));
}

// A bad count returns -1 before readable is touched; otherwise every entry is reset first, so a
// timeout leaves them all 0.
int QVPlatformWaitReadable(const int* fds, int count, unsigned char* readable, int timeoutMs) {
  static const int kMaxSockets = 256;
  if (count <= 0 || count > kMaxSockets) return -1;
  struct pollfd polled[kMaxSockets];
  for (int i = 0; i < count; ++i) {
    polled[i].fd = fds[i];  // poll ignores negative descriptors
    polled[i].events = POLLIN;
    polled[i].revents = 0;
    readable[i] = 0;
  }
  // A negative timeout would make poll wait forever; here it becomes an immediate check.
  const int ready = poll(polled, static_cast<nfds_t>(count), timeoutMs < 0 ? 0 : timeoutMs);
  if (ready < 0) return errno == EINTR ? 0 : -1;
  int marked = 0;
  for (int i = 0; i < count; ++i) {
    // poll reports hang-up, error and invalid descriptor without being asked. Marking them ready
    // lets the caller's next read meet the failure.
    if ((polled[i].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
      readable[i] = 1;
      ++marked;
    }
  }
  return marked;
}

int QVPlatformSetKeepAlive(int fd, int idleMs, int intervalMs, int probes) {
  if (fd < 0 || idleMs <= 0 || intervalMs <= 0 || probes <= 0) return 0;
  // Linux counts the idle time and the interval in whole seconds.
  const int idle = (idleMs + 999) / 1000;
  // For example, 2500 ms idle, 1000 ms interval and 3 probes give 3 s and 1 s, so total is (3 + 1
  // * 3) * 1000 = 6000; TCP_USER_TIMEOUT takes milliseconds.
  const int interval = (intervalMs + 999) / 1000;
  // Unacknowledged data (a command sent into the void) is bounded by the same total time;
  // keepalive itself then also ends the connection once that much time passed unanswered.
  const unsigned total = static_cast<unsigned>(idle + interval * probes) * 1000u;
  const int on = 1;
  // The chain stops at the first refused option, and those set before it stay in force although
  // the result is 0.
  return setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) == 0 &&
                 setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) == 0 &&
                 setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) == 0 &&
                 setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof(probes)) == 0 &&
                 setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &total, sizeof(total)) == 0
             ? 1
             : 0;
}

// Non-blocking, because the receive loop drains once before it waits, when there may be no signal
// to read.
int QVPlatformOpenWake() { return eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

// Signals add up in the eventfd counter, so several before a drain cause one wake. Callers store
// their flag or request first, then signal, so the woken thread finds it.
void QVPlatformSignalWake(int fd) {
  if (fd < 0) return;
  const uint64_t one = 1;
  // A full counter (never reached) still leaves the descriptor readable.
  if (write(fd, &one, sizeof(one)) < 0) return;
}

// One read resets the counter to zero however many signals it holds. Drain before looking at the
// shared state: a signal arriving later then ends the next wait.
void QVPlatformDrainWake(int fd) {
  if (fd < 0) return;
  uint64_t count = 0;
  if (read(fd, &count, sizeof(count)) < 0) return;  // EAGAIN: nothing to drain
}

// Close only when no thread can still signal or watch the descriptor, as the system may reuse its
// number.
void QVPlatformCloseWake(int fd) {
  if (fd >= 0) close(fd);
}
