// QvSerialRun: one start of the serial system -- what QVInitializeSerialPortChecker makes
// and the checker and receiver threads share: the port table and its lock, the idle probe
// object, the waits the threads sleep on, the signal they end through and the flags that
// start and stop them.
//
// Lifetime. The serial system holds one reference to its run from its initialisation to
// its release, and each checker or receiver job holds one from the QVBegin... call that
// queued it until the job has reported and left. Whoever drops the last reference frees the
// run with everything in it, the ports of its table included. A release that gives up
// waiting for a stuck thread therefore frees nothing that thread can reach: it retires the
// run and drops its own reference, the next initialisation makes a new run beside it, and
// the stuck thread frees its run when it finally leaves; until then the run keeps its
// ports, and so their devices, open. A thread uses only the run it was started for, never
// the current one; a retired run's check reports to nobody.
//
// Tickets. A job is queued with a ticket, not with its run. A job that the release finds
// unstarted once the pool has gone was either dropped by the pool's shutdown (it never
// runs) or taken by a worker just before (it still runs); the release cannot tell which, so
// it takes the job's reference back, and a job that starts after that finds its ticket void
// and returns without touching anything. Tickets are looked up in the process-wide list of
// live runs under a lock that lives as long as the process.
//
// Memory. A run and everything in it come from the system allocator (new, QvMalloc), none
// of it from the memory system's heap, so freeing it on any thread after the library
// stopped is sound.
#ifndef QUVO_QVSERIALPORT_QVSERIALRUN_H
#define QUVO_QVSERIALPORT_QVSERIALRUN_H

#include <stdint.h>

#include <atomic>

#include "QvSerialPort/platform/iQSerialWait.h"
#include "runtime/QvLock.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadSignal.h"

class iQSerialPort;

static const int kQVSerialTableSlots = 2;  // most slots of a port table
static const int kQVPortsLockId = 500;     // identifier and holder tag of the ports lock

// The two jobs of a run.
enum QvSerialJob { kQVSerialCheckerJob = 0, kQVSerialReceiverJob = 1 };

struct QvSerialRun {
  explicit QvSerialRun(int slots);  // slots kept to 1 .. kQVSerialTableSlots
  ~QvSerialRun();  // deletes the idle probe object and the table's ports
  QvSerialRun(const QvSerialRun&) = delete;
  QvSerialRun& operator=(const QvSerialRun&) = delete;

  // A new run, with the system's reference and in the list of live runs; null when it
  // could not be made.
  static QvSerialRun* Make(int slots);
  // Lets go of one reference; 1 when it was the last and the run was freed.
  static int Drop(QvSerialRun* run);
  // Runs not yet freed: the initialised system's and those that stuck threads still hold.
  static int LiveCount();

  // Host thread: queues job on pool with a new ticket carrying a new reference. The pool's
  // result (0: refused, and the reference is dropped again).
  int Queue(iQSyThreadPool* pool, QvSerialJob which, QVThreadJob job);
  // At a job's start: the run its ticket was for, whose reference is now the job's; null
  // when the ticket is void (the release took the reference back).
  static QvSerialRun* Claim(void* ticket);
  // Host thread, once the pool has been deleted: takes back the references of the jobs
  // that have not started; returns how many.
  int ReclaimUnstarted();

  // Under portsLock: counts a change of the table and wakes the receiver, whose wait may
  // hold a handle of a deleted port and must start over.
  void TableChanged();
  // Under portsLock: deletes every port of the table, pausing pauseMs after each.
  void DeleteTablePorts(int pauseMs);

  std::atomic<int> references;
  std::atomic<int> retired;  // 1 once the serial system was released

  int slotCount;
  iQSerialPort* table[kQVSerialTableSlots];  // the port table (ports lock)
  std::atomic<int> portCount;                // ports found by the last check
  iQSerialPort* idleProbe;                   // the idle probe object (ports lock)
  unsigned tableGeneration;                  // counts table changes (ports lock)
  iQCriticalSection portsLock;               // taken before any port's own lock

  iQSerialWait checkerWait;   // woken by the checker's stop
  iQSerialWait receiverWait;  // woken by the receiver's stop and by table changes
  QVThreadSignal ended;       // the threads set their finish flags through it

  std::atomic<int> checkPort;         // the checker runs while 1
  std::atomic<int> receivePort;       // the receiver runs while 1
  std::atomic<int> checkerFinished;   // 1 once the checker has left
  std::atomic<int> receiverFinished;  // 1 once the receiver has left
  std::atomic<int> checkerRunning;    // from QVBeginSerialPortChecker until the thread left
  std::atomic<int> receiverRunning;   // from QVBeginSerialPortReceiver until the thread left

  uintptr_t tickets[2];  // each job's ticket not yet claimed, 0: none (list lock)
  QvSerialRun* next;     // the list of live runs (list lock)
};

#endif
