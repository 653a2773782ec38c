// iQSerialPort: construction, the receive path and the firmware text.
#include "QvSerialPort/iQSerialPort.h"

#include <string.h>

#include "runtime/QvMemory.h"

// Carries received bytes from the receiver thread to the host thread through two buffers.
// ReceivedHubData appends to receiveBuffer under portLock, and MoveReceivedBytes later shifts
// everything to workBuffer under the same lock, so framing can run without holding it.
// bytesWaiting links the two sides: it is raised after an append and lowered when the bytes are
// taken. The constructor allocates each buffer at the size its capacity field records, which the
// later growth checks rely on.
iQSerialPort::iQSerialPort()
    : portType(0),
      channelId(0),
      disconnected(0),
      sensorReady(0),
      owner(nullptr),
      firmwareText{},
      receiveBuffer(static_cast<unsigned char*>(QvMalloc(kQVHubReceiveGrowBytes))),
      receiveLength(0),
      bytesWaiting(0),
      receiveCapacity(kQVHubReceiveGrowBytes),
      workBuffer(static_cast<unsigned char*>(QvMalloc(kQVHubWorkSpareBytes))),
      workLength(0),
      workCapacity(kQVHubWorkSpareBytes),
      skipCount(0),
      parsedFrames(0),
      dataFrames(0),
      framingStep(0),
      framingDataLength(0),
      lastDataLength(0),
      lastData{},
      messages{},
      messageCount(0) {
  QVInitializeCriticalSection(&portLock, kQVHubPortLockId);
}

// No other thread may still be using the port here, because the buffers and then the lock itself
// go away.
iQSerialPort::~iQSerialPort() {
  Close();
  QvFree(receiveBuffer);
  QvFree(workBuffer);
  QVDeleteCriticalSection(&portLock);
}

// A null or empty reply leaves the earlier text in place.
void iQSerialPort::SetFirmwareVer(const char* reply, int length) {
  if (reply == nullptr || length <= 0) return;
  QVBuildHubFirmwareText(reinterpret_cast<const unsigned char*>(reply), length, firmwareText,
                         sizeof(firmwareText));
}

void iQSerialPort::ReceivedHubData(int length, const unsigned char* data) {
  if (length == 0) return;
  if (length < 0) {
    disconnected.store(1, std::memory_order_release);
    return;
  }
  if (data == nullptr) return;
  QVLockGuard lock(&portLock, kQVHubPortLockId);
  if (lock.Locked() == 0) return;  // dropped rather than appended unguarded
  // With 8000 bytes held and 500 arriving, 8500 exceeds 8192 and the capacity becomes 16384. The
  // loop covers a chunk larger than one growth step.
  if (receiveLength + length > receiveCapacity) {
    int capacity = receiveCapacity;
    while (receiveLength + length > capacity) capacity += kQVHubReceiveGrowBytes;
    receiveBuffer = static_cast<unsigned char*>(QvRealloc(receiveBuffer, static_cast<unsigned>(capacity)));
    receiveCapacity = capacity;
  }
  memcpy(receiveBuffer + receiveLength, data, static_cast<size_t>(length));
  receiveLength += length;
  bytesWaiting.store(1, std::memory_order_release);
}

void iQSerialPort::MoveReceivedBytes() {
  if (bytesWaiting.load(std::memory_order_acquire) == 0) return;
  QVLockGuard lock(&portLock, kQVHubPortLockId);
  // bytesWaiting is still 1 on this path, so the next call tries again.
  if (lock.Locked() == 0) return;
  // Cleared under the lock that also covers setting it: an append either came earlier and is moved
  // now, or comes later and raises the flag again.
  bytesWaiting.store(0, std::memory_order_relaxed);
  if (receiveLength == 0) return;
  const int needed = workLength + receiveLength;
  // workBuffer may still hold the start of an unfinished frame, so new bytes go behind it. With 30
  // left over and 8192 received, 8222 are needed and the capacity becomes 10270.
  if (needed > workCapacity) {
    workCapacity = needed + kQVHubWorkSpareBytes;
    workBuffer = static_cast<unsigned char*>(QvRealloc(workBuffer, static_cast<unsigned>(workCapacity)));
  }
  memcpy(workBuffer + workLength, receiveBuffer, static_cast<size_t>(receiveLength));
  workLength = needed;
  receiveLength = 0;
}

int iQSerialPort::Open(const char* name, unsigned baud, int) { return device.Open(name, baud); }

int iQSerialPort::Read(unsigned char* buffer, unsigned size) { return device.Read(buffer, size); }

int iQSerialPort::Write(const unsigned char* bytes, unsigned length) {
  return device.Write(bytes, length);
}

int iQSerialPort::Close() {
  device.Close();
  return 1;
}
