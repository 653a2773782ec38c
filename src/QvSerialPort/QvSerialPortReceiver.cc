// The receiver thread: it moves the bytes that arrive on the ports of the table into the
// ports' receive buffers.
//
// One thread serves every slot of the table with one wait over all their device handles;
// it wakes when bytes (or a hang-up) arrive, when the table changes and when it is asked to
// stop, and never sleeps between reads. Reading happens under the ports lock, the wait
// without it: the handles of a wait may belong to ports that are deleted meanwhile, so a
// wait whose table has changed reads nothing and starts over with the new table. The
// thread uses only the run it was started for (QvSerialRun.h).
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialRun.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvLog.h"

extern iQSyThreadPool* qvSerialPortThreadPool;
extern QvSerialRun* qvSerialRun;

namespace {

constexpr unsigned kReadChunk = 511;  // bytes per read
constexpr int kReadsPerWake = 16;     // a port with more waiting is read on after the next wait

// The ports one wait watches: those of the table that are still up.
struct WatchedPorts {
  int count = 0;
  int handles[kQVSerialTableSlots] = {-1, -1};
  int slots[kQVSerialTableSlots] = {0, 0};
  unsigned generation = 0;
};

WatchedPorts CollectPorts(QvSerialRun* run) {
  WatchedPorts watched;
  QVLockGuard lock(&run->portsLock, kQVPortsLockId);
  if (lock.Locked() == 0) return watched;  // nothing watched: the receiver waits for its stop
  watched.generation = run->tableGeneration;
  for (int slot = 0; slot < run->slotCount && watched.count < kQVSerialTableSlots; ++slot) {
    iQSerialPort* port = run->table[slot];
    // A port that went away would end every wait at once: it is left out.
    if (port == nullptr || port->IsDisconnected() != 0 || port->GetWaitHandle() < 0) continue;
    watched.handles[watched.count] = port->GetWaitHandle();
    watched.slots[watched.count] = slot;
    ++watched.count;
  }
  return watched;
}

void ReadReadyPorts(QvSerialRun* run, const WatchedPorts& watched, const unsigned char* ready,
                    unsigned char* chunk) {
  QVLockGuard lock(&run->portsLock, kQVPortsLockId);
  if (lock.Locked() == 0 || watched.generation != run->tableGeneration) return;
  for (int i = 0; i < watched.count; ++i) {
    if (ready[i] == kQVSerialQuiet) continue;
    iQSerialPort* port = run->table[watched.slots[i]];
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

void QvSerialPortMsgThreadCB(void* ticket) {
  QvSerialRun* run = QvSerialRun::Claim(ticket);
  if (run == nullptr) return;  // the release took the job back
  unsigned char chunk[kReadChunk];
  while (run->receivePort.load() == 1) {
    const WatchedPorts watched = CollectPorts(run);
    unsigned char ready[kQVSerialTableSlots] = {0, 0};
    run->receiverWait.Wait(watched.handles, watched.count, kQVSerialWaitForever, ready);
    if (run->receivePort.load() != 1) break;
    ReadReadyPorts(run, watched, ready, chunk);
  }
  // Both under the signal's lock: a waiter woken by the flag finds the thread not running,
  // and a start that follows at once clears the flag after this, not before.
  run->ended.Notify([run] {
    run->receiverRunning.store(0);
    run->receiverFinished.store(1);
  });
  if (QvSerialRun::Drop(run) == 1) QV_LOG("serial port receiver ended after its release: its ports freed");
}

int QVBeginSerialPortReceiver() {
  QvSerialRun* run = qvSerialRun;
  if (run == nullptr || run->receiverRunning.load() != 0 || qvSerialPortThreadPool == nullptr) return 0;
  run->ended.Set(&run->receiverFinished, 0);
  run->receiverRunning.store(1);
  run->receivePort.store(1);
  if (run->Queue(qvSerialPortThreadPool, kQVSerialReceiverJob, &QvSerialPortMsgThreadCB) == 0) {
    QV_LOG("serial pool refused the port receiver");
    run->receivePort.store(0);
    run->ended.Notify([run] {
      run->receiverRunning.store(0);
      run->receiverFinished.store(1);
    });
    return 0;
  }
  return 1;
}

int QVEndSerialPortReceiver() {
  QvSerialRun* run = qvSerialRun;
  if (run == nullptr || run->receiverRunning.load() == 0) return 0;
  run->receivePort.store(0);
  run->receiverWait.Wake();
  return 1;
}

int QVIsFinishReceiverThread() { return qvSerialRun != nullptr ? qvSerialRun->receiverFinished.load() : 1; }
