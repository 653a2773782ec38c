// iQTCPServer: node table, listening socket, the listen loop and node hand-out.
#include "QvNetwork/iQTCPServer.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "QvNetwork/QvSocketUtil.h"
#include "QvNetwork/iQSocketAddr.h"
#include "QvNetwork/platform/QvSocketPlatform.h"
#include "runtime/QvClock.h"
#include "runtime/QvLog.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

// Accepts TCP connections and hands them out as nodes. Init builds the node table, StartServer
// opens the listening socket and puts ListenLoop on the network thread pool, and a pass of that
// loop reads the ready nodes, accepts new peers and expires late hellos. A finished hello comes
// back through Connected to the bound function; other code can look up waiting nodes by channel or
// take an idle one. The loop walks the table without the server lock, so Init has to come before
// StartServer, and Release stops the loop and waits for it, up to a time limit, before deleting
// the nodes.
static const int kListenBacklog = 10;
static const int kMaxNodes = 255;            // the wait set holds the nodes, the listener and the wake
static const int kFirstNodeEntry = 2;        // wait set: 0 the listener, 1 the wake descriptor
static const int kReceiveBytes = 1024;       // one read per readable node and pass
static const int kAcceptsPerPass = 16;

iQTCPServer::iQTCPServer()
    : maxConnections(64),
      nodes(nullptr),
      listenSocket(-1),
      port(0),
      connectedFunction(nullptr),
      listenArgument{-1, nullptr},
      running(1),
      listenActive(0),
      listenEnded(),
      handedToLoop(0),
      wakeFd(QVPlatformOpenWake()),
      serverLock{} {
  QVInitializeCriticalSection(&serverLock, 1);
}

iQTCPServer::~iQTCPServer() {
  // Comes before the wake descriptor is closed, because Release signals it to end the loop's wait.
  Release();
  QVDeleteCriticalSection(&serverLock);
  QVPlatformCloseWake(wakeFd);
}

int iQTCPServer::Init(int max) {
  // 255 nodes plus the listener and the wake fill the 257 entries of the loop's arrays; one more
  // would run past them.
  if (max < 1 || max > kMaxNodes) return 0;
  // A second Init deletes the old nodes, so pointers handed out before are dead afterwards.
  if (nodes != nullptr) {
    for (int i = 0; i < maxConnections; ++i) delete nodes[i];
    delete[] nodes;
  }
  maxConnections = max;
  nodes = new iQTCPNode*[max];
  for (int i = 0; i < max; ++i) nodes[i] = new iQTCPNode(this);
  return 1;
}

int iQTCPServer::StartServer(const char* ip, int requestedPort) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    QV_LOG("create error: %s", strerror(errno));
    return 0;
  }
  const int on = 1;
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    QV_LOG("Setsockopt error: %s", strerror(errno));
    close(fd);
    return 0;
  }
  iQSocketAddr local(ip, requestedPort);
  if (bind(fd, local.SocketAddress(), sizeof(struct sockaddr_in)) != 0) {
    QV_LOG("bind socker error: %s", strerror(errno));
    close(fd);
    return 0;
  }
  if (listen(fd, kListenBacklog) != 0) {
    QV_LOG("Listening error: %s", strerror(errno));
    close(fd);
    return 0;
  }
  struct sockaddr_in bound;
  socklen_t boundLength = sizeof(bound);
  port = getsockname(fd, reinterpret_cast<struct sockaddr*>(&bound), &boundLength) == 0
             ? ntohs(bound.sin_port)
             : requestedPort;
  listenSocket = fd;
  listenArgument.socket = fd;
  listenArgument.server = this;
  iQSyThreadPool* pool = QVGetThreadPool(QVGetNetworkThreadPoolId());
  if (pool == nullptr) {
    QV_LOG("no network thread pool: not listening");
    return 0;
  }
  listenActive.store(1);
  if (pool->Run(QvTCPListenClientsCB, &listenArgument, 1, nullptr, QvTCPListenDroppedCB) == 0) {
    QV_LOG("network pool refused the listen loop: not listening");
    listenActive.store(0);
    return 0;
  }
  return 1;
}

void iQTCPServer::SetServerRunning(unsigned value) {
  // Stored before the signal, so the woken loop reads the new value. StartServer does not set it
  // back to 1, so a start after a stop needs SetServerRunning(1) first.
  running.store(value != 0 ? 1 : 0);
  if (value == 0) QVPlatformSignalWake(wakeFd);  // the listen loop's wait ends at once
}

void iQTCPServer::BindConnectedFunction(QVTCPConnectedFunction function, void*, void*) {
  connectedFunction.store(function);
}

// Called by the node with its lock held. Without a bound function the result is 0, which makes the
// node release itself.
int iQTCPServer::Connected(iQTCPNode* node) {
  QVTCPConnectedFunction function = connectedFunction.load();
  return function != nullptr ? function(node) : 0;
}

iQTCPNode* iQTCPServer::StartClientConnection(int fd, const char* ip) {
  for (int i = 0; i < maxConnections; ++i) {
    if (nodes[i]->Claim(fd, i, ip) == 1) return nodes[i];
  }
  return nullptr;
}

