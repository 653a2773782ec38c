// Encoders of the frames a Hub port sends: status reports, acknowledgements and errors,
// data frames in formats 1 and 2, and the device-information reply.
#ifndef QUVO_SIM_HUB_HUBSIMFRAMES_H
#define QUVO_SIM_HUB_HUBSIMFRAMES_H

#include <stdint.h>

#include <string>
#include <vector>

#include "HubSimMotion.h"

namespace quvo::hubsim {

using Bytes = std::vector<uint8_t>;

// 1E 06 code detail 00 EF: code 0 acknowledges, other codes report a device error.
Bytes ErrorFrame(uint8_t code, uint8_t detail);
// FE 05 D0 mask EF / FE 05 D1 mask EF.
Bytes CalibrationFrame(uint8_t calibratedMask);
Bytes PoseFrame(uint8_t passedMask);
// FE 08 D2 float32 EF (little-endian degrees).
Bytes HeadingFrame(float degrees);
// FE 07 D3 b3 b4 b5 EF: one ready nibble per sensor.
Bytes SensorCheckFrame(const uint8_t nibbles[3]);
// The nibble bytes b3 b4 b5 of a sensor check in which the slots of readyMask (kSlotBit
// bits) report 1 and the others notReady: b3 low 0x01, b3 high 0x02, b4 low 0x04, b4 high
// 0x08, b5 high 0x20; b5's low nibble, which names no sensor, gets unused.
void SensorCheckNibbles(uint8_t readyMask, uint8_t notReady, uint8_t unused, uint8_t out[3]);
// A data frame of format 1 (95 bytes) or 2 (185 bytes) with the five samples of one hub
// port (their sensor ids give the slots: id - 5 * hubPort). Layout flag 1 writes the
// slots in the second numbering (slots 2, 3 sent as 4, 5 and 4, 5 as 2, 3). frameCounter
// goes into header bytes 4 to 7, which the host does not interpret.
Bytes DataFrame(int format, int layoutFlag, int hubPort, uint32_t frameCounter,
                const SensorSample samples[5]);
// The default device-information reply of a hub port: B, T and v fields, then H1 or H2.
std::string DefaultReply(int hubPort);

}  // namespace quvo::hubsim

#endif
