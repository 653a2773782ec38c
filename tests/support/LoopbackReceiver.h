// A UDP socket bound to an ephemeral loopback port with a large receive buffer, for tests
// and benchmarks that catch what the library sends (the frames are read only now and then).
#ifndef QUVO_TESTS_SUPPORT_LOOPBACKRECEIVER_H
#define QUVO_TESTS_SUPPORT_LOOPBACKRECEIVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace quvo::test {

class LoopbackReceiver {
 public:
  LoopbackReceiver() : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t n = sizeof(a);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    const int big = 8 << 20;
    // Beyond the system's limit where allowed (root).
    if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &big, sizeof(big)) != 0) {
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
    }
  }
  ~LoopbackReceiver() { close(fd_); }
  LoopbackReceiver(const LoopbackReceiver&) = delete;
  LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

  int fd() const { return fd_; }
  int port() const { return port_; }
  std::string Destination() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_;
  int port_ = 0;
};

}  // namespace quvo::test

#endif
