// Socket helpers of the transport: blocking mode, closing with a log line, and the local
// IPv4 addresses of this host.
#ifndef QUVO_QVNETWORK_QVSOCKETUTIL_H
#define QUVO_QVNETWORK_QVSOCKETUTIL_H

// blocking 1 clears O_NONBLOCK, 0 sets it; 1 on success, 0 on failure or fd < 0.
int QVSetSocketBlocking(int fd, unsigned blocking);
// Logs "close socket <fd>" and closes it.
void QVCloseSocket(int fd);
// 1 for the errno values after a failed receive that mean "nothing now, try again" (0,
// EINTR, EAGAIN/EWOULDBLOCK, EBADF); any other error means the peer or socket is gone.
int QVIsSoftReceiveError(int error);

// Number of local IPv4 interface addresses that are not loopback.
int QVGetNumberLocalIP();
// Copies the dotted texts of those addresses, in interface order, into out[0 .. n - 1]
// (32-byte buffers), logs each and returns how many were copied.
int QVGetLocalIPs(char** out, int n);
// The index-th address the host's own name resolves to, as dotted text (31 characters at
// most); out is left alone when the name does not resolve or has fewer addresses. Resolving
// may consult the name service: callers that must stay off the network use QVGetLocalIPs.
void QVGetLocalIP(char* out, int index);

#endif
