// What the simulated bootloader knows of the wire: the device-information request it
// answers, the YMODEM control bytes and block layout, and the block CRC. Written from the
// protocol tables on its own, without the library's code.
#ifndef QUVO_SIM_BOOTLOADER_BOOTLOADERPROTOCOL_H
#define QUVO_SIM_BOOTLOADER_BOOTLOADERPROTOCOL_H

#include <stddef.h>
#include <stdint.h>

namespace quvo::blsim {

constexpr uint8_t kInfoRequest[4] = {0xFE, 0x01, 0xA1, 0xEF};  // device-information probe

constexpr uint8_t kSOH = 0x01;
constexpr uint8_t kEOT = 0x04;
constexpr uint8_t kACK = 0x06;
constexpr uint8_t kNAK = 0x15;
constexpr uint8_t kCAN = 0x18;
constexpr uint8_t kRequest = 'C';
constexpr uint8_t kRefuse = 0x12;

constexpr size_t kBlockData = 128;
constexpr size_t kBlockBytes = 3 + kBlockData + 2;  // SOH, number, complement, data, CRC

// CRC-16/XMODEM, bit by bit (polynomial 0x1021, initial 0, no reflection).
inline uint16_t Crc16Xmodem(const uint8_t* data, size_t length) {
  uint16_t crc = 0;
  for (size_t i = 0; i < length; ++i) {
    crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) != 0 ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
  }
  return crc;
}

}  // namespace quvo::blsim

#endif
