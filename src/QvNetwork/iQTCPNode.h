// iQTCPNode: one accepted TCP connection of the server.
//
// The server creates all its nodes up front. A node is free (socket -1), then accepted
// (socket set, not in use, collecting the peer's hello packet), then adopted by a network
// connection (in use: every received byte goes to its received function), then released
// and free again.
//
// Locking: the node lock guards the socket, the hello buffer, the received function, the
// channel and the peer address. The listen thread reads the socket and calls Receive with
// the lock held around each step, and the received function runs under it, so once Release
// (which takes the lock) has returned, no call into the former adopter can still be under
// way. Code running under the node lock (the received function, the server's connected
// function) must not take it again: it uses the Unlocked forms. A node whose lock cannot be
// taken does nothing: it is never claimed, reads, sends and receives nothing, and its
// getters give their "nothing" values (-1 socket, slot and channel; 0 otherwise).
#ifndef QUVO_QVNETWORK_IQTCPNODE_H
#define QUVO_QVNETWORK_IQTCPNODE_H

#include <atomic>

#include "runtime/QvLock.h"

class iQTCPServer;

typedef void (*QVTCPReceivedFunction)(int length, unsigned char* data, void* user);

static const int kQVHelloKey = 0xAF;
// Longest packet taken for a hello (the hello itself is 12 bytes): a first packet that
// claims more is no hello, so a peer cannot make a node hold more than this.
static const int kQVHelloMaxLength = 256;
static const int kQVPeerIPSize = 32;

class iQTCPNode {
 public:
  explicit iQTCPNode(iQTCPServer* server);
  ~iQTCPNode();  // releases, frees the hello buffer, deletes the lock
  iQTCPNode(const iQTCPNode&) = delete;
  iQTCPNode& operator=(const iQTCPNode&) = delete;

  // Takes the socket for table position slot: not in use, no channel, empty hello buffer.
  void Init(int socket, int slot);
  void BindReceivedFunction(QVTCPReceivedFunction function, void* user);  // takes the lock
  void BindReceivedFunctionUnlocked(QVTCPReceivedFunction function, void* user);
  // Sets the in-use flag, under the node lock when locked != 0.
  void SetUsing(unsigned value, unsigned locked);
  int IsUsing() const { return inUse.load(); }
  void SetIP(const char* ip);  // takes the lock; 31 characters at most
  // Data from the peer (length > 0), or its end (length 0). Adopted: handed to the received
  // function. Otherwise collected until the hello packet is complete, which names the
  // channel and goes to the server's connected function; a 0 result releases the node.
  // Bytes after the hello go to the adopter's received function once one is bound. Once the
  // server's listen loop is stopped nothing is handed on.
  void Receive(int length, unsigned char* data);
  // Sends on the socket; the platform's result, -1 without a socket. Never raises SIGPIPE.
  int Send(const char* data, int length);
  // TCP keepalive on the socket (see QVPlatformSetKeepAlive); 1 when set, 0 without a socket
  // or when the options were refused.
  int EnableKeepAlive(int idleMs, int intervalMs, int probes);
  // Why the peer went away: the errno of the read that failed (ETIMEDOUT once keepalive
  // gave up), 0 for an orderly close or while the peer is still there.
  int GetPeerError();
  int EnterNodeCriticalSection();  // holder tag 1; 1 when locked
  void LeaveNodeCriticalSection();
  // Closes the socket, frees the hello buffer, unbinds the received function, clears the
  // in-use flag and the slot index (-1). The node stays in the table for reuse.
  void Release();

  int GetSocket();     // -1 when free
  int GetHelloLength();  // bytes of an incomplete hello held
  int GetSlotIndex();  // -1 when released
  int GetChannel();    // channel of the hello packet, -1 before it
  void GetIP(char* out);  // out holds kQVPeerIPSize bytes
  // For code that already holds the node lock (the connected function).
  int GetChannelUnlocked() const { return channel; }
  int GetSocketUnlocked() const { return socket; }
  const char* GetIPUnlocked() const { return peerIP; }
  iQTCPServer* GetServer() const { return server; }

  // Listen-thread steps. Claims a free node for socket (1 when it was free); reads what is
  // waiting without blocking (see the listen loop) and reports the outcome; releases a
  // node whose hello did not complete within timeoutMs (0 = never) of its acceptance.
  int Claim(int socket, int slot, const char* ip);
  int ReadPending(unsigned char* buffer, int size, int* error);
  int ExpireHello(double nowTick, int timeoutMs);
  // The socket to poll, or -1 when free or when the peer already went away.
  int PollSocket();
  // 1 while a connection is attached that has not been adopted (it waits for its hello),
  // with its peer address (kQVPeerIPSize bytes) and the ms tick of its acceptance.
  int GetPending(char* ip, double* acceptedTick);
  // Releases the node if it still waits for its hello; 1 when it did.
  int ReleaseIfPending();

 private:
  friend struct QVTCPNodeTestAccess;  // lets the tests make a node's lock unusable

  void ReleaseLocked();
  // 1 while the node may hand bytes on: no server, or one whose listen loop has not been
  // stopped (a call that held the loop past the stop is followed by no other).
  int Delivering() const;
  void AppendHello(const unsigned char* data, int length);

  iQTCPServer* server;
  QVTCPReceivedFunction receivedFunction;  // null until bound
  void* receivedUser;
  std::atomic<int> inUse;
  iQCriticalSection nodeLock;  // identifier 1
  int socket;                  // -1 when free
  int slotIndex;               // -1 when released
  int channel;                 // from the hello packet
  char peerIP[kQVPeerIPSize];
  unsigned char* helloBuffer;  // QvMalloc, while a connection is attached; 256 bytes at first
  int helloLength;
  int helloCapacity;
  double acceptTick;  // ms tick of Init
  int peerGone;       // 1 once the peer closed or failed: the socket is not polled again
  int peerError;      // errno of the read that found the peer gone; 0 for a close
};

#endif
