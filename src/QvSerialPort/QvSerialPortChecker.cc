// The port table, the checker's start and stop, and the checker thread.
#include "QvSerialPort/QvSerialPortChecker.h"

#include <new>

#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "QvSerialPort/platform/iQSerialWait.h"
#include "runtime/QvClock.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"
#include "runtime/QvThreadPoolRegistry.h"
#include "runtime/QvThreadSignal.h"

extern "C" {
int qvMaxUsedPort = 2;
}

iQSerialPort** qvCurrentUsedPort = nullptr;
std::atomic<int> qvNumUsedPort{0};
iQSerialPort* qvSerialPortChecker = nullptr;
iQCriticalSection qvPortsCriticalSection;
unsigned qvSerialPortThreadPoolId = 0;
std::atomic<int> qvCheckPort{0};
std::atomic<int> qvReceivePort{0};
std::atomic<int> qvIsFinishCheckPortThread{1};
std::atomic<int> qvIsFinishReceivePortThread{1};
double qvLastTime = 0.0;
double qvCurrentTime = 0.0;
QVSerialPortConnectedFunction qvSerialPortConnected = nullptr;
QVSerialPortErrorFunction msErrorFunc = nullptr;

// Shared with the receiver (QvSerialPortReceiver.cc).
iQSyThreadPool* qvSerialPortThreadPool = nullptr;
int qvUsedPortSlots = 0;             // slots of the table in use (qvMaxUsedPort kept to 1 .. 2)
std::atomic<int> qvCheckerRunning{0};  // from QVBeginSerialPortChecker until the thread left
extern std::atomic<int> qvReceiverRunning;
iQSerialWait* qvReceiverWait = nullptr;  // woken by the receiver's stop and by table changes
iQSerialWait* qvCheckerWait = nullptr;   // woken by the checker's stop
QVThreadSignal* qvSerialThreadEnded = nullptr;  // the threads set their finish flags through it
unsigned qvPortTableGeneration = 0;      // counts table changes (ports lock)

namespace {

constexpr int kPoolWorkers = 3;  // the checker and the receiver, one worker to spare

int KeepChecking() { return qvCheckPort.load() == 1 ? 1 : 0; }

// Under the ports lock, after a port entered or left the table: the receiver's wait may
// hold a handle of a deleted port and must start over.
void TableChanged() {
  ++qvPortTableGeneration;
  if (qvReceiverWait != nullptr) qvReceiverWait->Wake();
}

// Deletes every port of the table (under the ports lock).
void DeleteTablePorts(int pauseMs) {
  for (int slot = 0; slot < qvUsedPortSlots && qvCurrentUsedPort != nullptr; ++slot) {
    if (qvCurrentUsedPort[slot] == nullptr) continue;
    delete qvCurrentUsedPort[slot];
    qvCurrentUsedPort[slot] = nullptr;
    TableChanged();
    QVSerialSleepMs(pauseMs);
  }
}

// Puts the probe into the first free slot for the port type its reply names; returns 1 when
// the table took it (the probe then belongs to the table).
int AdoptProbe(iQSerialPort* probe, const unsigned char* reply, int length) {
  const int type = QVExamineHubReply(reinterpret_cast<const char*>(reply));
  if (type < 0) return 0;
  QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
  if (lock.Locked() == 0 || qvCurrentUsedPort == nullptr) return 0;
  for (int slot = 0; slot < qvUsedPortSlots; ++slot) {
    if (qvCurrentUsedPort[slot] != nullptr) continue;
    probe->SetFirmwareVer(reinterpret_cast<const char*>(reply), length);
    probe->SetPortType(type);
    qvCurrentUsedPort[slot] = probe;
    qvNumUsedPort.fetch_add(1);
    TableChanged();
    return 1;
  }
  return 0;
}

// Ends a check: reports what it found (a copy of the table, so that nothing the caller
// reads can be freed under it) and marks the thread gone.
void FinishCheck() {
  qvCheckPort.store(0);
  iQSerialPort* found[2] = {nullptr, nullptr};
  int count = 0;
  {
    QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
    for (int slot = 0; lock.Locked() == 1 && slot < qvUsedPortSlots && qvCurrentUsedPort != nullptr; ++slot) {
      if (qvCurrentUsedPort[slot] != nullptr) found[count++] = qvCurrentUsedPort[slot];
    }
  }
  if (qvSerialPortConnected != nullptr) {
    if (count > 0) {
      qvSerialPortConnected(count, found);
    } else {
      qvSerialPortConnected(0, nullptr);
    }
  }
  // Both under the signal's lock: a waiter woken by the flag finds the thread not running,
  // and a start that follows at once clears the flag after this, not before.
  qvSerialThreadEnded->Notify([] {
    qvCheckerRunning.store(0);
    qvIsFinishCheckPortThread.store(1);
  });
}

}  // namespace

