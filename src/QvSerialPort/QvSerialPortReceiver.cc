// The two receiver threads: they move the bytes waiting on table slots 0 and 1 into the
// ports' receive buffers.
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvThreadPool.h"

extern iQSyThreadPool* qvSerialPortThreadPool;
extern int qvUsedPortSlots;

// Receivers still inside their loops; the finish flag goes up when the last one leaves.
std::atomic<int> qvReceiversRunning{0};

namespace {

constexpr unsigned kReadChunk = 511;  // bytes per read

// Reads under the ports lock as long as bytes come, pausing qvSerialReceivePollMs between
// reads; when none came it waits for the port's next bytes without the lock (the port may
// be deleted meanwhile: only its handle number is used, and the wait is bounded).
void ReceiveSlot(int slot) {
  unsigned char chunk[kReadChunk];
  while (qvReceivePort.load() == 1) {
    int got = 0;
    int waitHandle = -1;
    {
      QVLockGuard lock(&qvPortsCriticalSection, kQVPortsLockId);
      iQSerialPort* port =
          qvCurrentUsedPort != nullptr && slot < qvUsedPortSlots ? qvCurrentUsedPort[slot] : nullptr;
      if (port != nullptr) {
        got = port->Read(chunk, kReadChunk);
        if (got != 0) port->ReceivedHubData(got, chunk);
        // A port that went away reports itself at once on every wait: pause instead.
        if (got == 0 && port->IsDisconnected() == 0) waitHandle = port->GetWaitHandle();
      }
    }
    if (waitHandle >= 0) {
      iQSerialDevice::WaitReadable(waitHandle, qvSerialReceiveWaitMs);
    } else {
      QVSerialSleepMs(got > 0 ? qvSerialReceivePollMs : qvSerialReceiveWaitMs);
    }
  }
  if (qvReceiversRunning.fetch_sub(1) == 1) qvIsFinishReceivePortThread.store(1);
}

}  // namespace

void QvSerialPortMsgThreadCB(void*) { ReceiveSlot(0); }

void QvSerialPortMsgThreadCB2(void*) { ReceiveSlot(1); }

int QVBeginSerialPortReceiver() {
  if (qvReceiversRunning.load() != 0 || qvSerialPortThreadPool == nullptr) return 0;
  qvIsFinishReceivePortThread.store(0);
  qvReceiversRunning.store(2);
  qvReceivePort.store(1);
  qvSerialPortThreadPool->Run(&QvSerialPortMsgThreadCB, nullptr, 1);
  qvSerialPortThreadPool->Run(&QvSerialPortMsgThreadCB2, nullptr, 1);
  return 1;
}

int QVEndSerialPortReceiver() {
  if (qvReceiversRunning.load() == 0) return 0;
  qvReceivePort.store(0);
  return 1;
}

int QVIsFinishReceiverThread() { return qvIsFinishReceivePortThread.load(); }
