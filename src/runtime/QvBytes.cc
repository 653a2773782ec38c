/*
 * Converts between byte arrays and integers; the 16-bit helpers use shifts, so their results do
 * not depend on the host's byte order.
 */
#include "runtime/QvBytes.h"

#include <string.h>

// Bytes FE FF combine to 0xFFFE, which the signed cast turns into -2.
void QVUCharToShort(const uint8_t bytes[2], int16_t* out) {
  *out = static_cast<int16_t>(static_cast<uint16_t>(bytes[0] | (bytes[1] << 8)));
}

void QVUCharToUShort(const uint8_t bytes[2], uint16_t* out) {
  *out = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

void QVUShortToUCharA(uint16_t value, uint8_t out[2]) {
  out[0] = static_cast<uint8_t>(value & 0xFF);
  out[1] = static_cast<uint8_t>(value >> 8);
}

void QVUCharToQVLong(const uint8_t bytes[8], uint64_t* out, unsigned swap) {
  uint8_t ordered[8];
  for (int i = 0; i < 8; ++i) ordered[i] = swap != 0 ? bytes[7 - i] : bytes[i];
  // The copy is read in host order, unlike the shifts above.
  memcpy(out, ordered, sizeof(ordered));
}

int QVIsBigEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  memcpy(&first, &probe, 1);
  return first == 0 ? 1 : 0;
}

int QVCheckBeVEKIDeviceOnFoot(unsigned sensorId) { return (sensorId == 16 || sensorId == 17) ? 1 : 0; }
