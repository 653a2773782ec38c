// iQTCPServer: the process-wide TCP server that Transponders connect to, its nodes, and the
// listen loop that runs on the network pool.
//
// The listen loop owns all reading: it waits (with a short timeout, never spinning) until
// the listening socket or a node's socket is readable or a stop signals its wake descriptor, reads each readable node without
// blocking, hands the bytes to the node (Receive), and accepts new connections into free
// nodes (AdmitClientConnection when none is free). An accepted connection for which no node
// can be found is closed at once. Nodes whose
// hello does not complete in time are released (qvTCPHelloTimeoutMs).
//
// Ownership: the network system owns the server and gives it up with Dispose, which
// deletes it at once when the listen loop has ended within the wait; a loop still held
// inside a connected or received function gets the server instead and deletes it as it
// leaves, so nothing the loop can reach is freed under it. From the stop on the loop hands
// nothing more to a node's adopter or to the connected function, so what the owner frees
// after Dispose returns is never called again; only a call already under way finishes.
//
// Locks: the server lock (identifier 1, holder tag 1) serialises owners that close nodes
// from outside the listen loop; nothing on the listen thread takes it. Node locks are taken
// one at a time and never while the server lock is wanted.
#ifndef QUVO_QVNETWORK_IQTCPSERVER_H
#define QUVO_QVNETWORK_IQTCPSERVER_H

#include <atomic>

#include "QvNetwork/iQTCPNode.h"
#include "runtime/QvLock.h"
#include "runtime/QvThreadSignal.h"

class iQTCPServer;

// Called on the listen thread, under the node's lock, when a node's hello is complete;
// 0 releases the node.
typedef int (*QVTCPConnectedFunction)(iQTCPNode* node);

// Connections without a hello that one address may hold once every node is taken.
static const int kQVPendingPerAddress = 4;

struct iQTCPListenArgument {
  int socket;
  iQTCPServer* server;
};

class iQTCPServer {
 public:
  iQTCPServer();
  ~iQTCPServer();  // Release; the owner deletes the server through Dispose
  iQTCPServer(const iQTCPServer&) = delete;
  iQTCPServer& operator=(const iQTCPServer&) = delete;

  int Init(int maxConnections);  // creates the nodes (1 to 255); 1, or 0 for a bad count
  // Listens on (ip or any, port) and starts the listen loop on the network pool; 1, or 0
  // after a socket, option, bind or listen failure (logged with the system's reason).
  int StartServer(const char* ip, int port);
  void SetServerRunning(unsigned running);
  int IsServerRunning() const { return running.load(); }
  int GetMaxConnections() const { return maxConnections; }
  iQTCPNode** GetClientConnections() { return nodes; }
  // Stores the function; the other two arguments are not used.
  void BindConnectedFunction(QVTCPConnectedFunction function, void* connection, void* user);
  int Connected(iQTCPNode* node);  // the connected function's result, 0 when none is bound
  // Attaches the socket to the first free node and returns it, or null when every node is
  // taken (the caller then closes the socket).
  iQTCPNode* StartClientConnection(int socket, const char* ip);
  // The same when every node is taken: a connection from an address that already holds
  // kQVPendingPerAddress connections without a hello gets none (null); any other takes the
  // node of the oldest hello-less connection of the address that holds the most, which is
  // closed. So peers that connect and never speak cannot keep a Transponder out.
  iQTCPNode* AdmitClientConnection(int socket, const char* ip);
  // First node with an open socket, not in use, whose hello named this channel; or null.
  iQTCPNode* GetClientConnectionByChannel(int channel);
  // First node with an open socket that is not in use (marked in use when take != 0).
  iQTCPNode* GetIdleClientConnection(unsigned take);
  void CloseClientConnection(iQTCPNode* node);  // releases the node
  int GetNumConnections();                      // nodes with an open socket
  int EnterServerCriticalSection(int tag);      // 1 when locked
  void LeaveServerCriticalSection();
  // Stops the listen loop and waits for it to end, however long that takes, then closes the
  // listening socket, destroys every node and frees the table.
  void Release();
  // Stops the listen loop and deletes the server: at once when the loop has ended (or never
  // ran) within waitMs (ms); else the loop deletes it when it ends, and the listening socket
  // stops listening now, so that a new server can listen on the port meanwhile (its
  // descriptor stays open until then, so that its number is never reused under the loop).
  // 1 when deleted at once, 0 when handed to the loop. The caller no longer uses the server.
  int Dispose(int waitMs);

  int GetListenSocket() const { return listenSocket; }
  int GetPort() const { return port; }  // the bound port, 0 before StartServer succeeds
  int IsListenLoopActive() const { return listenActive.load(); }
  // Waits up to timeoutMs (ms) for the listen loop to end, woken by the loop as it leaves;
  // 1 when it has ended (or never ran), 0 when it still runs after timeoutMs.
  int WaitListenLoopEnded(int timeoutMs);

  static void ListenLoop(iQTCPListenArgument* argument);  // body of QvTCPListenClientsCB
  // The loop's end, also taken for a listen job the pool dropped before it ran: marks the
  // loop ended and deletes the server when Dispose handed it over.
  static void LeaveListenLoop(iQTCPServer* server);

 private:
  int maxConnections;
  iQTCPNode** nodes;
  int listenSocket;  // -1 when closed
  int port;
  std::atomic<QVTCPConnectedFunction> connectedFunction;
  iQTCPListenArgument listenArgument;
  std::atomic<int> running;       // the listen loop runs while 1
  std::atomic<int> listenActive;  // 1 from StartServer until the listen loop has ended
  QVThreadSignal listenEnded;     // the loop clears listenActive through it
  int handedToLoop;               // under listenEnded's lock: 1 once Dispose gave up on the loop
  int wakeFd;                     // signalled by a stop: ends the listen loop's wait; -1 if none
  iQCriticalSection serverLock;   // identifier 1
};

// The listen loop job (argument: iQTCPListenArgument*), and what the pool calls instead when
// it drops the job before it ran.
void QvTCPListenClientsCB(void* argument);
void QvTCPListenDroppedCB(void* argument);
// A blocking receive loop for one node on a thread of its own (argument: iQTCPNode*); the
// library does not start it.
void QvTCPReceiveClientCB(void* argument);

#endif
