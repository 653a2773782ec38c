// The network system's start and release, and the channel announcement.
#include "QvNetwork/QvNetworkSystem.h"

#include <string.h>

#include "QvNetwork/QvAnnounceSelection.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "runtime/QvLittleEndian.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

// Brings the network up in a fixed order and takes it down again, keeping everything in the
// globals below. A start makes the thread pool first, then the server, then one broadcaster per
// selected interface, and fills the constant bytes of the announcement last. Each later
// announcement patches channel and port into that one shared buffer and sends it through every
// broadcaster. The release clears the globals again, and their null or zero values are what the
// other functions test to see whether anything is up.
static const int kMaxAnnounceInterfaces = 64;
static const int kAddressTextSize = 32;

unsigned qvThreadPoolId = 0;
iQTCPServer* qvTCPServer = nullptr;
int qvNumLocalIp = 0;
char** qvLocalIps = nullptr;
iQUDPSocket** qvUDPBrocasters = nullptr;
unsigned char qvBrocastServerData[kQVAnnouncementSize] = {0};

iQTCPServer* QVGetTCPServer() { return qvTCPServer; }

unsigned QVGetNetworkThreadPoolId() { return qvThreadPoolId; }

static void QVCreateBroadcasters() {
  iQInterfaceAddress selected[kMaxAnnounceInterfaces];
  const char* setting = QVAnnounceSetting();
  // At most 64 addresses are taken; any beyond that get no broadcaster.
  const int count = QVSelectAnnounceInterfaces(setting, selected, kMaxAnnounceInterfaces);
  qvNumLocalIp = count;
  // Both arrays stay null here, and QVBrocastChannel returns early on the zero count.
  if (count == 0) {
    QV_LOG("announcement on no interface (%s)", setting);
    return;
  }
  qvLocalIps = static_cast<char**>(QvMalloc(static_cast<unsigned>(count * sizeof(char*))));
  qvUDPBrocasters = static_cast<iQUDPSocket**>(QvMalloc(static_cast<unsigned>(count * sizeof(iQUDPSocket*))));
  for (int i = 0; i < count; ++i) {
    qvLocalIps[i] = static_cast<char*>(QvMalloc(kAddressTextSize));
    memcpy(qvLocalIps[i], selected[i].ip, kAddressTextSize);
    QV_LOG("IPAddress:%s (%s)", qvLocalIps[i], selected[i].name);
    qvUDPBrocasters[i] = new iQUDPSocket(qvLocalIps[i], kQVAnnouncePort);
    qvUDPBrocasters[i]->SetInterface(selected[i].name, selected[i].index);
  }
}

static void QVReleaseBroadcasters() {
  // Each broadcaster is deleted before the text it was constructed with is freed. The count bounds
  // this loop, so it is cleared only afterwards.
  for (int i = 0; i < qvNumLocalIp; ++i) {
    if (qvUDPBrocasters != nullptr) delete qvUDPBrocasters[i];
    if (qvLocalIps != nullptr) QvFree(qvLocalIps[i]);
  }
  QvFree(qvUDPBrocasters);
  QvFree(qvLocalIps);
  qvUDPBrocasters = nullptr;
  qvLocalIps = nullptr;
  qvNumLocalIp = 0;
}

int QVInitializeNetworkSystem(unsigned start) {
  // A second start would orphan the running pool and server: begin from nothing instead.
  if (qvTCPServer != nullptr || qvThreadPoolId != 0) QVReleaseNetworkSystem();

  iQSyThreadPool* pool = QVCreateThreadPool(qvMaximumConnections + 1);
  qvThreadPoolId = static_cast<unsigned>(QVGetThreadPoolID(pool));
  // With start 0 only the pool exists. A later full start finds its nonzero id and releases it
  // before making a new one.
  if (start == 0) return 1;

  if (pool == nullptr || pool->WaitAllThreadsActive(qvNetworkThreadReadyPolls) == 0) {
    QV_LOG("QVInitializeNetworkSystem waiting too long?");
  }
  QV_LOG("all thread functions are ready");

  qvTCPServer = new iQTCPServer();
  qvTCPServer->Init(qvMaximumConnections);
  QVCreateBroadcasters();
  qvTCPServer->StartServer(nullptr, kQVTCPServerPort);

  qvBrocastServerData[0] = 0xAF;
  qvBrocastServerData[1] = 0x00;
  // The length is 16 bits, little-endian: 12 gives 0x0C here and 0x00 in the next byte.
  qvBrocastServerData[2] = kQVAnnouncementSize;
  qvBrocastServerData[3] = 0x00;
  qvBrocastServerData[7] = 0x00;
  for (int i = 0; i < qvNumLocalIp; ++i) qvUDPBrocasters[i]->BeBroadcaster(1, 1, 0);
  return 1;
}

void QVReleaseNetworkSystem() {
  if (qvTCPServer == nullptr && qvThreadPoolId == 0) return;
  iQTCPServer* server = qvTCPServer;
  // Cleared before the wait, so QVGetTCPServer already returns null while the listen loop is
  // ending.
  qvTCPServer = nullptr;
  // The stop wakes the listen loop at once; a loop held in a call that outlasts the wait
  // keeps the server and frees it when it ends, so that nothing is deleted under it and a
  // new start meanwhile gets a server of its own on the same port.
  if (server != nullptr && server->Dispose(qvNetworkReleaseWaitMs) == 0) {
    QV_LOG("listen thread still running after %d ms", qvNetworkReleaseWaitMs);
  }
  // The pool goes after the server has been told to stop, because the listen loop occupies one of
  // its threads.
  iQSyThreadPool* pool = QVGetThreadPool(qvThreadPoolId);
  if (pool != nullptr) QVDeleteThreadPool(pool, 1);
  qvThreadPoolId = 0;
  QVReleaseBroadcasters();
}

void QVBrocastChannel(int channel, unsigned short port) {
  if (qvNumLocalIp == 0 || qvUDPBrocasters == nullptr) return;
  // Only the low byte is sent, so channel 258 would go out as 2.
  qvBrocastServerData[4] = static_cast<unsigned char>(channel & 0xFF);
  // Fills bytes 5 and 6, low byte first: port 9001 (0x2329) becomes 0x29, 0x23.
  QVStoreUInt16LE(qvBrocastServerData + 5, port);
  qvBrocastServerData[8] = 0x00;
  qvBrocastServerData[9] = 0x01;
  qvBrocastServerData[10] = 0x00;
  qvBrocastServerData[11] = 0x00;
  for (int i = 0; i < qvNumLocalIp; ++i) {
    qvUDPBrocasters[i]->Send(reinterpret_cast<const char*>(qvBrocastServerData), kQVAnnouncementSize);
  }
}
