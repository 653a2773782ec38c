// The Transponder's side of the wire: the hello, the framed TCP reports it sends, the 3-byte
// commands it understands, and the UDP frame packets in data formats 1, 2 and 3 (with the
// packed 32-bit quaternion). Written from the protocol tables, independent of the library.
//
// Framing of every packet: key, one byte not interpreted, total length (16 bits,
// little-endian, header included), payload.
#ifndef QUVO_SIM_QVSIMWIRE_H
#define QUVO_SIM_QVSIMWIRE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace quvo::sim {

using Bytes = std::vector<uint8_t>;

struct QvSimQuaternion {
  float w, x, y, z;  // scalar first
};

// One sensor's sample in a frame.
struct QvSimSample {
  int sensorId;            // 1-51 (the hub records carry 1-10)
  QvSimQuaternion rotation;
  int16_t raw[9];          // accelerometer, gyroscope, magnetometer x, y, z (format 2)
};

// Commands from the host.
enum class QvSimCommand {
  kUnknown,
  kStart,            // FE 01 EF, format 1
  kStartRaw,         // FE 0D EF, format 2
  kStartCompressed,  // FE 0E EF, format 3
  kStop,             // FE 02 EF
  kLinkState,        // FE 03 EF
  kMagCheck,         // FE 0B EF
  kTransponderVersion,  // FE 10 EF
  kHubVersion,          // FE 11 EF
  kUnitVersion,         // FE 12 EF
};

constexpr int kSimCommandSize = 3;
constexpr int kSimMaxDatagram = 512;  // what the host takes per datagram

// The command named by three bytes FE xx EF.
QvSimCommand QvSimDecodeCommand(const uint8_t* bytes);

// Hello: AF 00 0C 00, channel, UDP port (channel + 9000), 00 00 01 00 00.
Bytes QvSimHello(int channel);
// A framed packet with this key and payload.
Bytes QvSimMessage(uint8_t key, const Bytes& payload);
// Reports.
Bytes QvSimLinkState(uint8_t portMask);                       // 'L'
Bytes QvSimExtraSensors(const std::vector<int>& ids);         // B0, up to 5 ids, 0-ended
Bytes QvSimCalibration(uint8_t port, uint8_t mask);           // FE port 02 mask
Bytes QvSimSetupPose(uint8_t port, uint8_t mask);             // FE port 01 mask (2F passed)
Bytes QvSimHeading(uint8_t port, float degrees);              // FE port 03 float
Bytes QvSimError(uint8_t port, uint8_t code, uint8_t detail); // 1E
Bytes QvSimVersion(uint8_t key, const char* text);            // B1 / B2 / B3, NUL-ended

// Hub sensor mask bit of slot 1-5 (0x20, 0x02, 0x01, 0x08, 0x04), and the bits of the extra
// sensors 11, 12, 13, 16, 17 in a port-2 calibration report (0x01 ... 0x10).
uint8_t QvSimHubMaskBit(int slot);
uint8_t QvSimExtraMaskBit(int sensorId);

// Packs a unit quaternion into 32 bits: the largest component is left out (the sign of the
// whole quaternion is chosen so that it is positive), the other three are 10-bit fields of
// sign and magnitude in steps of 1 / (sqrt(2) * 511).
uint32_t QvSimPackQuaternion(QvSimQuaternion q);

// One UDP frame packet of data format 1, 2 or 3 with the given sequence number: an A1
// record for sensors 1-5 and an A2 record for 6-10 when the samples hold any of them, then
// one A3 record per other sensor, as many as fit into a datagram. With layoutFlag the hub
// records carry slot numbers in the remapped layout (flag 1). Sensors without a sample in
// a hub record are sent as identity rotations.
Bytes QvSimFramePacket(int format, uint64_t sequence, const std::vector<QvSimSample>& samples,
                       bool layoutFlag = false);

// The sensors of the samples that a frame packet of this format cannot carry: the single
// records past the datagram's 512 bytes. The host keeps only the newest datagram of a frame
// time, so a frame cannot be split over two.
std::vector<int> QvSimSensorsLeftOut(int format, const std::vector<QvSimSample>& samples);

void QvSimAppend16(Bytes& out, uint16_t value);
void QvSimAppend32(Bytes& out, uint32_t value);
void QvSimAppendFloat(Bytes& out, float value);

}  // namespace quvo::sim

#endif
