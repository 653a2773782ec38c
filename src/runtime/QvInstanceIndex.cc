#include "runtime/QvInstanceIndex.h"

#include <atomic>
#include <new>

namespace {

using Slot = std::atomic<iQuvoManager*>;

constexpr int kFixedSlots = 64;           // block 0
constexpr int kFixedBits = 6;             // kFixedSlots == 1 << kFixedBits
constexpr int kLastSlot = 0xFFFFFF;       // the slot bits of an instance id
constexpr int kBlocks = 24 - kFixedBits + 1;  // block k >= 1 holds slots [2^(k+5), 2^(k+6))

Slot fixedSlots[kFixedSlots];
std::atomic<Slot*> blocks[kBlocks];

// The block of a slot at or above kFixedSlots, and the slot's place in it.
int BlockOf(int slot) { return (31 - __builtin_clz(static_cast<unsigned>(slot))) - kFixedBits + 1; }
int BlockStart(int block) { return 1 << (block + kFixedBits - 1); }
int BlockSize(int block) { return BlockStart(block); }

// The slot's storage, or null while its block has not been made.
Slot* SlotAt(int slot) {
  if (slot < kFixedSlots) return &fixedSlots[slot];
  const int block = BlockOf(slot);
  Slot* storage = blocks[block].load(std::memory_order_acquire);
  return storage != nullptr ? storage + (slot - BlockStart(block)) : nullptr;
}

}  // namespace

int QVReserveInstanceSlot(int slot) {
  if (slot < 0 || slot > kLastSlot) return 0;
  if (slot < kFixedSlots) return 1;
  const int block = BlockOf(slot);
  if (blocks[block].load(std::memory_order_relaxed) != nullptr) return 1;
  const int size = BlockSize(block);
  Slot* storage = new (std::nothrow) Slot[size];
  if (storage == nullptr) return 0;
  for (int i = 0; i < size; ++i) storage[i].store(nullptr, std::memory_order_relaxed);
  blocks[block].store(storage, std::memory_order_release);
  return 1;
}

void QVPublishInstance(int slot, iQuvoManager* instance) {
  if (slot < 0 || slot > kLastSlot) return;
  if (Slot* s = SlotAt(slot)) s->store(instance, std::memory_order_release);
}

iQuvoManager* QVIndexedInstance(int slot) {
  if (slot < 0 || slot > kLastSlot) return nullptr;
  const Slot* s = SlotAt(slot);
  return s != nullptr ? s->load(std::memory_order_acquire) : nullptr;
}

void QVReleaseInstanceIndex() {
  for (int block = 1; block < kBlocks; ++block) {
    delete[] blocks[block].exchange(nullptr, std::memory_order_acq_rel);
  }
}
