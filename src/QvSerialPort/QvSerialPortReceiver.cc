// The receiver thread: it moves the bytes that arrive on the ports of the table into the
// ports' receive buffers.
//
// One thread serves every slot of the table with one wait over all their device handles;
// it wakes when bytes (or a hang-up) arrive, when the table changes and when it is asked to
// stop, and never sleeps between reads. Reading happens under the ports lock, the wait
// without it: the handles of a wait may belong to ports that are deleted meanwhile, so a
// wait whose table has changed reads nothing and starts over with the new table.
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/platform/iQSerialWait.h"
#include "runtime/QvLog.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadSignal.h"

extern iQSyThreadPool* qvSerialPortThreadPool;
extern int qvUsedPortSlots;
extern iQSerialWait* qvReceiverWait;
extern QVThreadSignal* qvSerialThreadEnded;
extern unsigned qvPortTableGeneration;

// 1 from QVBeginSerialPortReceiver until the thread has left its loop.
std::atomic<int> qvReceiverRunning{0};

namespace {

constexpr unsigned kReadChunk = 511;  // bytes per read
constexpr int kReadsPerWake = 16;     // a port with more waiting is read on after the next wait

// The ports one wait watches: those of the table that are still up.
struct WatchedPorts {
  int count = 0;
  int handles[2] = {-1, -1};
  int slots[2] = {0, 0};
  unsigned generation = 0;
};

WatchedPorts CollectPorts() {
  WatchedPorts watched;
  QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
  if (lock.Locked() == 0) return watched;  // nothing watched: the receiver waits for its stop
  watched.generation = qvPortTableGeneration;
  for (int slot = 0; slot < qvUsedPortSlots && qvCurrentUsedPort != nullptr && watched.count < 2; ++slot) {
    iQSerialPort* port = qvCurrentUsedPort[slot];
    // A port that went away would end every wait at once: it is left out.
    if (port == nullptr || port->IsDisconnected() != 0 || port->GetWaitHandle() < 0) continue;
    watched.handles[watched.count] = port->GetWaitHandle();
    watched.slots[watched.count] = slot;
    ++watched.count;
  }
  return watched;
}

void ReadReadyPorts(const WatchedPorts& watched, const unsigned char* ready, unsigned char* chunk) {
  QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
  if (lock.Locked() == 0 || qvCurrentUsedPort == nullptr || watched.generation != qvPortTableGeneration) return;
  for (int i = 0; i < watched.count; ++i) {
    if (ready[i] == kQVSerialQuiet) continue;
    iQSerialPort* port = qvCurrentUsedPort[watched.slots[i]];
    if (port == nullptr) continue;
    int got = 0;
    for (int read = 0; read < kReadsPerWake; ++read) {
      got = port->Read(chunk, kReadChunk);
      if (got != 0) port->ReceivedHubData(got, chunk);  // negative: the port went away
      if (got < static_cast<int>(kReadChunk)) break;
    }
    // A device that reports a hang-up but has nothing to read would end every wait at
    // once: it counts as gone.
    if (ready[i] == kQVSerialHungUp && got == 0) port->ReceivedHubData(-1, nullptr);
  }
}

}  // namespace

void QvSerialPortMsgThreadCB(void*) {
  unsigned char chunk[kReadChunk];
  while (qvReceivePort.load() == 1) {
    const WatchedPorts watched = CollectPorts();
    unsigned char ready[2] = {0, 0};
    qvReceiverWait->Wait(watched.handles, watched.count, kQVSerialWaitForever, ready);
    if (qvReceivePort.load() != 1) break;
    ReadReadyPorts(watched, ready, chunk);
  }
  // Both under the signal's lock: a waiter woken by the flag finds the thread not running,
  // and a start that follows at once clears the flag after this, not before.
  qvSerialThreadEnded->Notify([] {
    qvReceiverRunning.store(0);
    qvIsFinishReceivePortThread.store(1);
  });
}

int QVBeginSerialPortReceiver() {
  if (qvReceiverRunning.load() != 0 || qvSerialPortThreadPool == nullptr || qvReceiverWait == nullptr ||
      qvSerialThreadEnded == nullptr)
    return 0;
  qvSerialThreadEnded->Set(&qvIsFinishReceivePortThread, 0);
  qvReceiverRunning.store(1);
  qvReceivePort.store(1);
  // No free worker only delays the start: the job stays queued.
  if (qvSerialPortThreadPool->Run(&QvSerialPortMsgThreadCB, nullptr, 1) == 0) {
    QV_LOG("serial pool refused the port receiver");
    qvReceivePort.store(0);
    qvReceiverRunning.store(0);
    qvIsFinishReceivePortThread.store(1);
    return 0;
  }
  return 1;
}

int QVEndSerialPortReceiver() {
  if (qvReceiverRunning.load() == 0) return 0;
  qvReceivePort.store(0);
  qvReceiverWait->Wake();
  return 1;
}

int QVIsFinishReceiverThread() { return qvIsFinishReceivePortThread.load(); }
