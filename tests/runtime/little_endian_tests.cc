// Little-endian loads and stores, against byte sequences written out by hand: every case
// reads its value from those bytes at an odd address, and writing the value back gives
// exactly those bytes and touches nothing around them.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "runtime/QvLittleEndian.h"

namespace {

constexpr uint8_t kGuard = 0xA5;
constexpr size_t kOffset = 3;  // odd, so no load or store can rely on alignment

// A buffer with the bytes at kOffset and guard bytes around them.
std::vector<uint8_t> Placed(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> buffer(bytes.size() + 2 * kOffset, kGuard);
  memcpy(buffer.data() + kOffset, bytes.data(), bytes.size());
  return buffer;
}

// Stores with the given function into a guarded buffer and returns the whole buffer.
template <typename T, typename Store>
std::vector<uint8_t> Stored(size_t width, T value, Store store) {
  std::vector<uint8_t> buffer(width + 2 * kOffset, kGuard);
  store(buffer.data() + kOffset, value);
  return buffer;
}

struct Case16 {
  std::vector<uint8_t> bytes;
  uint16_t unsignedValue;
  int16_t signedValue;
};

TEST(LittleEndian, SixteenBitFields) {
  const Case16 cases[] = {
      {{0x01, 0x00}, 1, 1},
      {{0x00, 0x01}, 256, 256},
      {{0x34, 0xF2}, 0xF234, -3532},
      {{0xFF, 0x7F}, 0x7FFF, 32767},
      {{0x00, 0x80}, 0x8000, -32768},
      {{0xFF, 0xFF}, 0xFFFF, -1},
  };
  for (const Case16& c : cases) {
    const std::vector<uint8_t> placed = Placed(c.bytes);
    EXPECT_EQ(QVLoadUInt16LE(placed.data() + kOffset), c.unsignedValue);
    EXPECT_EQ(QVLoadInt16LE(placed.data() + kOffset), c.signedValue);
    EXPECT_EQ(Stored(2, c.unsignedValue, QVStoreUInt16LE), placed) << c.unsignedValue;
    EXPECT_EQ(Stored(2, c.signedValue, QVStoreInt16LE), placed) << c.signedValue;
  }
}

struct Case32 {
  std::vector<uint8_t> bytes;
  uint32_t unsignedValue;
  int32_t signedValue;
};

TEST(LittleEndian, ThirtyTwoBitFields) {
  const Case32 cases[] = {
      {{0x78, 0x56, 0x34, 0x12}, 0x12345678u, 305419896},
      {{0x1C, 0x00, 0x00, 0x00}, 28u, 28},
      {{0x00, 0x00, 0x00, 0x01}, 0x01000000u, 16777216},
      {{0xFE, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFEu, -2},
      {{0x00, 0x00, 0x00, 0x80}, 0x80000000u, INT32_MIN},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x7FFFFFFFu, INT32_MAX},
  };
  for (const Case32& c : cases) {
    const std::vector<uint8_t> placed = Placed(c.bytes);
    EXPECT_EQ(QVLoadUInt32LE(placed.data() + kOffset), c.unsignedValue);
    EXPECT_EQ(QVLoadInt32LE(placed.data() + kOffset), c.signedValue);
    EXPECT_EQ(Stored(4, c.unsignedValue, QVStoreUInt32LE), placed) << c.unsignedValue;
    EXPECT_EQ(Stored(4, c.signedValue, QVStoreInt32LE), placed) << c.signedValue;
  }
}

struct Case64 {
  std::vector<uint8_t> bytes;
  uint64_t value;
};

TEST(LittleEndian, SixtyFourBitFields) {
  const Case64 cases[] = {
      {{0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}, 0x0102030405060708ull},
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABCDEFull},
      {{0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 0x100000000ull},  // the high word alone
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00}, 0xFFFFFFFFull},    // the low word alone
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, 0x8000000000000000ull},
  };
  for (const Case64& c : cases) {
    const std::vector<uint8_t> placed = Placed(c.bytes);
    EXPECT_EQ(QVLoadUInt64LE(placed.data() + kOffset), c.value);
    EXPECT_EQ(Stored(8, c.value, QVStoreUInt64LE), placed) << c.value;
  }
}

struct CaseFloat {
  std::vector<uint8_t> bytes;  // IEEE 754 single precision, low byte first
  float value;
};

TEST(LittleEndian, FloatFields) {
  const CaseFloat cases[] = {
      {{0x00, 0x00, 0x80, 0x3F}, 1.0f},
      {{0x00, 0x00, 0x20, 0xC0}, -2.5f},
      {{0x00, 0x00, 0x20, 0x3E}, 0.15625f},
      {{0x00, 0x00, 0x34, 0x43}, 180.0f},
      {{0x00, 0x00, 0x00, 0x00}, 0.0f},
      {{0x00, 0x00, 0x80, 0x7F}, INFINITY},
      {{0x01, 0x00, 0x00, 0x00}, 1.401298464e-45f},  // the smallest subnormal
  };
  for (const CaseFloat& c : cases) {
    const std::vector<uint8_t> placed = Placed(c.bytes);
    EXPECT_EQ(QVLoadFloatLE(placed.data() + kOffset), c.value);
    EXPECT_EQ(Stored(4, c.value, QVStoreFloatLE), placed) << c.value;
  }

  // Negative zero keeps its sign bit both ways.
  const std::vector<uint8_t> negativeZero = Placed({0x00, 0x00, 0x00, 0x80});
  EXPECT_TRUE(signbit(QVLoadFloatLE(negativeZero.data() + kOffset)));
  EXPECT_EQ(Stored(4, -0.0f, QVStoreFloatLE), negativeZero);
}

}  // namespace
