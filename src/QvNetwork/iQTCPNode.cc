// iQTCPNode: hello collection, hand-over to the adopter, sends and release.
#include "QvNetwork/iQTCPNode.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include "QvNetwork/QvPacketFrame.h"
#include "QvNetwork/QvSocketUtil.h"
#include "QvNetwork/iQTCPServer.h"
#include "QvNetwork/platform/QvSocketPlatform.h"
#include "runtime/QvClock.h"
#include "runtime/QvMemory.h"

// Runs one accepted connection through its life. Claim takes a socket into a free node,
// ReadPending fetches bytes, and Receive either collects them as the hello or, once the node is in
// use, hands them to the bound function. A complete hello goes to the server's Connected, whose 0
// result sends the node to Release. The state is guarded by nodeLock, except that inUse is atomic
// and may also be read or set without it. ReleaseLocked, AppendHello and the Unlocked forms expect
// the caller to hold the lock.
static const int kHelloInitialBytes = 256;
static const int kHelloSlackBytes = 256;  // growth leaves this much room
static const int kHelloMinLength = 5;     // key, unused, length (2), channel
static const int kNodeTag = 1;

iQTCPNode::iQTCPNode(iQTCPServer* owner)
    : server(owner),
      receivedFunction(nullptr),
      receivedUser(nullptr),
      inUse(0),
      nodeLock{},
      socket(-1),
      slotIndex(-1),
      channel(-1),
      peerIP{},
      helloBuffer(nullptr),
      helloLength(0),
      helloCapacity(0),
      acceptTick(0.0),
      peerGone(0),
      peerError(0) {
  QVInitializeCriticalSection(&nodeLock, 1);
}

iQTCPNode::~iQTCPNode() {
  // Nobody else reaches a node that is being destroyed (the server deletes its nodes once
  // its listen loop has ended), so what it holds is freed whether or not its lock is usable.
  const int locked = QVEnterCriticalSection(&nodeLock, kNodeTag);
  ReleaseLocked();
  if (locked == 1) QVLeaveCriticalSection(&nodeLock);
  QVDeleteCriticalSection(&nodeLock);
}

void iQTCPNode::Init(int newSocket, int slot) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0) return;
  socket = newSocket;
  slotIndex = slot;
  channel = -1;
  peerIP[0] = 0;
  // The hello buffer lives only while a connection is attached. It comes from the system
  // allocator, not the scratch heap: a node whose listen loop is held past the library's
  // stop outlives the heap.
  if (helloBuffer == nullptr) {
    helloBuffer = static_cast<unsigned char*>(QvMalloc(kHelloInitialBytes));
    helloCapacity = helloBuffer != nullptr ? kHelloInitialBytes : 0;
  }
  helloLength = 0;
  receivedFunction = nullptr;
  receivedUser = nullptr;
  inUse.store(0);
  acceptTick = QVGetCurrentSystemTick();
  peerGone = 0;
  peerError = 0;
}

int iQTCPNode::Claim(int newSocket, int slot, const char* ip) {
  {
    QVLockGuard guard(&nodeLock, kNodeTag);
    if (guard.Locked() == 0 || socket != -1) return 0;  // a node that cannot be locked is never claimed
    // Marked taken at once so that no other claim can pick this node.
    socket = newSocket;
  }
  Init(newSocket, slot);
  SetIP(ip);
  return 1;
}

void iQTCPNode::BindReceivedFunction(QVTCPReceivedFunction function, void* user) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 1) BindReceivedFunctionUnlocked(function, user);
}

void iQTCPNode::BindReceivedFunctionUnlocked(QVTCPReceivedFunction function, void* user) {
  receivedFunction = function;
  receivedUser = user;
}

void iQTCPNode::SetUsing(unsigned value, unsigned locked) {
  const int flag = value != 0 ? 1 : 0;
  if (locked != 0) {
    QVLockGuard guard(&nodeLock, kNodeTag);
    if (guard.Locked() == 1) inUse.store(flag);
  } else {
    inUse.store(flag);
  }
}

void iQTCPNode::SetIP(const char* ip) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0) return;
  peerIP[0] = 0;
  if (ip != nullptr) {
    strncpy(peerIP, ip, kQVPeerIPSize - 1);
    peerIP[kQVPeerIPSize - 1] = 0;
  }
}

void iQTCPNode::GetIP(char* out) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0) {
    out[0] = 0;
    return;
  }
  memcpy(out, peerIP, kQVPeerIPSize);
}

int iQTCPNode::GetSocket() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  return guard.Locked() == 1 ? socket : -1;
}

int iQTCPNode::GetHelloLength() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  return guard.Locked() == 1 ? helloLength : 0;
}

int iQTCPNode::GetSlotIndex() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  return guard.Locked() == 1 ? slotIndex : -1;
}

int iQTCPNode::GetChannel() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  return guard.Locked() == 1 ? channel : -1;
}

int iQTCPNode::PollSocket() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  return guard.Locked() == 0 || peerGone != 0 ? -1 : socket;
}

int iQTCPNode::GetPending(char* ip, double* acceptedTick) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0 || socket == -1 || inUse.load() != 0) return 0;
  memcpy(ip, peerIP, kQVPeerIPSize);
  *acceptedTick = acceptTick;
  return 1;
}

