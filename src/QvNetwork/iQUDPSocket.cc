// iQUDPSocket: options, binding, sending, and the receive loop.
#include "QvNetwork/iQUDPSocket.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "QvNetwork/QvSocketUtil.h"
#include "QvNetwork/platform/QvSocketPlatform.h"
#include "runtime/QvLog.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

static const char* const kLimitedBroadcast = "255.255.255.255";
static const int kBindTag = 1;

iQUDPSocket::iQUDPSocket(const char* ip, int port)
    : socketId(socket(AF_INET, SOCK_DGRAM, 0)),
      wakeFd(QVPlatformOpenWake()),
      finishLock(),
      finishCondition(),
      orphaned(0),
      localAddress(ip, port),
      running(0),
      threadEnabled(0),
      destinationAddress(kLimitedBroadcast, port),
      threadArgument(this),
      receivedFunction(nullptr),
      receivedUser(nullptr),
      bindLock{},
      interfaceName{},
      interfaceIndex(0),
      peerLock(),
      peerRequested(0),
      peerWanted(0),
      peerAddress(),
      peerConnected(0) {
  QVInitializeCriticalSection(&bindLock, 1);
  QVInitThreadCriticalSection(&peerLock);
  QVInitThreadCriticalSection(&finishLock);
  QVInitThreadCondition(&finishCondition);
}

iQUDPSocket::~iQUDPSocket() {
  if (socketId.load() != -1) Close();
  // A receive thread that has just ended may still be leaving the finish lock.
  QVEnterThreadCriticalSection(&finishLock);
  QVLeaveThreadCriticalSection(&finishLock);
  pthread_cond_destroy(&finishCondition);
  QVDeleteThreadCriticalSection(&finishLock);
  QVPlatformCloseWake(wakeFd);
  QVDeleteCriticalSection(&bindLock);
  QVDeleteThreadCriticalSection(&peerLock);
}

void iQUDPSocket::SetRunning(unsigned value) {
  running.store(value != 0 ? 1 : 0);
  if (value == 0) QVPlatformSignalWake(wakeFd);
}

int iQUDPSocket::Dispose(int waitMs) {
  SetRunning(0);
  const struct timespec deadline = QVThreadDeadline(waitMs);
  QVEnterThreadCriticalSection(&finishLock);
  while (threadEnabled.load() != 0 && QVWaitThreadCondition(&finishCondition, &finishLock, &deadline) != 0) {
  }
  const int ended = threadEnabled.load() == 0 ? 1 : 0;
  QVLeaveThreadCriticalSection(&finishLock);
  if (ended == 1) {
    delete this;
    return 1;
  }
  // The thread has not started yet (its job waits for a worker) or is inside the received
  // function: once that returns it sees the flag and leaves without polling again, so the
  // port can be freed now. Unbinding waits for a running delivery to return.
  BindReceivedCBFunction(nullptr, nullptr);
  Close();
  QVEnterThreadCriticalSection(&finishLock);
  const int handed = threadEnabled.load() != 0 ? 1 : 0;
  if (handed == 1) orphaned = 1;
  QVLeaveThreadCriticalSection(&finishLock);
  if (handed == 0) delete this;  // it ended meanwhile
  return handed == 1 ? 0 : 1;
}

void iQUDPSocket::SetInterface(const char* name, unsigned index) {
  interfaceName[0] = 0;
  if (name != nullptr) {
    strncpy(interfaceName, name, sizeof(interfaceName) - 1);
    interfaceName[sizeof(interfaceName) - 1] = 0;
  }
  interfaceIndex = index;
}

int iQUDPSocket::BeBroadcaster(unsigned broadcast, unsigned bindIt, unsigned withThread) {
  const int fd = socketId.load();
  int ok = fd >= 0 ? 1 : 0;
  if (ok == 1 && broadcast != 0) {
    const int on = 1;
    ok = setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) == 0 ? 1 : 0;
    if (ok == 1) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Tying the socket to its interface needs privileges; without them the interface index
    // that every Send passes still picks the way out.
    if (ok == 1 && interfaceName[0] != 0) QVPlatformBindToInterface(fd, interfaceName);
    if (ok == 1 && bindIt != 0) ok = Bind(localAddress);
  } else if (ok == 1) {
    ok = Bind(localAddress);
  }
  if (ok == 0) {
    // The host's first address stands in for the one that could not be used. It is taken
    // from the interface list, not from a name lookup, which could query the network.
    char first[32] = {0};
    char* texts[1] = {first};
    QVGetLocalIPs(texts, 1);
    localAddress.IP(first[0] != 0 ? first : nullptr);
    localAddress.Port(kQVFailedBindPort);
    return 0;
  }
  destinationAddress.IP(kLimitedBroadcast);
  if (withThread != 0) {
    iQSyThreadPool* pool = QVGetThreadPool(QVGetNetworkThreadPoolId());
    if (pool != nullptr) {
      running.store(1);
      threadEnabled.store(1);  // before the thread can run and clear it
      if (pool->Run(QvUDPReceiveClientCB, threadArgument, 1, nullptr, QvUDPReceiveDroppedCB) == 0) {
        running.store(0);
        threadEnabled.store(0);
        QV_LOG("network pool refused the receive thread on port %d", localAddress.Port());
      }
    } else {
      QV_LOG("no network thread pool: no receive thread on port %d", localAddress.Port());
    }
  }
  return 1;
}

int iQUDPSocket::Send(const char* data, int length) {
  const int fd = socketId.load();
  if (fd < 0 || data == nullptr || length <= 0) return 0;
  const int sent = QVPlatformSendTo(fd, data, length, destinationAddress.InetAddress(), interfaceIndex);
  return sent < 0 ? 0 : sent;
}

