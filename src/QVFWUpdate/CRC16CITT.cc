// CRC16CITT: the table and the byte-wise update.
#include "QVFWUpdate/CRC16CITT.h"

#include <string.h>

namespace {

constexpr unsigned short kPolynomial = 0x1021;

// The table entry for i: the register after shifting the 8 bits of i in from the top.
struct Table {
  unsigned short entries[256];
};

constexpr Table BuildTable() {
  Table table{};
  for (int i = 0; i < 256; ++i) {
    unsigned short crc = 0;
    unsigned short a = static_cast<unsigned short>(i << 8);
    for (int bit = 0; bit < 8; ++bit) {
      if (((crc ^ a) & 0x8000) != 0) {
        crc = static_cast<unsigned short>((crc << 1) ^ kPolynomial);
      } else {
        crc = static_cast<unsigned short>(crc << 1);
      }
      a = static_cast<unsigned short>(a << 1);
    }
    table.entries[i] = crc;
  }
  return table;
}

// Computed by the compiler, so that a calculator costs a copy (one per transfer).
constexpr Table kTable = BuildTable();

}  // namespace

CRC16CITT::CRC16CITT(InitialCrcValue initial) : table{}, initialValue(initial) {
  static_assert(sizeof(table) == sizeof(kTable.entries), "one entry per byte value");
  memcpy(table, kTable.entries, sizeof(table));
}

unsigned short CRC16CITT::ComputeChecksum(const unsigned char* data, int length) const {
  unsigned short crc = initialValue;
  if (data == nullptr) return crc;
  for (int i = 0; i < length; ++i) {
    crc = static_cast<unsigned short>((crc << 8) ^ table[((crc >> 8) ^ data[i]) & 0xFF]);
  }
  return crc;
}

void CRC16CITT::ComputeChecksumBytes(const unsigned char* data, int length, unsigned char* out) const {
  if (out == nullptr) return;
  const unsigned short crc = ComputeChecksum(data, length);
  out[0] = static_cast<unsigned char>(crc >> 8);
  out[1] = static_cast<unsigned char>(crc & 0xFF);
}
