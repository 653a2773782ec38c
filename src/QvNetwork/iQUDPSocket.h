// iQUDPSocket: a datagram socket with an optional receive thread on the network pool.
//
// Used twice: as a broadcaster (one per announcing interface, bound to that interface's
// address and port 9000, sending the channel announcement to 255.255.255.255 out of that
// interface only), and as a network connection's frame socket (bound to any address and
// port 9000 + channel, its receive thread handing every datagram to the bound function).
//
// The receive thread waits for datagrams with a short timeout (qvNetworkPollTimeoutMs) and
// runs while the running flag is 1. Clearing the flag also signals the socket's wake
// descriptor, which the thread watches with the socket, so it leaves at once. It clears the
// thread-enabled flag (under the finish lock, waking Dispose) as its last act, after which
// the owner may close and delete the socket. A zero-length datagram is ignored.
#ifndef QUVO_QVNETWORK_IQUDPSOCKET_H
#define QUVO_QVNETWORK_IQUDPSOCKET_H

#include <pthread.h>

#include <atomic>

#include "QvNetwork/iQSocketAddr.h"
#include "runtime/QvLock.h"

typedef void (*QVUDPReceivedFunction)(int length, unsigned char* data, iQSocketAddr& from,
                                      void* user);

static const int kQVUDPReceiveBytes = 512;  // largest datagram the receive thread takes

class iQUDPSocket {
 public:
  iQUDPSocket(const char* ip, int port);  // ip null: any address
  ~iQUDPSocket();                         // closes an open socket
  iQUDPSocket(const iQUDPSocket&) = delete;
  iQUDPSocket& operator=(const iQUDPSocket&) = delete;

  // broadcast != 0: SO_BROADCAST (and SO_REUSEADDR, so a listener on this host may share
  // the port), tied to the interface set by SetInterface, bound when bindIt != 0;
  // broadcast 0: bound. withThread != 0 starts the receive thread. 1, or 0 after a failed
  // option or bind (the local address then becomes the host's first address, port 9090).
  int BeBroadcaster(unsigned broadcast, unsigned bindIt, unsigned withThread);
  // Sends to the destination address (out of the chosen interface, if any); the byte
  // count, or 0 on error. Never raises SIGPIPE.
  int Send(const char* data, int length);
  void BindReceivedCBFunction(QVUDPReceivedFunction function, void* user);
  void SetRunning(unsigned value);  // 0 also wakes the receive thread
  // Stops the receive thread and deletes the socket: at once when the thread has ended
  // within waitMs (ms), or else, after closing the descriptor and unbinding the received
  // function, by the thread itself when it ends. 1 when deleted at once, 0 when handed over.
  int Dispose(int waitMs);
  int IsRunning() const { return running.load(); }
  void SetThreadEnable(unsigned value) { threadEnabled.store(value != 0 ? 1 : 0); }
  int IsThreadEnable() const { return threadEnabled.load(); }
  int GetSocketId() const { return socketId.load(); }
  void SetLocalAddressInfo(const char* ip, int port);
  void SetSenderInfo(const char* ip, int port);
  // Name and index of the interface the datagrams must leave through ("" / 0: routing).
  void SetInterface(const char* name, unsigned index);
  const char* GetInterfaceName() const { return interfaceName; }
  const iQSocketAddr& GetLocalAddress() const { return localAddress; }
  const iQSocketAddr& GetDestinationAddress() const { return destinationAddress; }
  int Bind(iQSocketAddr& address);  // 1 and the address becomes the local one, or 0
  // Waits up to timeoutSeconds (when above 0) for a datagram; its length, or 0 when none
  // arrived or on error.
  int Receive(char* buffer, int size, iQSocketAddr& from, float timeoutSeconds);
  void Close();  // closes (logged) and sets the socket to -1
  // Ties the socket to one sender, so that the kernel drops datagrams from any other without
  // waking the receive thread; null unties it. Any thread may ask; the receive thread
  // applies the newest request before it next waits (at once when asked from inside the
  // received function, which returns first), so the descriptor is never changed under its
  // receive.
  void ConnectPeer(const iQSocketAddr* peer);
  int IsConnectedToPeer() const { return peerConnected.load(); }  // as last applied

  // The receive loop (body of QvUDPReceiveClientCB).
  static void ReceiveLoop(iQUDPSocket* socket);
  // The loop's end, also taken for a receive job the pool dropped before it ran: clears
  // the thread-enabled flag and deletes the socket when Dispose handed it over.
  static void LeaveReceiveLoop(iQUDPSocket* socket);

 private:
  // The bound function and its user, read by the receive thread for each datagram.
  int Deliver(int length, unsigned char* data, iQSocketAddr& from);

  std::atomic<int> socketId;        // -1 after Close
  int wakeFd;                       // wake descriptor of the receive thread (-1: none)
  pthread_mutex_t finishLock;       // guards the end of the thread and orphaned
  pthread_cond_t finishCondition;   // signalled when the thread has ended
  int orphaned;                     // 1: the thread deletes the socket when it ends
  iQSocketAddr localAddress;
  std::atomic<int> running;
  std::atomic<int> threadEnabled;
  iQSocketAddr destinationAddress;  // 255.255.255.255 and the construction port
  iQUDPSocket* threadArgument;
  QVUDPReceivedFunction receivedFunction;
  void* receivedUser;
  iQCriticalSection bindLock;       // guards the received function and its user
  char interfaceName[32];
  unsigned interfaceIndex;
  // The tie asked for (peerRequested, peerAddress under peerLock) and the one applied.
  void ApplyPeerRequest();
  pthread_mutex_t peerLock;
  int peerRequested;                // 1 while a request waits for the receive thread
  int peerWanted;                   // 1: tie to peerAddress, 0: untie
  iQSocketAddr peerAddress;
  std::atomic<int> peerConnected;
};

// The receive thread's job, and what the pool calls instead when it drops the job unrun.
void QvUDPReceiveClientCB(void* socket);
void QvUDPReceiveDroppedCB(void* socket);

#endif
