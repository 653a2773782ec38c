// The host's live frames, handed to the dispatching thread without a lock.
#include "FrameRing.h"

namespace quvo::tool {

FrameRing::FrameRing(size_t slots, size_t floats) : slots_(slots), floats_(floats), ring_(new Slot[slots]) {
  for (size_t s = 0; s < slots_; ++s) ring_[s].values.reset(new std::atomic<float>[floats_]());
}

bool FrameRing::Put(FrameStamp stamp, const float* values, size_t count) {
  if (count > floats_) return false;
  const uint64_t n = written_.load(std::memory_order_relaxed);
  Slot& slot = ring_[n % slots_];
  slot.sequence.store(2 * n + 1, std::memory_order_relaxed);
  // Each value a release: a reader that reads one also sees the odd number before it.
  slot.index.store(stamp.index, std::memory_order_release);
  slot.emptyFrames.store(stamp.emptyFrames, std::memory_order_release);
  slot.count.store(static_cast<uint32_t>(count), std::memory_order_release);
  for (size_t k = 0; k < count; ++k) slot.values[k].store(values[k], std::memory_order_release);
  slot.sequence.store(2 * n + 2, std::memory_order_release);
  written_.store(n + 1, std::memory_order_release);
  return true;
}

bool FrameRing::Read(uint64_t n, FrameStamp* stamp, std::vector<float>* values) const {
  const Slot& slot = ring_[n % slots_];
  const uint64_t sequence = slot.sequence.load(std::memory_order_acquire);
  if (sequence != 2 * n + 2) return false;
  // Each value an acquire: the second look at the number comes after them all.
  stamp->index = slot.index.load(std::memory_order_acquire);
  stamp->emptyFrames = slot.emptyFrames.load(std::memory_order_acquire);
  const size_t count = slot.count.load(std::memory_order_acquire);
  if (count > floats_) return false;
  values->resize(count);
  for (size_t k = 0; k < count; ++k) (*values)[k] = slot.values[k].load(std::memory_order_acquire);
  return slot.sequence.load(std::memory_order_relaxed) == sequence;
}

}  // namespace quvo::tool