void iQUDPSocket::BindReceivedCBFunction(QVUDPReceivedFunction function, void* user) {
  QVLockGuard guard(&bindLock, kBindTag);
  if (guard.Locked() == 0) return;  // nothing bound: the datagrams go nowhere
  receivedFunction = function;
  receivedUser = user;
}

int iQUDPSocket::Deliver(int length, unsigned char* data, iQSocketAddr& from) {
  QVLockGuard guard(&bindLock, kBindTag);
  if (guard.Locked() == 0 || receivedFunction == nullptr) return 0;
  receivedFunction(length, data, from, receivedUser);
  return 1;
}

void iQUDPSocket::SetLocalAddressInfo(const char* ip, int port) {
  localAddress.IP(ip);
  localAddress.Port(port);
}

void iQUDPSocket::SetSenderInfo(const char* ip, int port) {
  destinationAddress.IP(ip);
  destinationAddress.Port(port);
}

int iQUDPSocket::Bind(iQSocketAddr& address) {
  const int fd = socketId.load();
  if (fd < 0 || bind(fd, address.SocketAddress(), sizeof(struct sockaddr_in)) != 0) return 0;
  localAddress = address;
  return 1;
}

int iQUDPSocket::Receive(char* buffer, int size, iQSocketAddr& from, float timeoutSeconds) {
  const int fd = socketId.load();
  if (fd < 0) return 0;
  if (timeoutSeconds > 0.0f) {
    unsigned char ready = 0;
    const int timeoutMs = static_cast<int>(timeoutSeconds * 1000.0f);
    if (QVPlatformWaitReadable(&fd, 1, &ready, timeoutMs) <= 0) return 0;
  }
  socklen_t fromLength = sizeof(struct sockaddr_in);
  const int received = static_cast<int>(
      recvfrom(fd, buffer, static_cast<size_t>(size), 0, from.SocketAddress(), &fromLength));
  return received < 0 ? 0 : received;
}

void iQUDPSocket::ConnectPeer(const iQSocketAddr* peer) {
  QVEnterThreadCriticalSection(&peerLock);
  peerRequested = 1;
  peerWanted = peer != nullptr ? 1 : 0;
  if (peer != nullptr) peerAddress = *peer;
  QVLeaveThreadCriticalSection(&peerLock);
  QVPlatformSignalWake(wakeFd);
}

void iQUDPSocket::ApplyPeerRequest() {
  QVEnterThreadCriticalSection(&peerLock);
  const int requested = peerRequested;
  const int wanted = peerWanted;
  const iQSocketAddr peer = peerAddress;
  peerRequested = 0;
  QVLeaveThreadCriticalSection(&peerLock);
  const int fd = socketId.load();
  if (requested == 0 || fd < 0) return;
  if (wanted == 1) {
    peerConnected.store(connect(fd, peer.SocketAddress(), sizeof(struct sockaddr_in)) == 0 ? 1 : 0);
    return;
  }
  struct sockaddr unspecified;
  memset(&unspecified, 0, sizeof(unspecified));
  unspecified.sa_family = AF_UNSPEC;
  connect(fd, &unspecified, sizeof(unspecified));
  peerConnected.store(0);
}

void iQUDPSocket::Close() {
  const int fd = socketId.exchange(-1);
  if (fd != -1) QVCloseSocket(fd);
}

void iQUDPSocket::ReceiveLoop(iQUDPSocket* self) {
  const int fd = self->socketId.load();
  QVSetSocketBlocking(fd, 0);
  QVPlatformDrainWake(self->wakeFd);  // a stop before this start is seen through running
  const int watched[2] = {fd, self->wakeFd};
  unsigned char buffer[kQVUDPReceiveBytes];
  while (self->running.load() == 1) {
    self->ApplyPeerRequest();
    unsigned char ready[2] = {0, 0};
    const int waited = QVPlatformWaitReadable(watched, 2, ready, qvNetworkPollTimeoutMs);
    if (waited < 0) break;
    if (ready[1] != 0) QVPlatformDrainWake(self->wakeFd);
    if (ready[0] == 0) continue;  // timeout, or woken: look at running again
    iQSocketAddr from;
    socklen_t fromLength = sizeof(struct sockaddr_in);
    errno = 0;
    const int received = static_cast<int>(recvfrom(fd, buffer, sizeof(buffer), MSG_DONTWAIT,
                                                   from.SocketAddress(), &fromLength));
    if (received > 0) {
      self->Deliver(received, buffer, from);
    } else if (received < 0 && QVIsSoftReceiveError(errno) == 0) {
      break;
    }
    // A zero-length datagram carries nothing and ends nothing.
  }
  LeaveReceiveLoop(self);
}

void iQUDPSocket::LeaveReceiveLoop(iQUDPSocket* self) {
  QVEnterThreadCriticalSection(&self->finishLock);
  self->threadEnabled.store(0);  // the owner may delete the socket once the lock is free
  pthread_cond_broadcast(&self->finishCondition);
  const int orphaned = self->orphaned;
  QVLeaveThreadCriticalSection(&self->finishLock);
  if (orphaned == 1) delete self;  // its owner gave up waiting and left it to this thread
}

void QvUDPReceiveClientCB(void* socket) {
  if (socket == nullptr) return;
  iQUDPSocket::ReceiveLoop(static_cast<iQUDPSocket*>(socket));
}

void QvUDPReceiveDroppedCB(void* socket) {
  if (socket != nullptr) iQUDPSocket::LeaveReceiveLoop(static_cast<iQUDPSocket*>(socket));
}
