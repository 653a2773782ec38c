// The Hub's wire protocol as the simulator speaks it: the host commands it understands and
// the keys and codes of the frames it sends. Written from the protocol tables on their own,
// so that the simulator shares no encoder or parser with the library it tests.
#ifndef QUVO_SIM_HUB_HUBSIMPROTOCOL_H
#define QUVO_SIM_HUB_HUBSIMPROTOCOL_H

#include <stdint.h>

namespace quvo::hubsim {

// Host commands: FE, a length class, one or two code bytes, EF.
constexpr uint8_t kCommandStart = 0xFE;
constexpr uint8_t kCommandEnd = 0xEF;
constexpr uint8_t kCodeCheckSensor = 0xA0;  // FE 01 A0 EF
constexpr uint8_t kCodeDeviceInfo = 0xA1;   // FE 01 A1 EF
constexpr uint8_t kCodeUpdateDevice = 0xBA; // FE 01 BA EF
constexpr uint8_t kActionStart = 0x01;      // FE 02 01 xx EF
constexpr uint8_t kActionStop = 0x02;       // FE 02 02 xx EF
constexpr uint8_t kWhatCapture = 0x02;      // quaternions (data format 1)
constexpr uint8_t kWhatCalibration = 0x05;  // magnetic calibration
constexpr uint8_t kWhatRawCapture = 0x06;   // raw readings and quaternions (data format 2)

// Hub frames: key, total length, code, code bytes.
constexpr uint8_t kKeyData = 0xFE;
constexpr uint8_t kKeyError = 0x1E;
constexpr uint8_t kStatusCalibration = 0xD0;  // [3] calibrated sensors
constexpr uint8_t kStatusPose = 0xD1;         // [3] sensors that passed the set-up pose
constexpr uint8_t kStatusHeading = 0xD2;      // [3..6] float32 degrees
constexpr uint8_t kStatusSensorCheck = 0xD3;  // [3..5] ready nibbles

// Mask bit of sensor slot 1..5 of a hub port.
constexpr uint8_t kSlotBit[5] = {0x20, 0x02, 0x01, 0x08, 0x04};
constexpr uint8_t kAllSlots = 0x2F;

// Data frame sizes.
constexpr int kDataFrameLength1 = 95;   // 9 header bytes, 5 x 17, 1 tail byte
constexpr int kDataFrameLength2 = 185;  // 9 header bytes, 5 x 35, 1 tail byte

}  // namespace quvo::hubsim

#endif
