// The serial system's start and release, the checker's start and stop, the port table's
// functions and the checker thread.
#include "QvSerialPort/QvSerialPortChecker.h"

#include <new>

#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/QvSerialRun.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "runtime/QvClock.h"
#include "runtime/QvLog.h"
#include "runtime/QvThreadPoolRegistry.h"

extern "C" {
int qvMaxUsedPort = 2;
}

unsigned qvSerialPortThreadPoolId = 0;
QVSerialPortConnectedFunction qvSerialPortConnected = nullptr;
QVSerialPortErrorFunction msErrorFunc = nullptr;

// Shared with the receiver (QvSerialPortReceiver.cc); host thread only.
iQSyThreadPool* qvSerialPortThreadPool = nullptr;
QvSerialRun* qvSerialRun = nullptr;  // the run of the initialised system; null when released

namespace {

constexpr int kPoolWorkers = 3;  // the checker and the receiver, one worker to spare

// The report a check is making on this thread: its run and the table generation it saw.
struct Report {
  QvSerialRun* run;
  unsigned generation;
};

thread_local QvSerialRun* tCheckerRun = nullptr;  // the run of the check on this thread
thread_local const Report* tReport = nullptr;

int KeepChecking() { return tCheckerRun != nullptr && tCheckerRun->checkPort.load() == 1 ? 1 : 0; }

// Under the ports lock: deletes the idle probe object and every table port.
void CloseAllLocked(QvSerialRun* run, int pauseMs) {
  delete run->idleProbe;
  run->idleProbe = nullptr;
  run->DeleteTablePorts(pauseMs);
}

// Puts the probe into the first free slot for the port type its reply names; returns 1 when
// the table took it (the probe then belongs to the table).
int AdoptProbe(QvSerialRun* run, iQSerialPort* probe, const unsigned char* reply, int length) {
  const int type = QVExamineHubReply(reinterpret_cast<const char*>(reply));
  if (type < 0) return 0;
  QVLockGuard lock(&run->portsLock, kQVPortsLockId);
  if (lock.Locked() == 0) return 0;
  for (int slot = 0; slot < run->slotCount; ++slot) {
    if (run->table[slot] != nullptr) continue;
    probe->SetFirmwareVer(reinterpret_cast<const char*>(reply), length);
    probe->SetPortType(type);
    run->table[slot] = probe;
    run->portCount.fetch_add(1);
    run->TableChanged();
    return 1;
  }
  return 0;
}

// Ends a check: reports what it found (a copy of the table, so that nothing the caller
// reads can be freed under it) unless the serial system was released, marks the thread
// gone and lets go of the run.
void FinishCheck(QvSerialRun* run) {
  run->checkPort.store(0);
  iQSerialPort* found[kQVSerialTableSlots] = {nullptr, nullptr};
  int count = 0;
  Report report{run, 0};
  {
    QVLockGuard lock(&run->portsLock, kQVPortsLockId);
    report.generation = run->tableGeneration;
    for (int slot = 0; lock.Locked() == 1 && slot < run->slotCount; ++slot) {
      if (run->table[slot] != nullptr) found[count++] = run->table[slot];
    }
  }
  if (qvSerialPortConnected != nullptr && run->retired.load() == 0) {
    tReport = &report;
    qvSerialPortConnected(count, count > 0 ? found : nullptr);
    tReport = nullptr;
  }
  // Both under the signal's lock: a waiter woken by the flag finds the thread not running,
  // and a start that follows at once clears the flag after this, not before.
  run->ended.Notify([run] {
    run->checkerRunning.store(0);
    run->checkerFinished.store(1);
  });
  if (QvSerialRun::Drop(run) == 1) QV_LOG("serial port checker ended after its release: its ports freed");
}

}  // namespace

void QvSerialPortThreadCB(void* ticket) {
  QvSerialRun* run = QvSerialRun::Claim(ticket);
  if (run == nullptr) return;  // the release took the job back
  tCheckerRun = run;
  {
    QVLockGuard lock(&run->portsLock, kQVPortsLockId);
    if (lock.Locked() == 1) CloseAllLocked(run, qvSerialCloseSleepMs);
  }
  bool waiting = false;
  int nextIndex = 0;
  iQSerialPort* probe = nullptr;  // owned by this thread until the table takes it
  unsigned char reply[kQVHubReplyMax + 1];
  bool signalled = false;  // the last wait ended with the probe's device hung up
  double probeTick = 0.0;  // when the probe's request went out
  while (run->checkPort.load() == 1) {
    if (waiting) {
      int length = 0;
      const int got = QVCollectSerialProbeReply(probe, reply, &length);
      if (got == kQVProbeReply) {
        if (AdoptProbe(run, probe, reply, length) == 1) probe = nullptr;
        waiting = false;
        ++nextIndex;
        continue;
      }
      if (got == kQVProbeNothing) {
        const double waitedMs = QVGetCurrentSystemTick() - probeTick;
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
          run->checkerWait.Wait(&handle, 1, leftMs, &ready);
          signalled = ready == kQVSerialHungUp;
        }
      } else {
        signalled = false;
      }
      continue;
    }
    delete probe;
    probe = nullptr;
    if (run->portCount.load() > 1) break;
    probe = new (std::nothrow) iQSerialPort();
    if (probe == nullptr) break;
    const int index = QVSendSerialProbe(probe, nextIndex, &KeepChecking, nullptr, &run->checkerWait);
    if (index < 0) break;
    nextIndex = index;
    probeTick = QVGetCurrentSystemTick();
    waiting = true;
  }
  delete probe;
  tCheckerRun = nullptr;
  FinishCheck(run);
}

