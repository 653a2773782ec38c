// Tuning values and settings of the network transport, exported so that hosts and tests can
// change them before the network system starts (the waits are read when they are used).
//
// Every fixed limit and wait of the transport lives here with its documented default; tests
// shorten the waits so that they run in milliseconds without changing behaviour.
#ifndef QUVO_QVNETWORK_QVNETWORKTUNING_H
#define QUVO_QVNETWORK_QVNETWORKTUNING_H

#include "quvo/QvExport.h"

extern "C" {
// Capacity of the TCP server in nodes (64); the network pool has one more thread for the
// listen loop.
QV_API extern int qvMaximumConnections;

// Which interfaces carry the channel announcement: "all" (every non-loopback IPv4
// interface), "none", or a comma-separated list of interface names (for example "lo").
// Null means: take the environment variable QUVO_ANNOUNCE, and "all" when that is unset.
// Read when the network system starts; a value set here wins over the environment.
QV_API extern const char* qvAnnounceInterfaces;

// How long (ms) the listen and UDP receive loops block waiting for input before they look
// at their running flags again (50). Bounds the time a stop request takes to be seen; each
// timeout costs a thread wake-up, so shorter values cost idle CPU.
QV_API extern int qvNetworkPollTimeoutMs;

// Longest wait (ms) at start for every network thread to be up (3000); the wait ends as
// soon as the last one is.
QV_API extern int qvNetworkThreadReadyPolls;

// Longest wait (ms) at release for the listen loop to see its stop flag and end (1000);
// the wait ends as soon as it has. A loop still held in a call then frees the server itself.
QV_API extern int qvNetworkReleaseWaitMs;

// Longest wait (ms) of a network connection for its UDP receive thread to end when it
// disconnects or is destroyed (2000); a thread still running then deletes its socket.
QV_API extern int qvUDPThreadFinishWaitMs;

// Time (ms) an accepted TCP connection may take to complete its hello packet before its
// node is released (10000); 0 waits for ever.
QV_API extern int qvTCPHelloTimeoutMs;

// TCP keepalive on an adopted Transponder's connection, so that one that lost power or left
// radio range (and so never closes) is noticed: the first probe after qvTCPKeepAliveIdleMs
// (2000) with nothing received, then one every qvTCPKeepAliveIntervalMs (1000); after
// qvTCPKeepAliveProbes (3) unanswered probes the link counts as lost, about 5 s in all.
// Linux rounds both times up to whole seconds. An idle time of 0 leaves keepalive off.
QV_API extern int qvTCPKeepAliveIdleMs;
QV_API extern int qvTCPKeepAliveIntervalMs;
QV_API extern int qvTCPKeepAliveProbes;

// While capturing, a Transponder that sends no frame for this long (ms) counts as lost, as
// if it had hung up (3000); 0 never gives up.
QV_API extern int qvNetworkSilenceTimeoutMs;
}

// Fixed ports of the protocol.
static const int kQVTCPServerPort = 6000;     // Transponders connect here
static const int kQVAnnouncePort = 9000;      // the channel announcement goes here
static const int kQVChannelPortBase = 9000;   // frames of channel c arrive on 9000 + c
static const int kQVFailedBindPort = 9090;    // local port noted after a failed bind

#endif
