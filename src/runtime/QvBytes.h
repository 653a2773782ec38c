// Byte-order helpers for wire and file data (little-endian unless stated).
#ifndef QUVO_RUNTIME_QVBYTES_H
#define QUVO_RUNTIME_QVBYTES_H

#include <stdint.h>

void QVUCharToShort(const uint8_t bytes[2], int16_t* out);
void QVUCharToUShort(const uint8_t bytes[2], uint16_t* out);
void QVUShortToUCharA(uint16_t value, uint8_t out[2]);
// swap != 0: the 8 bytes are a big-endian value; swap = 0: copied as they are.
void QVUCharToQVLong(const uint8_t bytes[8], uint64_t* out, unsigned swap);
int QVIsBigEndian();  // tested at run time

// 1 for the units worn on the feet (sensor ids 16 and 17).
int QVCheckBeVEKIDeviceOnFoot(unsigned sensorId);

#endif
