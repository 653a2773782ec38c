/*
 * Resolves a host once and keeps the socket and the address for the sends that follow. Open walks
 * the resolved addresses in order and keeps the first one for which a socket can be made; Send
 * passes that address along with each datagram. A negative fd_ is the closed state that all the
 * methods go by.
 */
#include "QvStream/platform/QvUdpDestination.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

// address_ has a fixed size in the header, and the copy in Open relies on any resolved address
// fitting into it.
static_assert(sizeof(sockaddr_storage) <= 128, "address buffer");

bool QvUdpDestination::Open(const char* host, int port, std::string* why) {
  // Also resets fd_ to -1, which the address loop below needs in order to run at all.
  Close();
  if (host == nullptr || host[0] == '\0') {
    *why = "no host given";
    return false;
  }
  if (port < 1 || port > 65535) {
    *why = "port " + std::to_string(port) + " is outside 1-65535";
    return false;
  }
  addrinfo hints = {};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  int status = getaddrinfo(host, service.c_str(), &hints, &found);
  if (status != 0) {
    // Inside a namespace with loopback alone, AI_ADDRCONFIG hides every address.
    hints.ai_flags = AI_NUMERICSERV;
    status = getaddrinfo(host, service.c_str(), &hints, &found);
  }
  if (status != 0 || found == nullptr) {
    *why = std::string("host ") + host + " does not resolve: " + gai_strerror(status);
    return false;
  }
  // A skipped address leaves its reason in *why, so if none works the last reason is reported.
  for (const addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    if (a->ai_family == AF_INET &&
        reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
      *why = std::string("host ") + host + " is the broadcast address: a stream goes to one receiver";
      continue;
    }
    const int fd = socket(a->ai_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      *why = std::string("no UDP socket: ") + strerror(errno);
      continue;
    }
    fd_ = fd;
    memcpy(address_, a->ai_addr, a->ai_addrlen);
    addressLength_ = static_cast<unsigned>(a->ai_addrlen);
  }
  freeaddrinfo(found);
  // Drops the reason left by an address that was skipped before a later one worked.
  if (fd_ >= 0) why->clear();
  return fd_ >= 0;
}

void QvUdpDestination::Close() {
  if (fd_ >= 0) close(fd_);
  // Makes a second Close, such as the destructor's, do nothing.
  fd_ = -1;
}

int QvUdpDestination::Send(const void* bytes, size_t size) {
  if (fd_ < 0) return EBADF;
  const ssize_t sent = sendto(fd_, bytes, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(address_), addressLength_);
  // errno is meaningful only after a negative result, so a short count gets a code of its own.
  return sent == static_cast<ssize_t>(size) ? 0 : sent < 0 ? errno : EMSGSIZE;
}
