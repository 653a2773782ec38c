// Defaults of the network tuning values.
#include "QvNetwork/QvNetworkTuning.h"

extern "C" {
// Plain writable globals with C linkage that hold their defaults from load time, so a host can
// overwrite them before the network system starts.
int qvMaximumConnections = 64;
const char* qvAnnounceInterfaces = nullptr;
int qvNetworkPollTimeoutMs = 50;
int qvNetworkThreadReadyPolls = 3000;
int qvNetworkReleaseWaitMs = 1000;
int qvUDPThreadFinishWaitMs = 2000;
int qvTCPHelloTimeoutMs = 10000;
int qvTCPKeepAliveIdleMs = 2000;
int qvTCPKeepAliveIntervalMs = 1000;
int qvTCPKeepAliveProbes = 3;
int qvNetworkSilenceTimeoutMs = 3000;
}
