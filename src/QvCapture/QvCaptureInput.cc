#include "QvCapture/QvCaptureInput.h"

#include <string.h>

#include "runtime/QvMemory.h"

QVCaptureInput::~QVCaptureInput() {
  for (int i = 0; i < chunkCount_; ++i) QvFreeLarge(chunks_[i]);
  QvFree(chunks_);
}

void QVCaptureInput::Open(FILE* file, int64_t fileBytes) {
  file_ = file;
  unread_ = fileBytes;
  begin_ = end_ = 0;
  atEnd_ = false;
  outOfMemory_ = false;
}

bool QVCaptureInput::NewChunk(size_t n) {
  // As much as the rest of the file when its size is known; otherwise growing chunks (also
  // for a file that turns out longer than its size said).
  if (unread_ == 0) unread_ = -1;
  size_t size = nextChunk_;
  if (unread_ > 0) {
    size = static_cast<uint64_t>(unread_) < kQVCaptureChunkBytes ? static_cast<size_t>(unread_) : kQVCaptureChunkBytes;
  }
  const size_t tail = end_ - begin_;
  if (size < n) size = n;  // the tail and the request's missing bytes
  size += tail;
  if (chunkCount_ == chunkCapacity_) {
    const int capacity = chunkCapacity_ > 0 ? chunkCapacity_ * 2 : 4;
    uint8_t** table = static_cast<uint8_t**>(QvRealloc(chunks_, static_cast<unsigned>(capacity * sizeof(uint8_t*))));
    if (table == nullptr) return false;
    chunks_ = table;
    chunkCapacity_ = capacity;
  }
  uint8_t* chunk = static_cast<uint8_t*>(QvMallocLarge(size));
  if (chunk == nullptr) return false;
  // Bytes handed out stay where they are: the unread tail is copied, not moved.
  if (tail > 0) memcpy(chunk, chunk_ + begin_, tail);
  chunks_[chunkCount_++] = chunk;
  chunk_ = chunk;
  capacity_ = size;
  begin_ = 0;
  end_ = tail;
  if (unread_ < 0 && nextChunk_ < kQVCaptureChunkBytes) nextChunk_ *= 2;
  return true;
}

bool QVCaptureInput::Fill(size_t n) {
  if (end_ - begin_ >= n) return true;
  if (n > kQVCaptureMaxRequest || file_ == nullptr) return false;
  while (end_ - begin_ < n && !atEnd_) {
    if (capacity_ - begin_ < n) {
      if (!NewChunk(n)) {
        outOfMemory_ = true;
        return false;
      }
    }
    const size_t got = fread(chunk_ + end_, 1, capacity_ - end_, file_);
    if (got == 0) atEnd_ = true;
    end_ += got;
    if (unread_ >= 0) unread_ = static_cast<uint64_t>(unread_) > got ? unread_ - static_cast<int64_t>(got) : 0;
  }
  return end_ - begin_ >= n;
}

const uint8_t* QVCaptureInput::Peek(size_t n) { return Fill(n) ? chunk_ + begin_ : nullptr; }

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
