// Helpers shared by the libFuzzer targets: how one fuzz input becomes the chunks a transport
// delivers, and a check that stops the run at a broken invariant.
//
// Inputs of the stream targets start with two control bytes: a selector that each target
// reads in its own way (data format, session step, ...) and a chunk size (0: the whole
// stream in one piece; n: pieces of n and 2n + 1 bytes in turn, so that frames split at
// every offset over a run). Each piece is copied into storage of exactly its size, so that
// a read past the bytes a transport delivered shows under AddressSanitizer.
#ifndef QUVO_FUZZ_QVFUZZCHUNKS_H
#define QUVO_FUZZ_QVFUZZCHUNKS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace quvo::fuzz {

class Chunks {
 public:
  Chunks(const uint8_t* data, size_t size, unsigned chunk) : data_(data), size_(size), chunk_(chunk) {}

  // The next piece (exactly sized) in out; false when the stream is used up.
  bool Next(std::vector<unsigned char>& out) {
    if (at_ >= size_) return false;
    size_t n = size_ - at_;
    if (chunk_ != 0) {
      const size_t want = (count_ % 2 == 0) ? chunk_ : 2 * static_cast<size_t>(chunk_) + 1;
      if (want < n) n = want;
    }
    out = std::vector<unsigned char>(data_ + at_, data_ + at_ + n);  // one allocation, exactly n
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

// Copies [data, data + size) into storage of exactly that size.
inline std::vector<unsigned char> Exact(const unsigned char* data, size_t size) {
  std::vector<unsigned char> out(data, data + size);
  out.shrink_to_fit();
  return out;
}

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
