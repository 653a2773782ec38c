// QvSerialRun: the references, the tickets of the jobs and the port table's upkeep.
#include "QvSerialPort/QvSerialRun.h"

#include <new>

#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"

namespace {

// The live runs and the tickets in them; used before, between and after the serial
// system's starts, so the lock is never initialised or deleted.
iQCriticalSection gRunListLock = QV_PROCESS_CRITICAL_SECTION(501);
constexpr int kTagList = 501;
QvSerialRun* gLiveRuns = nullptr;
uintptr_t gLastTicket = 0;

}  // namespace

QvSerialRun::QvSerialRun(int slots)
    : references(1),
      retired(0),
      slotCount(slots < 1 ? 1 : (slots > kQVSerialTableSlots ? kQVSerialTableSlots : slots)),
      table{},
      portCount(0),
      idleProbe(new (std::nothrow) iQSerialPort()),
      tableGeneration(0),
      checkPort(0),
      receivePort(0),
      checkerFinished(1),
      receiverFinished(1),
      checkerRunning(0),
      receiverRunning(0),
      tickets{0, 0},
      next(nullptr) {
  QVInitializeCriticalSection(&portsLock, kQVPortsLockId);
}

QvSerialRun::~QvSerialRun() {
  delete idleProbe;
  for (iQSerialPort*& port : table) {
    delete port;
    port = nullptr;
  }
  QVDeleteCriticalSection(&portsLock);
}

QvSerialRun* QvSerialRun::Make(int slots) {
  QvSerialRun* run = new (std::nothrow) QvSerialRun(slots);
  if (run == nullptr) return nullptr;
  QVLockGuard lock(&gRunListLock, kTagList);
  run->next = gLiveRuns;
  gLiveRuns = run;
  return run;
}

int QvSerialRun::Drop(QvSerialRun* run) {
  if (run == nullptr || run->references.fetch_sub(1, std::memory_order_acq_rel) != 1) return 0;
  {
    QVLockGuard lock(&gRunListLock, kTagList);
    for (QvSerialRun** link = &gLiveRuns; *link != nullptr; link = &(*link)->next) {
      if (*link == run) {
        *link = run->next;
        break;
      }
    }
  }
  delete run;
  return 1;
}

int QvSerialRun::LiveCount() {
  QVLockGuard lock(&gRunListLock, kTagList);
  int count = 0;
  for (QvSerialRun* run = gLiveRuns; run != nullptr; run = run->next) ++count;
  return count;
}

int QvSerialRun::Queue(iQSyThreadPool* pool, QvSerialJob which, QVThreadJob job) {
  if (pool == nullptr) return 0;
  references.fetch_add(1, std::memory_order_relaxed);
  uintptr_t ticket = 0;
  {
    QVLockGuard lock(&gRunListLock, kTagList);
    if (++gLastTicket == 0) ++gLastTicket;
    ticket = gLastTicket;
    tickets[which] = ticket;
  }
  // No free worker only delays the start: the job stays queued.
  const int queued = pool->Run(job, reinterpret_cast<void*>(ticket), 1);
  if (queued == 0) {
    {
      QVLockGuard lock(&gRunListLock, kTagList);
      tickets[which] = 0;
    }
    Drop(this);  // the system's reference remains
  }
  return queued;
}

QvSerialRun* QvSerialRun::Claim(void* ticket) {
  const uintptr_t wanted = reinterpret_cast<uintptr_t>(ticket);
  if (wanted == 0) return nullptr;
  QVLockGuard lock(&gRunListLock, kTagList);
  for (QvSerialRun* run = gLiveRuns; run != nullptr; run = run->next) {
    for (uintptr_t& held : run->tickets) {
      if (held != wanted) continue;
      held = 0;
      return run;
    }
  }
  return nullptr;
}

int QvSerialRun::ReclaimUnstarted() {
  bool unstarted[2] = {false, false};
  {
    QVLockGuard lock(&gRunListLock, kTagList);
    for (int which = 0; which < 2; ++which) {
      unstarted[which] = tickets[which] != 0;
      tickets[which] = 0;
    }
  }
  // A job that never started never sets its flags.
  ended.Notify([this, &unstarted] {
    if (unstarted[kQVSerialCheckerJob]) {
      checkPort.store(0);
      checkerRunning.store(0);
      checkerFinished.store(1);
    }
    if (unstarted[kQVSerialReceiverJob]) {
      receivePort.store(0);
      receiverRunning.store(0);
      receiverFinished.store(1);
    }
  });
  const int count = (unstarted[0] ? 1 : 0) + (unstarted[1] ? 1 : 0);
  for (int i = 0; i < count; ++i) Drop(this);  // the system's reference remains
  return count;
}

void QvSerialRun::TableChanged() {
  ++tableGeneration;
  receiverWait.Wake();
}

void QvSerialRun::DeleteTablePorts(int pauseMs) {
  for (int slot = 0; slot < slotCount; ++slot) {
    if (table[slot] == nullptr) continue;
    delete table[slot];
    table[slot] = nullptr;
    TableChanged();
    QVSerialSleepMs(pauseMs);
  }
}
