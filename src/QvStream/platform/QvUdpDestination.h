// The stream's one destination: a non-blocking UDP socket and the address the host named.
#ifndef QUVO_QVSTREAM_PLATFORM_QVUDPDESTINATION_H
#define QUVO_QVSTREAM_PLATFORM_QVUDPDESTINATION_H

#include <stddef.h>

#include <string>

class QvUdpDestination {
 public:
  QvUdpDestination() = default;
  ~QvUdpDestination() { Close(); }
  QvUdpDestination(const QvUdpDestination&) = delete;
  QvUdpDestination& operator=(const QvUdpDestination&) = delete;

  // Resolves host (numeric or a name, the first usable address) and opens the socket;
  // false with *why set for a port outside 1-65535, a host that does not resolve, a
  // broadcast address or no socket. Never enables broadcast.
  bool Open(const char* host, int port, std::string* why);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  // Hands one datagram to the system without waiting: 0 when taken, else the errno value
  // (EAGAIN: the send buffer is full; ECONNREFUSED and the like: no receiver).
  int Send(const void* bytes, size_t size);

 private:
  int fd_ = -1;
  unsigned char address_[128] = {};  // a struct sockaddr_storage
  unsigned addressLength_ = 0;
};

#endif
