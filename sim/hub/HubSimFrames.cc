// Frame encoders of the Hub simulator.
#include "HubSimFrames.h"

#include <string.h>

#include "HubSimProtocol.h"

namespace quvo::hubsim {

namespace {

// Builds the byte sequences a Hub port sends, each a vector that begins with a key byte and a
// length byte and ends in 0xEF, apart from the text reply. Multi-byte values go through PutFloat
// and PutInt16 or a shift loop, low byte first whatever the machine's own order, so 1.0f becomes
// 00 00 80 3F.
void PutFloat(Bytes& out, float value) {
  uint32_t bits;
  memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

void PutInt16(Bytes& out, int16_t value) {
  // Shifting the unsigned form avoids sign extension: -2 is FFFE and is sent as FE FF.
  const uint16_t bits = static_cast<uint16_t>(value);
  out.push_back(static_cast<uint8_t>(bits & 0xFF));
  out.push_back(static_cast<uint8_t>(bits >> 8));
}

// The second slot numbering swaps 2 <-> 4 and 3 <-> 5.
int WireSlot(int slot, int layoutFlag) {
  // The table has entries for 0 to 5 only, so with flag 1 the caller must check the range first.
  if (layoutFlag != 1) return slot;
  static const int kSwap[6] = {0, 1, 4, 5, 2, 3};
  return kSwap[slot];
}

}  // namespace

Bytes ErrorFrame(uint8_t code, uint8_t detail) { return {kKeyError, 6, code, detail, 0x00, 0xEF}; }

Bytes CalibrationFrame(uint8_t mask) { return {kKeyData, 5, kStatusCalibration, mask, 0xEF}; }

Bytes PoseFrame(uint8_t mask) { return {kKeyData, 5, kStatusPose, mask, 0xEF}; }

Bytes HeadingFrame(float degrees) {
  Bytes out = {kKeyData, 8, kStatusHeading};
  PutFloat(out, degrees);
  out.push_back(0xEF);
  return out;
}

Bytes SensorCheckFrame(const uint8_t nibbles[3]) {
  return {kKeyData, 7, kStatusSensorCheck, nibbles[0], nibbles[1], nibbles[2], 0xEF};
}

void SensorCheckNibbles(uint8_t readyMask, uint8_t notReady, uint8_t unused, uint8_t out[3]) {
  // With readyMask 0x03 and notReady 2, the bytes are 0x11, 0x22 and 0x20 plus the unused nibble.
  // Bit 0x10 is not looked at.
  auto nibble = [&](uint8_t bit) { return static_cast<uint8_t>((readyMask & bit) != 0 ? 1 : notReady & 0x0F); };
  out[0] = static_cast<uint8_t>(nibble(0x01) | nibble(0x02) << 4);
  out[1] = static_cast<uint8_t>(nibble(0x04) | nibble(0x08) << 4);
  out[2] = static_cast<uint8_t>((unused & 0x0F) | nibble(0x20) << 4);
}

Bytes DataFrame(int format, int layoutFlag, int hubPort, uint32_t frameCounter,
                const SensorSample samples[5]) {
  const bool raw = format == 2;
  Bytes out;
  out.reserve(raw ? kDataFrameLength2 : kDataFrameLength1);
  out.push_back(kKeyData);
  out.push_back(static_cast<uint8_t>(raw ? kDataFrameLength2 : kDataFrameLength1));
  out.push_back(0x00);  // never a status code, so that a frame read early is no report
  out.push_back(0x00);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(frameCounter >> (8 * i)));
  out.push_back(static_cast<uint8_t>(layoutFlag));
  for (int e = 0; e < 5; ++e) {
    const SensorSample& s = samples[e];
    const int slot = s.sensorId - 5 * hubPort;
    // On hub port 1, sensor 7 has slot 2, sent as 4 under flag 1. A slot outside 1 to 5 is written
    // unchanged and never indexes the swap table.
    out.push_back(static_cast<uint8_t>(slot >= 1 && slot <= 5 ? WireSlot(slot, layoutFlag) : slot));
    if (raw) {
      // Nine 16-bit values add 18 bytes per sample, 90 in all: the difference between 95 and 185
      // bytes.
      for (int r = 0; r < 9; ++r) PutInt16(out, s.raw[r]);
    }
    for (int c = 0; c < 4; ++c) PutFloat(out, s.quaternion[c]);
  }
  out.push_back(0xEF);
  return out;
}

std::string DefaultReply(int hubPort) {
  return hubPort == 0 ? "B1.0,T2.0,v3.0,H1,S5,FW-A1\r\n" : "B1.0,T2.0,v3.0,H2,S5,FW-B2\r\n";
}

}  // namespace quvo::hubsim