iQTCPNode* iQTCPServer::AdmitClientConnection(int fd, const char* ip) {
  // While a node is free the per-address limit does not apply; the rest runs only when none could
  // be claimed.
  iQTCPNode* free = StartClientConnection(fd, ip);
  if (free != nullptr) return free;
  char ips[kMaxNodes][kQVPeerIPSize];
  double ticks[kMaxNodes];
  int pending[kMaxNodes];
  int mine = 0;
  for (int i = 0; i < maxConnections; ++i) {
    pending[i] = nodes[i]->GetPending(ips[i], &ticks[i]);
    if (pending[i] != 0 && strcmp(ips[i], ip) == 0 && ++mine >= kQVPendingPerAddress) return nullptr;
  }
  // The oldest connection of the address that holds the most.
  int victim = -1;
  int victimCount = 0;
  for (int i = 0; i < maxConnections; ++i) {
    if (pending[i] == 0) continue;
    int count = 0;
    for (int j = 0; j < maxConnections; ++j) count += pending[j] != 0 && strcmp(ips[i], ips[j]) == 0 ? 1 : 0;
    // If one address has three waiting connections and another has one, the oldest of the three is
    // chosen; on equal counts the oldest among the tied addresses goes. The first pending node has
    // a count of at least 1 against 0, so ticks[victim] is not read while victim is -1.
    if (count > victimCount || (count == victimCount && ticks[i] < ticks[victim])) {
      victim = i;
      victimCount = count;
    }
  }
  if (victim < 0 || nodes[victim]->ReleaseIfPending() == 0) return nullptr;  // none, or adopted meanwhile
  return nodes[victim]->Claim(fd, victim, ip) == 1 ? nodes[victim] : nullptr;
}

iQTCPNode* iQTCPServer::GetClientConnectionByChannel(int channel) {
  for (int i = 0; i < maxConnections; ++i) {
    iQTCPNode* node = nodes[i];
    if (node->EnterNodeCriticalSection() != 1) continue;  // a node that cannot be locked is skipped
    // The node is not marked as taken: the answer holds for the moment of the check, unlike
    // GetIdleClientConnection with take set.
    const int match = node->GetSocketUnlocked() != -1 && node->IsUsing() == 0 &&
                      node->GetChannelUnlocked() == channel;
    node->LeaveNodeCriticalSection();
    if (match) return node;
  }
  return nullptr;
}

iQTCPNode* iQTCPServer::GetIdleClientConnection(unsigned take) {
  for (int i = 0; i < maxConnections; ++i) {
    iQTCPNode* node = nodes[i];
    if (node->EnterNodeCriticalSection() != 1) continue;  // a node that cannot be locked is skipped
    const int idle = node->GetSocketUnlocked() != -1 && node->IsUsing() == 0;
    // Marked while the lock is still held, so two callers cannot both take the node; the 0 keeps
    // SetUsing from taking the lock again.
    if (idle && take != 0) node->SetUsing(1, 0);
    node->LeaveNodeCriticalSection();
    if (idle) return node;
  }
  return nullptr;
}

void iQTCPServer::CloseClientConnection(iQTCPNode* node) {
  if (node != nullptr) node->Release();
}

int iQTCPServer::GetNumConnections() {
  int count = 0;
  for (int i = 0; i < maxConnections; ++i) {
    if (nodes[i]->GetSocket() != -1) ++count;
  }
  return count;
}

int iQTCPServer::EnterServerCriticalSection(int tag) {
  return QVEnterCriticalSection(&serverLock, tag);
}

void iQTCPServer::LeaveServerCriticalSection() { QVLeaveCriticalSection(&serverLock); }

int iQTCPServer::WaitListenLoopEnded(int timeoutMs) {
  return listenEnded.WaitFor([this] { return listenActive.load() == 0; }, timeoutMs);
}

void iQTCPServer::Release() {
  SetServerRunning(0);
  while (WaitListenLoopEnded(qvNetworkReleaseWaitMs) == 0) {
    QV_LOG("listen loop did not end in %d ms: still waiting", qvNetworkReleaseWaitMs);
  }
  if (listenSocket != -1) QVCloseSocket(listenSocket);
  listenSocket = -1;
  if (nodes != nullptr) {
    for (int i = 0; i < maxConnections; ++i) delete nodes[i];
    delete[] nodes;
    nodes = nullptr;
  }
  maxConnections = 0;
}

int iQTCPServer::Dispose(int waitMs) {
  SetServerRunning(0);
  if (WaitListenLoopEnded(waitMs) == 0) {
    // The loop is held in a call (or its job still waits for a worker). A listening socket
    // that is shut down accepts nobody and no longer holds the port against a new listener.
    if (listenSocket != -1) shutdown(listenSocket, SHUT_RDWR);
    int handed = 0;
    listenEnded.Notify([this, &handed] {
      handed = listenActive.load();
      handedToLoop = handed;
    });
    if (handed != 0) return 0;  // the loop deletes the server as it leaves
  }
  delete this;
  return 1;
}

