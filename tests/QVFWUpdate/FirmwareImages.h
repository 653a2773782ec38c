// Firmware images for the tests and the benchmark, and whole-file reads and writes.
#ifndef QUVO_TESTS_QVFWUPDATE_FIRMWAREIMAGES_H
#define QUVO_TESTS_QVFWUPDATE_FIRMWAREIMAGES_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

namespace quvo::test {

// size bytes of a fixed pseudo-random image; every byte value occurs, the YMODEM control
// bytes included.
inline std::vector<uint8_t> MakeImage(size_t size, uint32_t seed = 0x2545F491u) {
  std::vector<uint8_t> image(size);
  uint32_t state = seed;
  for (size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    image[i] = static_cast<uint8_t>(state >> 24);
  }
  return image;
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const size_t put = bytes.empty() ? 0 : fwrite(bytes.data(), 1, bytes.size(), file);
  fclose(file);
  return put == bytes.size();
}

inline std::vector<uint8_t> ReadFile(const std::string& path, bool* found = nullptr) {
  std::vector<uint8_t> bytes;
  FILE* file = fopen(path.c_str(), "rb");
  if (found != nullptr) *found = file != nullptr;
  if (file == nullptr) return bytes;
  uint8_t chunk[4096];
  size_t got = 0;
  while ((got = fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.insert(bytes.end(), chunk, chunk + got);
  fclose(file);
  return bytes;
}

}  // namespace quvo::test

#endif
