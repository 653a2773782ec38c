// iQSyHeapBins: released scratch blocks of a heap, kept by size class so that the next
// request of that class takes one back without a search, a split or a merge.
//
// The solver takes and gives back buffers of the same few sizes frame after frame; the
// heap's boundary tags would split them off a free block and merge them back each time. A
// bin is a short stack of blocks whose payload sizes fall into one class: 16-byte steps up
// to 128 bytes, then four classes per power of two up to kMaxPayload. A kept block stays
// marked used in its header and footer, so the heap never merges it; the heap hands every
// kept block back to its free lists (Drain) before any of its own operations looks at them.
//
// No lock: the bins belong to their heap and are used under the same exclusive access.
#ifndef QUVO_RUNTIME_QVHEAPBINS_H
#define QUVO_RUNTIME_QVHEAPBINS_H

#include <stdint.h>

class iQSyHeapBins {
 public:
  static constexpr uint32_t kMaxPayload = 65536;  // bytes; larger blocks are never kept
  static constexpr int kBins = 45;                 // classes up to kMaxPayload
  static constexpr uint32_t kPerBin = 7;           // blocks kept per class

  // Class of a payload size in bytes (at most kMaxPayload): sizes up to 128 in steps of 16
  // (classes 0-8, class 0 holding size 0 only), then (128, 160], (160, 192], ... four per
  // power of two.
  static int BinOf(uint32_t payload) {
    if (payload <= 128) return static_cast<int>((payload + 15) >> 4);
    const int k = 31 - __builtin_clz(payload - 1);  // 2^k < payload <= 2^(k+1), k >= 7
    return 9 + 4 * (k - 7) + static_cast<int>(((payload - 1) >> (k - 2)) & 3);
  }

  // Arena offset of a kept block of total size >= need, taken out of bin `bin` (the class
  // of the request's payload) or, failing that, off the top of the next bin, whose blocks
  // are all larger than any request of bin's class; 0 when neither has one.
  uint32_t Take(int bin, uint32_t need) {
    Bin& own = bins_[bin];
    const uint32_t n = own.count;
    if (n != 0) {
      if (own.slots[n - 1].total >= need) {
        own.count = n - 1;
        return own.slots[n - 1].offset;
      }
      for (uint32_t i = n - 1; i-- > 0;) {
        if (own.slots[i].total >= need) {
          const uint32_t offset = own.slots[i].offset;
          own.slots[i] = own.slots[n - 1];
          own.count = n - 1;
          return offset;
        }
      }
    }
    Bin& next = bins_[bin + 1];  // the last class's next bin stays empty
    if (next.count != 0) return next.slots[--next.count].offset;
    return 0;
  }

  // Keeps the block at offset (total size in bytes, payload of class bin); false when its
  // bin is full (then the caller frees it).
  bool Keep(int bin, uint32_t offset, uint32_t total) {
    Bin& own = bins_[bin];
    const uint32_t n = own.count;
    if (n == kPerBin) return false;
    own.slots[n] = {offset, total};
    own.count = n + 1;
    return true;
  }

  bool Empty() const {
    uint32_t any = 0;
    for (const Bin& b : bins_) any |= b.count;
    return any == 0;
  }

  // Calls f(offset, bin) for every kept block (the bins unchanged).
  template <class F>
  void ForEach(F f) const {
    for (int bin = 0; bin < kBins; ++bin) {
      for (uint32_t i = 0; i < bins_[bin].count; ++i) f(bins_[bin].slots[i].offset, bin);
    }
  }

  // Empties the bins, calling f(offset) for every block they kept.
  template <class F>
  void Drain(F f) {
    for (Bin& b : bins_) {
      while (b.count != 0) f(b.slots[--b.count].offset);
    }
  }

 private:
  struct Slot {
    uint32_t offset;  // arena offset of the block's header
    uint32_t total;   // the block's total size, bytes
  };
  // One cache line: the count, then the blocks, the latest kept last.
  struct alignas(64) Bin {
    uint32_t count;
    uint32_t unused;
    Slot slots[kPerBin];
  };

  Bin bins_[kBins + 1] = {};
};

#endif
