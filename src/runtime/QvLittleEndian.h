// Little-endian loads and stores: the one reader and writer of multi-byte fields in wire
// packets, Hub frames and capture files.
//
// The bytes are assembled by shifts, so the result is the same whatever the host's byte
// order; pointers may be at any alignment.
#ifndef QUVO_RUNTIME_QVLITTLEENDIAN_H
#define QUVO_RUNTIME_QVLITTLEENDIAN_H

#include <stdint.h>
#include <string.h>

inline uint16_t QVLoadUInt16LE(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

inline int16_t QVLoadInt16LE(const uint8_t* p) { return static_cast<int16_t>(QVLoadUInt16LE(p)); }

inline uint32_t QVLoadUInt32LE(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline int32_t QVLoadInt32LE(const uint8_t* p) { return static_cast<int32_t>(QVLoadUInt32LE(p)); }

inline uint64_t QVLoadUInt64LE(const uint8_t* p) {
  return static_cast<uint64_t>(QVLoadUInt32LE(p)) | (static_cast<uint64_t>(QVLoadUInt32LE(p + 4)) << 32);
}

inline float QVLoadFloatLE(const uint8_t* p) {
  const uint32_t bits = QVLoadUInt32LE(p);
  float value;
  memcpy(&value, &bits, sizeof(value));
  return value;
}

inline void QVStoreUInt16LE(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline void QVStoreInt16LE(uint8_t* p, int16_t value) { QVStoreUInt16LE(p, static_cast<uint16_t>(value)); }

inline void QVStoreUInt32LE(uint8_t* p, uint32_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
  p[2] = static_cast<uint8_t>(value >> 16);
  p[3] = static_cast<uint8_t>(value >> 24);
}

inline void QVStoreInt32LE(uint8_t* p, int32_t value) { QVStoreUInt32LE(p, static_cast<uint32_t>(value)); }

inline void QVStoreUInt64LE(uint8_t* p, uint64_t value) {
  QVStoreUInt32LE(p, static_cast<uint32_t>(value));
  QVStoreUInt32LE(p + 4, static_cast<uint32_t>(value >> 32));
}

inline void QVStoreFloatLE(uint8_t* p, float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  QVStoreUInt32LE(p, bits);
}

#endif
