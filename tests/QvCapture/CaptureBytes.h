// Byte-level helpers of the capture-file tests: a little-endian byte builder for hand-made
// files, little-endian reads of written files, and whole-file read and write.
#ifndef QUVO_TESTS_QVCAPTURE_CAPTUREBYTES_H
#define QUVO_TESTS_QVCAPTURE_CAPTUREBYTES_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

namespace quvo::test {

// Builds bytes by shifting, so the result is little-endian on any host. The adders return the
// builder itself and can be chained in file order.
class ByteBuilder {
 public:
  ByteBuilder& I32(int32_t v) { return U(static_cast<uint32_t>(v), 4); }
  ByteBuilder& U64(uint64_t v) { return U(v, 8); }
  ByteBuilder& I16(int16_t v) { return U(static_cast<uint16_t>(v), 2); }
  ByteBuilder& U8(uint8_t v) { return U(v, 1); }
  // Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and is stored as 00
  // 00 80 3F.
  ByteBuilder& F32(float v) {
    uint32_t bits;
    memcpy(&bits, &v, sizeof(bits));
    return U(bits, 4);
  }
  // Takes exactly n bytes, zeros included, and adds no terminator; s must have that many.
  ByteBuilder& Text(const char* s, size_t n) {
    bytes_.insert(bytes_.end(), s, s + n);
    return *this;
  }
  ByteBuilder& Fill(size_t n, uint8_t value) {
    bytes_.insert(bytes_.end(), n, value);
    return *this;
  }
  // more must not be this builder's own bytes(), because insert can't take its range from the
  // vector it grows.
  ByteBuilder& Append(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  size_t size() const { return bytes_.size(); }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  // Writes the n lowest bytes, lowest first, with n at most 8: 0x1234 with n = 2 gives 34 12.
  ByteBuilder& U(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  std::vector<uint8_t> bytes_;
};

// Goes from the highest byte down, so 34 12 becomes 0x12 and then 0x1234. at() throws past the
// end, so a file that is too short fails the test instead of yielding stray memory.
inline uint64_t ReadLE(const std::vector<uint8_t>& b, size_t offset, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b.at(offset + static_cast<size_t>(i));
  return v;
}
inline int32_t ReadI32(const std::vector<uint8_t>& b, size_t offset) {
  return static_cast<int32_t>(static_cast<uint32_t>(ReadLE(b, offset, 4)));
}
inline int16_t ReadI16(const std::vector<uint8_t>& b, size_t offset) {
  return static_cast<int16_t>(static_cast<uint16_t>(ReadLE(b, offset, 2)));
}
inline float ReadF32(const std::vector<uint8_t>& b, size_t offset) {
  const uint32_t bits = static_cast<uint32_t>(ReadLE(b, offset, 4));
  float v;
  memcpy(&v, &bits, sizeof(v));
  return v;
}

// A missing file and an empty one both give an empty vector; FileExists tells them apart.
inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::vector<uint8_t> bytes;
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  uint8_t chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(f);
  return bytes;
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first in the condition so that the file is closed even after a short write, and a
  // failed final flush counts as failure.
  return fclose(f) == 0 && ok;
}

inline bool FileExists(const std::string& path) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  fclose(f);
  return true;
}

}  // namespace quvo::test

#endif
