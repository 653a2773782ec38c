// Socket helpers: blocking mode, close, and the host's IPv4 addresses.
#include "QvNetwork/QvSocketUtil.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <string.h>
#include <unistd.h>

#include "QvNetwork/platform/QvSocketPlatform.h"
#include "runtime/QvLog.h"

// Wraps the descriptor and address calls that socket code shares, without keeping any state. Host
// addresses come by two routes: the platform's interface list with loopback left out, and
// resolving the host's own name. The two can differ in content and order, so an index into one
// need not fit the other.
static const int kMaxInterfaceAddresses = 64;
static const int kAddressTextSize = 32;

int QVSetSocketBlocking(int fd, unsigned blocking) {
  if (fd < 0) return 0;
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags == -1) return 0;
  // The current flags are read first so that only O_NONBLOCK changes and the other status flags
  // survive.
  flags = blocking != 0 ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0 ? 1 : 0;
}

void QVCloseSocket(int fd) {
  QV_LOG("close socket %d", fd);
  close(fd);
}

int QVIsSoftReceiveError(int error) {
  // Interrupted calls and empty non-blocking reads count as soft, and so does EBADF, which a
  // receive on an already closed descriptor gives.
  return (error == 0 || error == EINTR || error == EAGAIN || error == EWOULDBLOCK || error == EBADF)
             ? 1
             : 0;
}

int QVGetNumberLocalIP() {
  iQInterfaceAddress list[kMaxInterfaceAddresses];
  int total = QVPlatformListIPv4Interfaces(list, kMaxInterfaceAddresses);
  if (total > kMaxInterfaceAddresses) total = kMaxInterfaceAddresses;
  int count = 0;
  for (int i = 0; i < total; ++i) {
    if (list[i].loopback == 0) ++count;
  }
  return count;
}

int QVGetLocalIPs(char** out, int n) {
  if (out == nullptr || n <= 0) return 0;
  iQInterfaceAddress list[kMaxInterfaceAddresses];
  int total = QVPlatformListIPv4Interfaces(list, kMaxInterfaceAddresses);
  if (total > kMaxInterfaceAddresses) total = kMaxInterfaceAddresses;
  int copied = 0;
  for (int i = 0; i < total && copied < n; ++i) {
    // Skipped interfaces use up no slot, so out is filled without gaps. Each out entry must have
    // room for 32 bytes, because strncpy pads short texts with zeros.
    if (list[i].loopback != 0) continue;
    strncpy(out[copied], list[i].ip, kAddressTextSize - 1);
    out[copied][kAddressTextSize - 1] = 0;
    QV_LOG("IPAddress:%s", out[copied]);
    ++copied;
  }
  return copied;
}

// Leaves out untouched when the host name cannot be read or resolved, or when index lies past the
// last address, so the caller should set it beforehand.
void QVGetLocalIP(char* out, int index) {
  if (out == nullptr || index < 0) return;
  char name[256];
  if (gethostname(name, sizeof(name)) != 0) return;
  name[sizeof(name) - 1] = 0;
  struct addrinfo hints;
  memset(&hints, 0, sizeof(hints));
  hints.ai_family = AF_INET;
  // Asking for one socket type keeps the resolver from returning the same address once per type,
  // which would shift the positions index counts.
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0) return;
  int position = 0;
  for (struct addrinfo* it = found; it != nullptr; it = it->ai_next, ++position) {
    if (position != index) continue;
    const struct sockaddr_in* address = reinterpret_cast<const struct sockaddr_in*>(it->ai_addr);
    char text[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text)) != nullptr) {
      strncpy(out, text, kAddressTextSize - 1);
      out[kAddressTextSize - 1] = 0;
    }
    break;
  }
  freeaddrinfo(found);
}
