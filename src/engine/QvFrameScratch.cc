#include "engine/QvFrameScratch.h"

#include "runtime/QvMemory.h"

namespace {

constexpr size_t kAlignment = 16;

}  // namespace

void QvFrameScratch::Reserve(size_t bytes) {
  QvFree(area_);
  area_ = nullptr;
  capacity_ = used_ = 0;
  // QvMalloc takes an unsigned size, so a larger request leaves no area instead of a truncated
  // one.
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return;
  area_ = static_cast<char*>(QvMalloc(static_cast<unsigned>(bytes)));
  if (area_ != nullptr) capacity_ = bytes;
}

QvFrameScratch::OnStack::OnStack(QvFrameScratch& scratch) : scratch_(scratch), area_(scratch.area_) {
  // The capacity stays the instance's: every buffer comes from where it would have come.
  if (scratch.area_ != nullptr && scratch.used_ == 0 && scratch.capacity_ <= kBytes) scratch.area_ = bytes_;
}

QvFrameScratch::OnStack::~OnStack() { scratch_.area_ = area_; }

QvFrameScratch::Buffer::Buffer(QvFrameScratch& scratch, unsigned bytes)
    : scratch_(scratch), data_(nullptr), mark_(scratch.used_), fromArea_(false) {
  // Offsets are aligned within the area, whose start the system allocator aligns.
  const size_t start = (scratch.used_ + kAlignment - 1) & ~(kAlignment - 1);
  // Checking start first keeps the subtraction from wrapping. From used_ 20, 8 bytes start at 32
  // and leave used_ at 40.
  if (scratch.area_ != nullptr && start <= scratch.capacity_ && bytes <= scratch.capacity_ - start) {
    data_ = scratch.area_ + start;
    scratch.used_ = start + bytes;
    fromArea_ = true;
  } else {
    data_ = static_cast<char*>(QvAllocateBuffer(bytes));
  }
}

QvFrameScratch::Buffer::~Buffer() {
  if (fromArea_) {
    // mark_ was taken before alignment, so the padding is given back too.
    scratch_.used_ = mark_;
  } else {
    QvReleaseBuffer(data_);
  }
}