int iQTCPNode::ReleaseIfPending() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0 || socket == -1 || inUse.load() != 0) return 0;
  ReleaseLocked();
  return 1;
}

void iQTCPNode::AppendHello(const unsigned char* data, int length) {
  const int needed = helloLength + length;
  if (needed >= helloCapacity) {
    const int capacity = needed + kHelloSlackBytes;
    unsigned char* grown =
        static_cast<unsigned char*>(QvRealloc(helloBuffer, static_cast<unsigned>(capacity)));
    if (grown == nullptr) {
      helloLength = 0;  // no room: dropped like a packet that is no hello
      return;
    }
    helloBuffer = grown;
    helloCapacity = capacity;
  }
  memcpy(helloBuffer + helloLength, data, static_cast<size_t>(length));
  helloLength = needed;
}

void iQTCPNode::Receive(int length, unsigned char* data) {
  int release = 0;
  {
    QVLockGuard guard(&nodeLock, kNodeTag);
    // Released meanwhile (or not lockable), or the server stopped: the bytes belong to nobody.
    if (guard.Locked() == 0 || socket == -1 || Delivering() == 0) return;
    if (inUse.load() != 0) {
      if (receivedFunction != nullptr) receivedFunction(length, data, receivedUser);
      return;
    }
    if (helloBuffer == nullptr) return;
    if (length <= 0) {
      // The peer went away before its hello: nothing will ever adopt this node.
      release = 1;
    } else {
      AppendHello(data, length);
      if (helloLength >= kQVPacketHeaderSize) {
        const int packetLength = QVPacketLength(helloBuffer);
        if (QVPacketKey(helloBuffer) != kQVHelloKey || packetLength < kHelloMinLength ||
            packetLength > kQVHelloMaxLength) {
          // Not a hello, or one too short to name a channel or longer than any hello: drop
          // it and wait for the next.
          helloLength = 0;
        } else if (helloLength >= packetLength) {
          channel = helloBuffer[4];
          const int adopted = server != nullptr ? server->Connected(this) : 0;
          helloLength -= packetLength;
          memmove(helloBuffer, helloBuffer + packetLength, static_cast<size_t>(helloLength));
          if (adopted == 0) {
            release = 1;
          } else if (helloLength > 0 && inUse.load() != 0 && receivedFunction != nullptr &&
                     Delivering() == 1) {
            // What followed the hello in the same segment is the adopter's first data.
            const int rest = helloLength;
            helloLength = 0;
            receivedFunction(rest, helloBuffer, receivedUser);
          }
        }
      }
    }
  }
  if (release != 0) Release();
}

int iQTCPNode::Delivering() const { return server == nullptr || server->IsServerRunning() == 1 ? 1 : 0; }

int iQTCPNode::Send(const char* data, int length) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0 || socket < 0) return -1;
  return QVPlatformSendNoSignal(socket, data, length, 0);
}

int iQTCPNode::ReadPending(unsigned char* buffer, int size, int* error) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  *error = 0;
  if (guard.Locked() == 0 || socket == -1 || peerGone != 0) return -2;  // nothing to read
  errno = 0;
  const int count = static_cast<int>(recv(socket, buffer, static_cast<size_t>(size), MSG_DONTWAIT));
  *error = errno;
  if (count == 0 || (count < 0 && QVIsSoftReceiveError(*error) == 0)) {
    peerGone = 1;
    peerError = count == 0 ? 0 : *error;
  }
  return count;
}

int iQTCPNode::EnableKeepAlive(int idleMs, int intervalMs, int probes) {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 0 || socket < 0) return 0;
  return QVPlatformSetKeepAlive(socket, idleMs, intervalMs, probes);
}

int iQTCPNode::GetPeerError() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  return guard.Locked() == 1 ? peerError : 0;
}

int iQTCPNode::ExpireHello(double nowTick, int timeoutMs) {
  {
    QVLockGuard guard(&nodeLock, kNodeTag);
    if (guard.Locked() == 0 || timeoutMs <= 0 || socket == -1 || inUse.load() != 0) return 0;
    if (nowTick - acceptTick < static_cast<double>(timeoutMs)) return 0;
  }
  Release();
  return 1;
}

int iQTCPNode::EnterNodeCriticalSection() { return QVEnterCriticalSection(&nodeLock, kNodeTag); }

void iQTCPNode::LeaveNodeCriticalSection() { QVLeaveCriticalSection(&nodeLock); }

void iQTCPNode::ReleaseLocked() {
  if (socket != -1) QVCloseSocket(socket);
  socket = -1;
  QvFree(helloBuffer);
  helloBuffer = nullptr;
  helloCapacity = 0;
  helloLength = 0;
  receivedFunction = nullptr;
  receivedUser = nullptr;
  channel = -1;
  peerIP[0] = 0;
  peerGone = 0;
  peerError = 0;
  inUse.store(0);
  slotIndex = -1;
}

void iQTCPNode::Release() {
  QVLockGuard guard(&nodeLock, kNodeTag);
  if (guard.Locked() == 1) ReleaseLocked();
}