void QvSerialPortThreadCB(void*) {
  QVCloseAllSerialPorts();
  qvIsFinishCheckPortThread.store(0);
  bool waiting = false;
  int nextIndex = 0;
  iQSerialPort* probe = nullptr;  // owned by this thread until the table takes it
  unsigned char reply[kQVHubReplyMax + 1];
  bool signalled = false;  // the last wait ended with the probe's device hung up
  while (qvCheckPort.load() == 1) {
    if (waiting) {
      int length = 0;
      const int got = QVCollectSerialProbeReply(probe, reply, &length);
      if (got == kQVProbeReply) {
        if (AdoptProbe(probe, reply, length) == 1) probe = nullptr;
        waiting = false;
        ++nextIndex;
        continue;
      }
      if (got == kQVProbeNothing) {
        qvCurrentTime = QVGetCurrentSystemTick();
        const double waitedMs = qvCurrentTime - qvLastTime;
        // A device that hung up with nothing left to read answers nothing any more.
        if (signalled || waitedMs > static_cast<double>(qvSerialReplyTimeoutMs)) {
          waiting = false;
          signalled = false;
          ++nextIndex;
        } else {
          // Ends at the answer's first byte, at the time-out or at a stop request.
          const int handle = probe->GetWaitHandle();
          unsigned char ready = 0;
          const int leftMs = static_cast<int>(static_cast<double>(qvSerialReplyTimeoutMs) - waitedMs) + 1;
          qvCheckerWait->Wait(&handle, 1, leftMs, &ready);
          signalled = ready == kQVSerialHungUp;
        }
      } else {
        signalled = false;
      }
      continue;
    }
    delete probe;
    probe = nullptr;
    if (qvNumUsedPort.load() > 1) break;
    probe = new (std::nothrow) iQSerialPort();
    if (probe == nullptr) break;
    const int index = QVSendSerialProbe(probe, nextIndex, &KeepChecking, nullptr, qvCheckerWait);
    if (index < 0) break;
    nextIndex = index;
    qvLastTime = QVGetCurrentSystemTick();
    waiting = true;
  }
  delete probe;
  FinishCheck();
}

void QVInitializeSerialPortChecker() {
  if (qvSerialPortThreadPool != nullptr || qvCurrentUsedPort != nullptr) return;
  QVLoadSerialPortPaths();
  qvSerialPortThreadPool = QVCreateThreadPool(kPoolWorkers);
  qvSerialPortThreadPoolId = static_cast<unsigned>(QVGetThreadPoolID(qvSerialPortThreadPool));
  qvUsedPortSlots = qvMaxUsedPort < 1 ? 1 : (qvMaxUsedPort > 2 ? 2 : qvMaxUsedPort);
  qvCurrentUsedPort = static_cast<iQSerialPort**>(
      QvMalloc(static_cast<unsigned>(qvUsedPortSlots * sizeof(iQSerialPort*))));
  for (int slot = 0; slot < qvUsedPortSlots; ++slot) qvCurrentUsedPort[slot] = nullptr;
  qvSerialPortChecker = new (std::nothrow) iQSerialPort();
  qvReceiverWait = new (std::nothrow) iQSerialWait();
  qvCheckerWait = new (std::nothrow) iQSerialWait();
  qvSerialThreadEnded = new (std::nothrow) QVThreadSignal();
  QVInitializeCriticalSection(&qvPortsCriticalSection, kQVPortsLockId);
  qvNumUsedPort.store(0);
  qvCheckPort.store(0);
  qvReceivePort.store(0);
  qvIsFinishCheckPortThread.store(1);
  qvIsFinishReceivePortThread.store(1);
  qvCheckerRunning.store(0);
  qvReceiverRunning.store(0);
}

int QVWaitSerialThreadFinish(int (*finished)()) {
  if (qvSerialThreadEnded == nullptr) return finished() == 1 ? 1 : 0;
  return qvSerialThreadEnded->WaitFor([finished] { return finished() == 1; }, qvSerialFinishWaitMs);
}

