/*
 * Keeps instances in a growing table whose slot number, joined to a fixed high part, forms the id
 * given out. Registering, unregistering and searching by pointer run under one lock, and changes
 * go to both the table and the index. The look-up by id reads the index alone. The table is freed
 * when its last entry goes, while the index storage stays until QVReleaseRegistry.
 */
#include "runtime/QvRegistry.h"

#include "runtime/QvInstanceIndex.h"
#include "runtime/QvMemory.h"

iQuvoManager** qvQuvoD = nullptr;
int qvNumDevice = 0;
int qvMaxDevice = 0;
iQCriticalSection qvQuvoDeviceTableCS;

// Holder tags of the registry lock.
enum { kTagRegister = 1, kTagUnregister = 2, kTagIdOf = 4 };

static const int kInitialSlots = 8;
static const int kGrowSlots = 16;

unsigned QVRegisterQuvoDevice(iQuvoManager* instance) {
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagRegister);
  if (lock.Locked() == 0) return 0;
  // The slot this takes: the lowest free one, else the next one; its index storage first,
  // so that nothing changes when that cannot be made.
  int slot = qvNumDevice;
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] == nullptr) {
      slot = i;
      break;
    }
  }
  if (QVReserveInstanceSlot(slot) == 0) return 0;
  if (qvMaxDevice == 0) {
    qvQuvoD = static_cast<iQuvoManager**>(QvMalloc(kInitialSlots * sizeof(iQuvoManager*)));
    for (int i = 0; i < kInitialSlots; ++i) qvQuvoD[i] = nullptr;
    qvMaxDevice = kInitialSlots;
    qvNumDevice = 0;
  }
  if (slot == qvNumDevice) {
    // With capacity 8 and slots 0-6 taken, the eighth instance already grows the table (7 + 1 >=
    // 8), to 24 slots.
    if (qvNumDevice + 1 >= qvMaxDevice) {
      int capacity = qvMaxDevice + kGrowSlots;
      qvQuvoD = static_cast<iQuvoManager**>(QvRealloc(qvQuvoD, capacity * sizeof(iQuvoManager*)));
      // realloc leaves the added part unset, and the scans take null to mean a free slot.
      for (int i = qvNumDevice; i < capacity; ++i) qvQuvoD[i] = nullptr;
      qvMaxDevice = capacity;
    }
    ++qvNumDevice;
  }
  qvQuvoD[slot] = instance;
  QVPublishInstance(slot, instance);
  return kQVInstanceIdBase | static_cast<unsigned>(slot);
}

int QVUnregisterQuvoDevice(iQuvoManager* instance) {
  if (instance == nullptr) return 0;
  // Found and removed under one hold of the lock, so that no other change comes between.
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagUnregister);
  if (lock.Locked() == 0 || qvQuvoD == nullptr) return 0;
  int slot = 0;
  while (slot < qvNumDevice && qvQuvoD[slot] != instance) ++slot;
  if (slot == qvNumDevice) return 0;
  // qvNumDevice is not lowered here: the other instances keep their slots and ids, and the next
  // registration can fill the gap.
  qvQuvoD[slot] = nullptr;
  QVPublishInstance(slot, nullptr);
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] != nullptr) return 1;
  }
  QvFree(qvQuvoD);
  qvQuvoD = nullptr;
  qvNumDevice = 0;
  qvMaxDevice = 0;
  return 1;
}

iQuvoManager* QVGetQuvoDevice(unsigned id) {
  // The mask below drops the high byte, so without this check 0x21000005 would find the instance
  // in slot 5.
  if (id < kQVInstanceIdBase || id > kQVInstanceIdLast) return nullptr;
  return QVIndexedInstance(static_cast<int>(id & 0xFFFFFF));
}

unsigned QVGetQuvoDeviceID(iQuvoManager* instance) {
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagIdOf);
  if (lock.Locked() == 0 || qvQuvoD == nullptr || instance == nullptr) return 0;
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] == instance) return kQVInstanceIdBase | static_cast<unsigned>(i);
  }
  return 0;
}

void QVReleaseRegistry() { QVReleaseInstanceIndex(); }
