#include "QvCapture/QvCaptureInput.h"

#include <string.h>

#include "runtime/QvMemory.h"

QVCaptureInput::~QVCaptureInput() {
  if (buffer_ != nullptr) QvReleaseBuffer(buffer_);
}

bool QVCaptureInput::Open(FILE* file, int64_t fileBytes) {
  if (buffer_ == nullptr) {
    // A small file needs no large buffer.
    capacity_ = kQVCaptureInputBytes;
    if (fileBytes >= 0 && fileBytes < static_cast<int64_t>(capacity_)) {
      capacity_ =
          fileBytes < kQVCaptureInputMinBytes ? kQVCaptureInputMinBytes : static_cast<size_t>(fileBytes);
    }
    buffer_ = static_cast<uint8_t*>(QvAllocateBuffer(static_cast<unsigned>(capacity_)));
  }
  if (buffer_ == nullptr) return false;
  file_ = file;
  begin_ = end_ = 0;
  atEnd_ = false;
  return true;
}

bool QVCaptureInput::Fill(size_t n) {
  if (end_ - begin_ >= n) return true;
  if (n > capacity_ || file_ == nullptr) return false;
  // Keep the unread tail and read behind it.
  if (begin_ > 0) {
    memmove(buffer_, buffer_ + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  while (end_ < n && !atEnd_) {
    const size_t got = fread(buffer_ + end_, 1, capacity_ - end_, file_);
    if (got == 0) atEnd_ = true;
    end_ += got;
  }
  return end_ >= n;
}

const uint8_t* QVCaptureInput::Peek(size_t n) { return Fill(n) ? buffer_ + begin_ : nullptr; }

const uint8_t* QVCaptureInput::Take(size_t n) {
  const uint8_t* p = Peek(n);
  if (p != nullptr) begin_ += n;
  return p;
}

bool QVCaptureInput::Skip(uint64_t n) {
  while (n > 0) {
    if (begin_ == end_ && !Fill(1)) return false;
    const size_t available = end_ - begin_;
    const size_t step = n < available ? static_cast<size_t>(n) : available;
    begin_ += step;
    n -= step;
  }
  return true;
}
