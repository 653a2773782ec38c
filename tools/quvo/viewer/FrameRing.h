// The live frames on their way from the host thread to the viewer's dispatching thread: a
// ring of preallocated slots with one writer (the host) and one reader (the dispatcher).
//
// The writer never waits and makes no system call: Put copies the frame into the next slot
// under that slot's sequence number (a seqlock) and then counts it written. The reader looks
// when it likes; a frame the writer has overwritten since (the reader was more than a ring
// behind) reads as lost, never as a mix of two frames.
#ifndef QUVO_TOOLS_QUVO_VIEWER_FRAMERING_H
#define QUVO_TOOLS_QUVO_VIEWER_FRAMERING_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <vector>

namespace quvo::tool {

// What travels with a frame's values: the host frame's number (from 0) and the host frames
// until then without new device data.
struct FrameStamp {
  uint32_t index = 0;
  uint32_t emptyFrames = 0;
  bool operator==(const FrameStamp& o) const { return index == o.index && emptyFrames == o.emptyFrames; }
};

class FrameRing {
 public:
  // slots frames of at most floats values each; allocated here, once.
  FrameRing(size_t slots, size_t floats);

  // Writer only. False (nothing written) when count is above the slot's size.
  bool Put(FrameStamp stamp, const float* values, size_t count);
  // Frames written so far; frame n went into slot n % slots.
  uint64_t Written() const { return written_.load(std::memory_order_acquire); }
  size_t Slots() const { return slots_; }

  // Reader only: frame n's stamp and values (*values keeps its capacity). False when frame n
  // is not (or no longer) in its slot.
  bool Read(uint64_t n, FrameStamp* stamp, std::vector<float>* values) const;

 private:
  struct Slot {
    std::atomic<uint64_t> sequence{0};  // 2n + 1 while frame n is written, 2n + 2 once it is
    std::atomic<uint32_t> index{0};
    std::atomic<uint32_t> emptyFrames{0};
    std::atomic<uint32_t> count{0};
    std::unique_ptr<std::atomic<float>[]> values;
  };
  const size_t slots_;
  const size_t floats_;
  std::unique_ptr<Slot[]> ring_;
  std::atomic<uint64_t> written_{0};
};

}  // namespace quvo::tool

#endif
