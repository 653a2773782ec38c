/*
 * Keeps a table of instance pointers in which the position of an instance gives its id, so finding
 * an instance by id is an index and finding an id by instance is a scan. Registering builds the
 * table on first use; unregistering the last instance frees it and zeroes both counters, so the
 * next registration starts afresh. Until then qvNumDevice does not drop, and slots below it may be
 * null.
 */
#include "runtime/QvRegistry.h"

#include "runtime/QvMemory.h"

iQuvoManager** qvQuvoD = nullptr;
int qvNumDevice = 0;
int qvMaxDevice = 0;
iQCriticalSection qvQuvoDeviceTableCS;

// Holder tags of the registry lock.
enum { kTagRegister = 1, kTagUnregister = 2, kTagLookupId = 3, kTagIdOf = 4 };

static const int kInitialSlots = 8;
static const int kGrowSlots = 16;

unsigned QVRegisterQuvoDevice(iQuvoManager* instance) {
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagRegister);
  if (qvMaxDevice == 0) {
    qvQuvoD = static_cast<iQuvoManager**>(QvMalloc(kInitialSlots * sizeof(iQuvoManager*)));
    for (int i = 0; i < kInitialSlots; ++i) qvQuvoD[i] = nullptr;
    qvMaxDevice = kInitialSlots;
    qvNumDevice = 0;
  }
  int slot = -1;
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] == nullptr) {
      slot = i;
      break;
    }
  }
  if (slot < 0) {
    // With 8 slots and 7 in use, 7 + 1 >= 8 grows the table to 24 before slot 7 is handed out.
    if (qvNumDevice + 1 >= qvMaxDevice) {
      int capacity = qvMaxDevice + kGrowSlots;
      qvQuvoD = static_cast<iQuvoManager**>(QvRealloc(qvQuvoD, capacity * sizeof(iQuvoManager*)));
      for (int i = qvNumDevice; i < capacity; ++i) qvQuvoD[i] = nullptr;
      qvMaxDevice = capacity;
    }
    slot = qvNumDevice++;
  }
  qvQuvoD[slot] = instance;
  return kQVInstanceIdBase | static_cast<unsigned>(slot);
}

void QVUnregisterQuvoDevice(iQuvoManager* instance) {
  unsigned id = QVGetQuvoDeviceID(instance);
  // A null or unregistered instance has id 0, so unregistering twice in a row ends here.
  if (id == 0) return;
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagUnregister);
  if (qvQuvoD == nullptr) return;
  qvQuvoD[id & 0xFFFFFF] = nullptr;
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] != nullptr) return;
  }
  QvFree(qvQuvoD);
  qvQuvoD = nullptr;
  qvNumDevice = 0;
  qvMaxDevice = 0;
}

iQuvoManager* QVGetQuvoDevice(unsigned id) {
  if (id < kQVInstanceIdBase || id > kQVInstanceIdLast) return nullptr;
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagLookupId);
  int slot = static_cast<int>(id & 0xFFFFFF);
  // A freed slot below qvNumDevice passes this test; the table itself then yields null.
  if (qvQuvoD == nullptr || slot >= qvNumDevice) return nullptr;
  return qvQuvoD[slot];
}

unsigned QVGetQuvoDeviceID(iQuvoManager* instance) {
  QVLockGuard lock(&qvQuvoDeviceTableCS, kTagIdOf);
  if (qvQuvoD == nullptr || instance == nullptr) return 0;
  for (int i = 0; i < qvNumDevice; ++i) {
    if (qvQuvoD[i] == instance) return kQVInstanceIdBase | static_cast<unsigned>(i);
  }
  return 0;
}