void iQTCPServer::LeaveListenLoop(iQTCPServer* server) {
  int handed = 0;
  server->listenEnded.Notify([server, &handed] {
    server->listenActive.store(0);
    handed = server->handedToLoop;
  });
  // Once listenActive is 0 the owner may delete the server: unless it was handed over,
  // that was the last touch.
  if (handed == 0) return;
  delete server;
  QV_LOG("listen loop ended after its release: server freed by its listen loop");
}

void iQTCPServer::ListenLoop(iQTCPListenArgument* argument) {
  iQTCPServer* server = argument->server;
  const int listening = argument->socket;
  QVSetSocketBlocking(listening, 0);
  const int count = server->maxConnections;
  int fds[kMaxNodes + kFirstNodeEntry];
  int nodeOf[kMaxNodes + kFirstNodeEntry];
  unsigned char ready[kMaxNodes + kFirstNodeEntry];
  unsigned char buffer[kReceiveBytes];
  QVPlatformDrainWake(server->wakeFd);  // a stop before this start is seen through running
  while (server->running.load() == 1) {
    int waiting = 0;
    fds[waiting] = listening;
    nodeOf[waiting++] = -1;
    fds[waiting] = server->wakeFd;
    nodeOf[waiting++] = -1;
    for (int i = 0; i < count; ++i) {
      const int fd = server->nodes[i]->PollSocket();
      if (fd < 0) continue;
      fds[waiting] = fd;
      nodeOf[waiting++] = i;
    }
    if (QVPlatformWaitReadable(fds, waiting, ready, qvNetworkPollTimeoutMs) < 0) {
      usleep(static_cast<useconds_t>(qvNetworkPollTimeoutMs) * 1000u);  // never spin on a failing wait
      continue;
    }
    if (ready[1] != 0) QVPlatformDrainWake(server->wakeFd);
    // A stop ends the pass at once: a call that held the loop may have outlasted the
    // release, after which nothing more is handed on, accepted or released.
    for (int k = kFirstNodeEntry; k < waiting && server->running.load() == 1; ++k) {
      if (ready[k] == 0) continue;
      iQTCPNode* node = server->nodes[nodeOf[k]];
      int error = 0;
      const int received = node->ReadPending(buffer, kReceiveBytes, &error);
      if (received > 0) {
        node->Receive(received, buffer);
      } else if (received == 0 || (received == -1 && QVIsSoftReceiveError(error) == 0)) {
        node->Receive(0, buffer);  // the peer closed or failed
      }
    }
    if (server->running.load() != 1) break;
    if (ready[0] != 0) {
      for (int accepted = 0; accepted < kAcceptsPerPass; ++accepted) {
        struct sockaddr_in from;
        socklen_t fromLength = sizeof(from);
        const int fd = accept(listening, reinterpret_cast<struct sockaddr*>(&from), &fromLength);
        if (fd < 0) break;
        QVSetSocketBlocking(fd, 0);
        char ip[INET_ADDRSTRLEN] = {0};
        inet_ntop(AF_INET, &from.sin_addr, ip, sizeof(ip));
        if (server->AdmitClientConnection(fd, ip) == nullptr) {
          QV_LOG("no free node for %s", ip);
          QVCloseSocket(fd);
        }
      }
    }
    const double now = QVGetCurrentSystemTick();
    for (int i = 0; i < count; ++i) server->nodes[i]->ExpireHello(now, qvTCPHelloTimeoutMs);
  }
  LeaveListenLoop(server);
}

void QvTCPListenClientsCB(void* argument) {
  if (argument == nullptr) {
    QV_LOG("data error in QvTCPListenClientsCB.");
    return;
  }
  iQTCPServer::ListenLoop(static_cast<iQTCPListenArgument*>(argument));
}

void QvTCPListenDroppedCB(void* argument) {
  if (argument != nullptr) iQTCPServer::LeaveListenLoop(static_cast<iQTCPListenArgument*>(argument)->server);
}

void QvTCPReceiveClientCB(void* argument) {
  if (argument == nullptr) {
    QV_LOG("data error in QvTCPListenClientsCB.");
    return;
  }
  iQTCPNode* node = static_cast<iQTCPNode*>(argument);
  if (QVGetTCPServer() == nullptr) return;
  const int fd = node->GetSocket();
  if (fd == -1) return;
  unsigned char buffer[kReceiveBytes];
  // Ends when the peer closes, on a hard error, or when the node is released (its socket
  // changes); waits with a timeout so that a non-blocking socket does not spin.
  while (node->GetSocket() == fd) {
    unsigned char ready = 0;
    // A timed-out wait goes back to the loop test, which is how a release is noticed on a silent
    // connection.
    if (QVPlatformWaitReadable(&fd, 1, &ready, qvNetworkPollTimeoutMs) <= 0) continue;
    const int received = static_cast<int>(recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT));
    if (received > 0) {
      node->Receive(received, buffer);
    } else if (received == 0) {
      node->Receive(0, buffer);
      break;
    } else if (QVIsSoftReceiveError(errno) == 0) {
      break;
    }
  }
}
