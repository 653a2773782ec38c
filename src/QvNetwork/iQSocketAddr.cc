// iQSocketAddr: construction from text and port, and the dotted-text form.
#include "QvNetwork/iQSocketAddr.h"

#include <arpa/inet.h>
#include <string.h>

// Holds one IPv4 address in the form the socket calls take, turning text and port into network
// byte order on the way in and back on the way out.
iQSocketAddr::iQSocketAddr(const char* ip, int port) {
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  Port(port);
  IP(ip);
}

void iQSocketAddr::IP(const char* ip) {
  // Set first, so null needs no further step; a failed parse sets it again below.
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (ip != nullptr && inet_pton(AF_INET, ip, &address.sin_addr) != 1) {
    address.sin_addr.s_addr = htonl(INADDR_ANY);
  }
}

// The cast keeps the low 16 bits, so 65537 becomes port 1.
void iQSocketAddr::Port(int port) { address.sin_port = htons(static_cast<uint16_t>(port)); }

const char* iQSocketAddr::IP(char* out, size_t size) const {
  if (out == nullptr || size == 0) return out;
  // A buffer too small for the text yields an empty string, not a cut one.
  if (inet_ntop(AF_INET, &address.sin_addr, out, static_cast<socklen_t>(size)) == nullptr) out[0] = 0;
  return out;
}

const char* iQSocketAddr::IP() const {
  static thread_local char text[INET_ADDRSTRLEN];
  return IP(text, sizeof(text));
}

int iQSocketAddr::Port() const { return ntohs(address.sin_port); }

unsigned long iQSocketAddr::Address() const { return address.sin_addr.s_addr; }
