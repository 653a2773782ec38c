// Framing shared by every packet of the Transponder link: byte 0 is the key, byte 1 is not
// interpreted, bytes 2 and 3 hold the total length of the packet (header included,
// little-endian). The hello, the channel announcement, the TCP messages and the UDP frame
// packets all use it.
#ifndef QUVO_QVNETWORK_QVPACKETFRAME_H
#define QUVO_QVNETWORK_QVPACKETFRAME_H

#include <stdint.h>
#include <string.h>

static const int kQVPacketHeaderSize = 4;

inline int QVPacketKey(const unsigned char* packet) { return packet[0]; }
inline int QVPacketLength(const unsigned char* packet) { return packet[2] | (packet[3] << 8); }

inline uint32_t QVReadLE32(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

inline uint64_t QVReadLE64(const unsigned char* bytes) {
  return static_cast<uint64_t>(QVReadLE32(bytes)) |
         (static_cast<uint64_t>(QVReadLE32(bytes + 4)) << 32);
}

inline int16_t QVReadLE16s(const unsigned char* bytes) {
  return static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

inline float QVReadLEFloat(const unsigned char* bytes) {
  const uint32_t word = QVReadLE32(bytes);
  float value;
  memcpy(&value, &word, sizeof(value));
  return value;
}

#endif
