// Helpers shared by the libFuzzer targets: how one fuzz input becomes the chunks a transport
// delivers, and a check that stops the run at a broken invariant.
//
// Inputs of the stream targets start with two control bytes: a selector that each target
// reads in its own way (data format, session step, ...) and a chunk size (0: the whole
// stream in one piece; n: pieces of n and 2n + 1 bytes in turn, so that frames split at
// every offset over a run). Each piece is handed over in storage of exactly its size, so
// that a read past the bytes a transport delivered (or before them) shows under
// AddressSanitizer.
#ifndef QUVO_FUZZ_QVFUZZCHUNKS_H
#define QUVO_FUZZ_QVFUZZCHUNKS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define QUVO_FUZZ_POISON(address, size) __asan_poison_memory_region((address), (size))
#define QUVO_FUZZ_UNPOISON(address, size) __asan_unpoison_memory_region((address), (size))
#endif
#endif
#ifndef QUVO_FUZZ_POISON
#define QUVO_FUZZ_POISON(address, size) ((void)(address), (void)(size))
#define QUVO_FUZZ_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

namespace quvo::fuzz {

// Storage that holds one copy at a time, of exactly the copy's size: every byte before and
// after it is poisoned, as a heap block of that size would be surrounded by red zones. It
// is allocated once and reused, so a target pays no allocation per piece (the allocator
// with its stack capture per block was most of a small piece's cost). A copy stays valid
// until the next Hold on the same storage.
class ExactStorage {
 public:
  ExactStorage() = default;
  ExactStorage(const ExactStorage&) = delete;
  ExactStorage& operator=(const ExactStorage&) = delete;
  ~ExactStorage() {
    if (block_ != nullptr) QUVO_FUZZ_UNPOISON(block_, capacity_);
    free(block_);
  }

  // Makes size bytes addressable (their content undefined) and returns where they lie.
  unsigned char* Reserve(size_t size) {
    if (block_ == nullptr || kGuard + size + kGuard > capacity_) Grow(size);
    unsigned char* at = block_ + kGuard;
    QUVO_FUZZ_POISON(at, held_);
    // The copy starts on a shadow granule, so exactly its bytes become addressable.
    QUVO_FUZZ_UNPOISON(at, size);
    held_ = size;
    return at;
  }

  // Copies [data, data + size) in and returns where it now lies.
  unsigned char* Hold(const void* data, size_t size) {
    unsigned char* at = Reserve(size);
    if (size > 0) memcpy(at, data, size);
    return at;
  }

 private:
  static const size_t kGuard = 64;  // poisoned bytes on each side, a multiple of the granule

  void Grow(size_t size) {
    if (block_ != nullptr) QUVO_FUZZ_UNPOISON(block_, capacity_);
    free(block_);
    const size_t inner = ((size < 4096 ? 4096 : size) + kGuard - 1) / kGuard * kGuard;
    capacity_ = kGuard + inner + kGuard;
    block_ = static_cast<unsigned char*>(aligned_alloc(kGuard, capacity_));
    if (block_ == nullptr) abort();
    QUVO_FUZZ_POISON(block_, capacity_);
    held_ = 0;
  }

  unsigned char* block_ = nullptr;
  size_t capacity_ = 0;
  size_t held_ = 0;  // bytes of the copy now held
};

// One storage per use in a target (a function-local static each): the pieces of a stream,
// the copy of a record, ...
class Chunks {
 public:
  Chunks(const uint8_t* data, size_t size, unsigned chunk) : data_(data), size_(size), chunk_(chunk) {}

  // The next piece in storage of exactly its size (valid until the next call); false when
  // the stream is used up.
  bool Next(ExactStorage& storage, unsigned char** piece, size_t* length) {
    if (at_ >= size_) return false;
    size_t n = size_ - at_;
    if (chunk_ != 0) {
      const size_t want = (count_ % 2 == 0) ? chunk_ : 2 * static_cast<size_t>(chunk_) + 1;
      if (want < n) n = want;
    }
    *piece = storage.Hold(data_ + at_, n);
    *length = n;
    at_ += n;
    ++count_;
    return true;
  }
  size_t Count() const { return count_; }

 private:
  const uint8_t* data_;
  size_t size_;
  unsigned chunk_;
  size_t at_ = 0;
  size_t count_ = 0;
};

}  // namespace quvo::fuzz

// A broken invariant is a finding: libFuzzer keeps the input that caused it.
#define QUVO_FUZZ_CHECK(condition)                                               \
  do {                                                                           \
    if (!(condition)) {                                                          \
      fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
      abort();                                                                   \
    }                                                                            \
  } while (0)

#endif
