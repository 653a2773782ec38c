// The platform socket layer: the few socket operations whose form differs between systems.
//
// Everything else in the transport is plain BSD sockets. This layer lists the IPv4
// interface addresses, sends without raising SIGPIPE, ties a datagram socket to one
// interface and sends a datagram out of a chosen interface, and waits for sockets to become
// readable with a timeout (so that no loop spins), and turns on TCP keepalive so that a
// peer that vanished without closing is noticed.
#ifndef QUVO_QVNETWORK_PLATFORM_QVSOCKETPLATFORM_H
#define QUVO_QVNETWORK_PLATFORM_QVSOCKETPLATFORM_H

#include <netinet/in.h>

// One IPv4 address of a local interface.
struct iQInterfaceAddress {
  char name[32];    // interface name, e.g. "eth0"
  char ip[32];      // dotted-decimal address
  unsigned index;   // interface index (0 when unknown)
  int loopback;     // 1 for a loopback interface or an address in 127.0.0.0/8
};

// Writes up to max IPv4 interface addresses, in the system's interface order, and returns
// how many there are in all (which may exceed max); -1 when the list cannot be read.
int QVPlatformListIPv4Interfaces(iQInterfaceAddress* out, int max);

// send() that never raises SIGPIPE; it blocks only when wait != 0. Returns what send returns.
int QVPlatformSendNoSignal(int fd, const void* data, int length, unsigned wait);

// Ties a socket to one interface by name (its datagrams leave only there); 1 or 0.
int QVPlatformBindToInterface(int fd, const char* interfaceName);

// sendto() that never raises SIGPIPE; with interfaceIndex != 0 the datagram leaves through
// that interface whatever the routing table says. Returns what sendto returns.
int QVPlatformSendTo(int fd, const void* data, int length, const struct sockaddr_in* to,
                     unsigned interfaceIndex);

// Turns TCP keepalive on for a connected socket: the first probe after idleMs (ms) without
// anything received, then one every intervalMs (ms); after probes unanswered ones the
// connection fails with ETIMEDOUT. Data the peer does not acknowledge fails it after the
// same total time. Systems that count these times in whole seconds round them up (at least
// 1 s). 1 on success, 0 when an option was refused or an argument is not positive.
int QVPlatformSetKeepAlive(int fd, int idleMs, int intervalMs, int probes);

// Waits up to timeoutMs (ms) for any of the count sockets to be readable, closed or in
// error; readable[i] becomes 1 for each such socket. Returns how many are ready, 0 on
// timeout, -1 on error (an interrupted wait counts as a timeout). Negative fds are skipped.
int QVPlatformWaitReadable(const int* fds, int count, unsigned char* readable, int timeoutMs);

// A wake descriptor: another thread signals it to end a QVPlatformWaitReadable that watches
// it at once. It stays readable from the first signal until it is drained. Open gives the
// descriptor or -1; the other three do nothing for a negative one.
int QVPlatformOpenWake();
void QVPlatformSignalWake(int fd);
void QVPlatformDrainWake(int fd);
void QVPlatformCloseWake(int fd);

#endif
