// CRC16CITT: the published check values of its three initial values, the byte order of
// ComputeChecksumBytes, and the table against a bit-by-bit reference on random data.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "QVFWUpdate/CRC16CITT.h"

namespace {

// A list of characters instead of a string literal, so that sizeof is 9 and no terminating zero
// enters the checksum.
const unsigned char kCheck[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};

// Polynomial 0x1021, most significant bit first, no reflection, no final XOR.
unsigned short BitwiseCrc(const unsigned char* data, int length, unsigned short crc) {
  for (int i = 0; i < length; ++i) {
    // The byte goes into the upper half of the register: from 0, the digit '1' (0x31) gives
    // 0x3100.
    crc = static_cast<unsigned short>(crc ^ (data[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      // The bit shifted out decides whether the polynomial is applied, and the cast drops it:
      // 0x8000 becomes 0x10000, then 0x11021, and is kept as 0x1021.
      crc = (crc & 0x8000) != 0 ? static_cast<unsigned short>((crc << 1) ^ 0x1021) : static_cast<unsigned short>(crc << 1);
    }
  }
  return crc;
}

TEST(CRC16CITT, PublishedCheckValues) {
  struct Case {
    CRC16CITT::InitialCrcValue initial;
    unsigned short check;  // CRC of "123456789"
  };
  for (const Case& c : {Case{CRC16CITT::Zeros, 0x31C3}, Case{CRC16CITT::NonZero1, 0x29B1},
                        Case{CRC16CITT::NonZero2, 0xE5CC}}) {
    const CRC16CITT crc(c.initial);
    EXPECT_EQ(crc.ComputeChecksum(kCheck, sizeof(kCheck)), c.check) << std::hex << c.initial;
    // With no bytes the register is returned as it started.
    EXPECT_EQ(crc.ComputeChecksum(kCheck, 0), static_cast<unsigned short>(c.initial));
  }
}

// From zero, zero bytes never set the top bit, so the polynomial is never applied; a non-zero
// start keeps the register changing.
TEST(CRC16CITT, ZeroBytesGiveZeroFromZero) {
  const std::vector<unsigned char> zeros(128, 0);
  EXPECT_EQ(CRC16CITT(CRC16CITT::Zeros).ComputeChecksum(zeros.data(), 128), 0x0000);
  EXPECT_NE(CRC16CITT(CRC16CITT::NonZero1).ComputeChecksum(zeros.data(), 128), 0x0000);
}

TEST(CRC16CITT, BytesAreHighThenLow) {
  unsigned char out[2] = {0, 0};
  CRC16CITT(CRC16CITT::Zeros).ComputeChecksumBytes(kCheck, sizeof(kCheck), out);
  EXPECT_EQ(out[0], 0x31);
  EXPECT_EQ(out[1], 0xC3);
}

TEST(CRC16CITT, TableMatchesTheBitwiseDefinition) {
  // The fixed seed gives the same data on each run, so the round number in a failure message is
  // enough to repeat it.
  std::mt19937 random(20240611u);
  const CRC16CITT zero(CRC16CITT::Zeros);
  const CRC16CITT ones(CRC16CITT::NonZero1);
  for (int round = 0; round < 200; ++round) {
    // Lengths run from 0 to 299, the empty input included.
    std::vector<unsigned char> data(random() % 300);
    for (unsigned char& b : data) b = static_cast<unsigned char>(random());
    const int length = static_cast<int>(data.size());
    ASSERT_EQ(zero.ComputeChecksum(data.data(), length), BitwiseCrc(data.data(), length, 0x0000)) << round;
    ASSERT_EQ(ones.ComputeChecksum(data.data(), length), BitwiseCrc(data.data(), length, 0xFFFF)) << round;
  }
}

}  // namespace
