// The instance registry: turns the 32-bit ids handed to hosts into capture instances.
//
// Id = 0x20000000 | slot. The table starts with 8 slots, grows by 16 and always keeps one
// spare slot; freed slots are reused lowest first. Register, unregister and the id of an
// instance work under the registry lock (identifier 101; it exists while the library is
// started): when it cannot be taken they change nothing and give their "nothing" result
// (0). The lookup by id takes no lock: it reads the instance index
// (runtime/QvInstanceIndex.h), which register and unregister keep equal to the table. The
// registry holds instances as opaque pointers; what an instance is (its channel, its
// connection) is the engine's business (engine/QvInstanceLookup.h).
//
// Holder tags of the registry lock, one per site: 1 register, 2 unregister, 4 id of an
// instance (this file); 5 the library context's empty test at finish; 6 lookup by channel;
// 7 and 8 the session's connect and disconnect scans.
#ifndef QUVO_RUNTIME_QVREGISTRY_H
#define QUVO_RUNTIME_QVREGISTRY_H

#include "runtime/QvLock.h"

class iQuvoManager;

static const unsigned kQVInstanceIdBase = 0x20000000u;
static const unsigned kQVInstanceIdLast = 0x20FFFFFFu;

extern iQuvoManager** qvQuvoD;  // the table; null when none exists
extern int qvNumDevice;         // slots in use (high-water mark)
extern int qvMaxDevice;         // capacity in slots
extern iQCriticalSection qvQuvoDeviceTableCS;

// The new instance's id, or 0 (nothing registered) when the index cannot take its slot or
// the lock cannot be taken.
unsigned QVRegisterQuvoDevice(iQuvoManager* instance);
// 1 when the instance was registered and is removed; 0 when it is not registered (or the
// lock cannot be taken: it stays registered, so the caller must not destroy it).
int QVUnregisterQuvoDevice(iQuvoManager* instance);
// The instance of the id, or null; any thread, without a lock (see the index for why the
// instance stays alive). An id being finished gives null from the moment it is unregistered,
// which is before the instance is destroyed.
iQuvoManager* QVGetQuvoDevice(unsigned id);
unsigned QVGetQuvoDeviceID(iQuvoManager* instance);
// Frees the index storage the registry made; at library stop, with the registry empty.
void QVReleaseRegistry();

#endif