int QVTakeSerialReport(int (*take)(void* context), void* context) {
  const Report* report = tReport;
  if (report == nullptr || take == nullptr) return 0;
  QvSerialRun* run = report->run;
  QVLockGuard lock(&run->portsLock, kQVPortsLockId);
  if (lock.Locked() == 0 || run->retired.load() != 0 || run->tableGeneration != report->generation) return 0;
  return take(context);
}

void QVInitializeSerialPortChecker() {
  if (qvSerialRun != nullptr) return;
  QVLoadSerialPortPaths();
  qvSerialRun = QvSerialRun::Make(qvMaxUsedPort);
  if (qvSerialRun == nullptr) return;
  qvSerialPortThreadPool = QVCreateThreadPool(kPoolWorkers);
  qvSerialPortThreadPoolId = static_cast<unsigned>(QVGetThreadPoolID(qvSerialPortThreadPool));
}

int QVWaitSerialThreadFinish(int (*finished)()) {
  if (qvSerialRun == nullptr) return finished() == 1 ? 1 : 0;
  return qvSerialRun->ended.WaitFor([finished] { return finished() == 1; }, qvSerialFinishWaitMs);
}

void QVReleaseSerialPortChecker() {
  QvSerialRun* run = qvSerialRun;
  if (run == nullptr) return;
  if (QVEndSerialPortChecker() == 1 && QVWaitSerialThreadFinish(&QVIsFinishCheckerThread) == 0) {
    QV_LOG(" QVIsFinishCheckerThread not finished");
  }
  if (QVEndSerialPortReceiver() == 1 && QVWaitSerialThreadFinish(&QVIsFinishReceiverThread) == 0) {
    QV_LOG(" QVIsFinishReceiverThread not finished");
  }
  // Deleting the pool waits for its workers once more; a job that has not started by then
  // never uses the run.
  QVDeleteThreadPool(qvSerialPortThreadPool, 1);
  qvSerialPortThreadPool = nullptr;
  qvSerialPortThreadPoolId = 0;
  run->ReclaimUnstarted();
  run->retired.store(1);
  qvSerialRun = nullptr;
  // A thread still inside its job keeps the run, and frees it as it leaves.
  if (QvSerialRun::Drop(run) == 0) {
    QV_LOG("serial thread still running: its ports are freed when it ends (%d serial runs left)",
           QvSerialRun::LiveCount());
  }
  QV_LOG("finish release all serial ports");
}

void QVBindSerialPortFunction(QVSerialPortConnectedFunction connected,
                              QVSerialPortErrorFunction errorFunc) {
  qvSerialPortConnected = connected;
  msErrorFunc = errorFunc;
}

int QVBeginSerialPortChecker() {
  QvSerialRun* run = qvSerialRun;
  if (run == nullptr || run->checkerRunning.load() != 0 || qvSerialPortThreadPool == nullptr) return 0;
  {
    QVLockGuard lock(&run->portsLock, kQVPortsLockId);
    if (lock.Locked() == 0) return 0;
    run->DeleteTablePorts(0);
  }
  run->portCount.store(0);
  run->ended.Set(&run->checkerFinished, 0);
  run->checkerRunning.store(1);
  run->checkPort.store(1);
  if (run->Queue(qvSerialPortThreadPool, kQVSerialCheckerJob, &QvSerialPortThreadCB) == 0) {
    QV_LOG("serial pool refused the port checker");
    run->checkPort.store(0);
    run->ended.Notify([run] {
      run->checkerRunning.store(0);
      run->checkerFinished.store(1);
    });
    return 0;
  }
  return 1;
}

int QVEndSerialPortChecker() {
  QvSerialRun* run = qvSerialRun;
  if (run == nullptr || run->checkerRunning.load() == 0) return 0;
  run->checkPort.store(0);
  run->checkerWait.Wake();
  return 1;
}

int QVIsFinishCheckerThread() { return qvSerialRun != nullptr ? qvSerialRun->checkerFinished.load() : 1; }

int QVIsCheckingSerialPort() {
  return qvSerialRun != nullptr && qvSerialRun->checkerRunning.load() != 0 ? 1 : 0;
}

int QVGetCurrentActivePortNumber() { return qvSerialRun != nullptr ? qvSerialRun->portCount.load() : 0; }

iQSerialPort** QVGetCurrentActivePorts() { return qvSerialRun != nullptr ? qvSerialRun->table : nullptr; }

int QVCloseAllSerialPorts() {
  QvSerialRun* run = qvSerialRun;
  if (run == nullptr) return 0;
  QVLockGuard lock(&run->portsLock, kQVPortsLockId);
  if (lock.Locked() == 0) return 0;
  CloseAllLocked(run, qvSerialCloseSleepMs);
  return 1;
}

int QVCloseSeiralPort(iQSerialPort* port) {
  QvSerialRun* run = qvSerialRun;
  if (port == nullptr || run == nullptr) return 0;
  QVLockGuard lock(&run->portsLock, kQVPortsLockId);
  if (lock.Locked() == 0) return 0;
  // Read first: port may be one of the table's own ports.
  const int type = port->GetPortType();
  const int channel = port->GetChannelID();
  for (int slot = 0; slot < run->slotCount; ++slot) {
    iQSerialPort* kept = run->table[slot];
    if (kept == nullptr || kept->GetPortType() != type || kept->GetChannelID() != channel) continue;
    delete kept;
    run->table[slot] = nullptr;
    run->TableChanged();
  }
  return 1;
}
