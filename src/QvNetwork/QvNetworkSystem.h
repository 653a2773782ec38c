// The network system: the network thread pool, the TCP server on port 6000, and one
// broadcaster per announcing interface that sends the channel announcement to port 9000.
//
// Started with the library (and again by a device connect when it was released) and
// released before the locks it relies on are deleted at library stop. Which interfaces
// announce is chosen by qvAnnounceInterfaces / QUVO_ANNOUNCE when the system starts.
#ifndef QUVO_QVNETWORK_QVNETWORKSYSTEM_H
#define QUVO_QVNETWORK_QVNETWORKSYSTEM_H

#include "QvNetwork/iQTCPServer.h"
#include "QvNetwork/iQUDPSocket.h"

static const int kQVAnnouncementSize = 12;

extern unsigned qvThreadPoolId;          // the network pool, 0 when none
extern iQTCPServer* qvTCPServer;         // null while the network system is released
extern int qvNumLocalIp;                 // announcing interface addresses
extern char** qvLocalIps;                // their dotted texts, 32-byte buffers
extern iQUDPSocket** qvUDPBrocasters;    // one broadcaster per announcing address
extern unsigned char qvBrocastServerData[kQVAnnouncementSize];  // the announcement

// Creates the network pool (qvMaximumConnections + 1 threads); with start != 0 also waits
// for its threads, creates the server, picks the announcing interfaces, starts listening
// on port 6000 and creates the broadcasters. A system that is already up is released
// first. Returns 1.
int QVInitializeNetworkSystem(unsigned start);
// Stops the listen loop, deletes the server (closing every node), the pool, the address
// texts and the broadcasters. A listen loop that does not end within qvNetworkReleaseWaitMs
// (held in a call) is left the server, which it frees when it ends; the release goes on.
// Nothing happens when nothing was started.
void QVReleaseNetworkSystem();
iQTCPServer* QVGetTCPServer();
unsigned QVGetNetworkThreadPoolId();
// Writes channel and port into the announcement and sends it on every broadcaster.
void QVBrocastChannel(int channel, unsigned short port);

#endif
