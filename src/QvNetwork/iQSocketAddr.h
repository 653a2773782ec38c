// iQSocketAddr: an IPv4 socket address laid out exactly as the platform's sockaddr_in
// (family, port in network byte order, address, zero padding; 16 bytes).
#ifndef QUVO_QVNETWORK_IQSOCKETADDR_H
#define QUVO_QVNETWORK_IQSOCKETADDR_H

#include <netinet/in.h>
#include <stddef.h>
#include <sys/socket.h>

class iQSocketAddr {
 public:
  // ip: dotted text, or null for the any address (0.0.0.0).
  iQSocketAddr(const char* ip = nullptr, int port = 0);
  iQSocketAddr(const iQSocketAddr& other) = default;
  iQSocketAddr& operator=(const iQSocketAddr& other) = default;

  void IP(const char* ip);  // null or text that does not parse: the any address
  void Port(int port);
  // Dotted text of the address. The one-argument form writes into out (size bytes, 16 is
  // enough) and returns it; the other returns a buffer of the calling thread that the
  // next call on that thread overwrites.
  const char* IP(char* out, size_t size) const;
  const char* IP() const;
  int Port() const;
  unsigned long Address() const;  // network byte order

  struct sockaddr* SocketAddress() { return reinterpret_cast<struct sockaddr*>(&address); }
  const struct sockaddr* SocketAddress() const {
    return reinterpret_cast<const struct sockaddr*>(&address);
  }
  const struct sockaddr_in* InetAddress() const { return &address; }
  struct sockaddr_in* InetAddress() { return &address; }
  operator struct sockaddr*() { return SocketAddress(); }

 private:
  struct sockaddr_in address;
};

static_assert(sizeof(iQSocketAddr) == 16, "iQSocketAddr must match sockaddr_in");

#endif