void QVReleaseSerialPortChecker() {
  if (qvSerialPortThreadPool == nullptr && qvCurrentUsedPort == nullptr) return;
  if (QVEndSerialPortChecker() == 1 && QVWaitSerialThreadFinish(&QVIsFinishCheckerThread) == 0) {
    QV_LOG(" QVIsFinishCheckerThread not finished");
  }
  if (QVEndSerialPortReceiver() == 1 && QVWaitSerialThreadFinish(&QVIsFinishReceiverThread) == 0) {
    QV_LOG(" QVIsFinishReceiverThread not finished");
  }
  // Deleting the pool waits for its workers once more; only a thread that is still inside
  // its job after that keeps the table and the lock from being freed.
  QVDeleteThreadPool(qvSerialPortThreadPool, 1);
  qvSerialPortThreadPool = nullptr;
  qvSerialPortThreadPoolId = 0;
  const bool abandoned = qvCheckerRunning.load() != 0 || qvReceiverRunning.load() != 0;
  {
    QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
    if (lock.Locked() == 0) return;  // released already: nothing of it is left to free
    delete qvSerialPortChecker;
    qvSerialPortChecker = nullptr;
    DeleteTablePorts(0);
    if (!abandoned) {
      QvFree(qvCurrentUsedPort);
      qvCurrentUsedPort = nullptr;
    }
  }
  QV_LOG("finish release all serial ports");
  if (!abandoned) {
    // Only a thread that is still inside its job could wait on these.
    delete qvReceiverWait;
    qvReceiverWait = nullptr;
    delete qvCheckerWait;
    qvCheckerWait = nullptr;
    delete qvSerialThreadEnded;
    qvSerialThreadEnded = nullptr;
    QVDeleteCriticalSection(&qvPortsCriticalSection);
    qvUsedPortSlots = 0;
  }
}

void QVBindSerialPortFunction(QVSerialPortConnectedFunction connected,
                              QVSerialPortErrorFunction errorFunc) {
  qvSerialPortConnected = connected;
  msErrorFunc = errorFunc;
}

int QVBeginSerialPortChecker() {
  if (qvCheckerRunning.load() != 0 || qvSerialPortThreadPool == nullptr || qvCheckerWait == nullptr ||
      qvSerialThreadEnded == nullptr)
    return 0;
  {
    QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
    if (lock.Locked() == 0) return 0;
    DeleteTablePorts(0);
  }
  qvNumUsedPort.store(0);
  qvSerialThreadEnded->Set(&qvIsFinishCheckPortThread, 0);
  qvCheckerRunning.store(1);
  qvCheckPort.store(1);
  // No free worker only delays the start: the job stays queued.
  if (qvSerialPortThreadPool->Run(&QvSerialPortThreadCB, nullptr, 1) == 0) {
    QV_LOG("serial pool refused the port checker");
    qvCheckPort.store(0);
    qvCheckerRunning.store(0);
    qvIsFinishCheckPortThread.store(1);
    return 0;
  }
  return 1;
}

int QVEndSerialPortChecker() {
  if (qvCheckerRunning.load() == 0) return 0;
  qvCheckPort.store(0);
  qvCheckerWait->Wake();
  return 1;
}

int QVIsFinishCheckerThread() { return qvIsFinishCheckPortThread.load(); }

int QVIsCheckingSerialPort() { return qvCheckerRunning.load() != 0 ? 1 : 0; }

int QVGetCurrentActivePortNumber() { return qvNumUsedPort.load(); }

iQSerialPort** QVGetCurrentActivePorts() { return qvCurrentUsedPort; }

int QVCloseAllSerialPorts() {
  QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
  if (lock.Locked() == 0 || qvCurrentUsedPort == nullptr) return 0;
  delete qvSerialPortChecker;
  qvSerialPortChecker = nullptr;
  DeleteTablePorts(qvSerialCloseSleepMs);
  return 1;
}

int QVCloseSeiralPort(iQSerialPort* port) {
  if (port == nullptr) return 0;
  QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
  if (lock.Locked() == 0 || qvCurrentUsedPort == nullptr) return 0;
  // Read first: port may be one of the table's own ports.
  const int type = port->GetPortType();
  const int channel = port->GetChannelID();
  for (int slot = 0; slot < qvUsedPortSlots; ++slot) {
    iQSerialPort* kept = qvCurrentUsedPort[slot];
    if (kept == nullptr || kept->GetPortType() != type || kept->GetChannelID() != channel) continue;
    delete kept;
    qvCurrentUsedPort[slot] = nullptr;
    TableChanged();
  }
  return 1;
}
