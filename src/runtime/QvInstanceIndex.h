// The instance index: the registry's slots as atomically published pointers, so that an id
// is turned into its instance without taking the registry lock.
//
// Every public call looks its instance up, many times per rendered frame (once per joint
// read), so the look-up is a bounds check and two loads. Its storage never moves while the
// library runs: slots 0-63 live in a fixed block and the slots above in blocks of doubling
// size (64, 128, 256, ...) that are made when the registry first needs them and released
// only with the library. A reader on any thread therefore never sees freed index memory,
// whatever another thread registers or unregisters meanwhile.
//
// Writers (publish, withdraw, reserve) hold the registry lock; readers hold nothing. An
// instance is published fully made (release) and read with acquire. What keeps a looked-up
// instance alive is the host-thread rule: an instance is driven, and finished, from one
// thread, which therefore never looks up an instance it is finishing at the same time;
// finishing withdraws the pointer before the instance is destroyed.
#ifndef QUVO_RUNTIME_QVINSTANCEINDEX_H
#define QUVO_RUNTIME_QVINSTANCEINDEX_H

class iQuvoManager;

// Makes sure the slot has index storage; 0 when it cannot be made. Registry lock held.
int QVReserveInstanceSlot(int slot);
// Sets (null: clears) the slot's pointer; the slot has been reserved. Registry lock held.
void QVPublishInstance(int slot, iQuvoManager* instance);
// The pointer in the slot, null for a slot that holds none or has no storage; no lock.
iQuvoManager* QVIndexedInstance(int slot);
// Frees the blocks above the fixed one; every slot is clear and no thread reads the index.
void QVReleaseInstanceIndex();

#endif
