// Encoding of the Transponder's packets.
#include "QvSimWire.h"

#include <math.h>
#include <string.h>

namespace quvo::sim {

namespace {

// Builds packets byte by byte, low byte first in multi-byte fields, and decodes the host's
// commands. Reports pass through QvSimMessage, which puts key and length ahead of the payload. A
// frame packet grows in a fixed order: a header with an empty length, hub records for sensors
// 1-10, single records while they fit, and last the length. QvSimSensorsLeftOut repeats the same
// size arithmetic, so it, SingleRecordSize and the record layouts must change together.
constexpr uint8_t kHelloKey = 0xAF;
constexpr uint8_t kStatusKey = 0xFE;
constexpr uint8_t kLinkStateKey = 0x4C;
constexpr uint8_t kExtraSensorsKey = 0xB0;
constexpr uint8_t kErrorKey = 0x1E;
constexpr uint8_t kRecordPort0 = 0xA1;
constexpr uint8_t kRecordPort1 = 0xA2;
constexpr uint8_t kRecordSingle = 0xA3;
constexpr int kChannelPortBase = 9000;
// In a unit quaternion a component other than the largest is at most 1 / sqrt(2), which this step
// maps to the top magnitude 511.
constexpr float kPackedStep = 0.0013837711f;  // 1 / (sqrt(2) * 511)

void AppendQuaternion(Bytes& out, const QvSimQuaternion& q) {
  QvSimAppendFloat(out, q.w);
  QvSimAppendFloat(out, q.x);
  QvSimAppendFloat(out, q.y);
  QvSimAppendFloat(out, q.z);
}

// One sensor entry of formats 1 (id, quaternion) and 2 (id, nine readings, quaternion).
void AppendEntry(Bytes& out, int format, uint8_t id, const QvSimSample& sample) {
  out.push_back(id);
  if (format == 2) {
    for (int16_t reading : sample.raw) QvSimAppend16(out, static_cast<uint16_t>(reading));
  }
  AppendQuaternion(out, sample.rotation);
}

// Slot number that the host's remapping (layout flag 1) turns into slot k.
uint8_t RemappedSlot(int k) {
  // Slots 2 and 4 trade places, as do 3 and 5, so the table is its own inverse. Entry 0 only pads
  // the index, since slots start at 1.
  static const uint8_t kInverse[6] = {0, 1, 4, 5, 2, 3};
  return kInverse[k];
}

// Writes five entries however many samples exist, reading sensors 1-5 for port 0 and 6-10 for port
// 1. The record takes 21 bytes in format 3, 96 in format 1 and 186 in format 2.
void AppendHubRecord(Bytes& out, int format, int port, const QvSimSample* bySensor[52], bool layoutFlag) {
  out.push_back(port == 0 ? kRecordPort0 : kRecordPort1);
  QvSimSample identity{0, {1.0f, 0.0f, 0.0f, 0.0f}, {0}};
  if (format == 3) {
    // Format 3 writes no ids, so position alone tells the slot and layoutFlag has no effect here.
    for (int k = 1; k <= 5; ++k) {
      const QvSimSample* sample = bySensor[port * 5 + k];
      QvSimAppend32(out, QvSimPackQuaternion(sample != nullptr ? sample->rotation : identity.rotation));
    }
    return;
  }
  for (int i = 0; i < 8; ++i) out.push_back(0);  // not interpreted by the host
  out.push_back(layoutFlag ? 1 : 0);
  for (int k = 1; k <= 5; ++k) {
    const QvSimSample* sample = bySensor[port * 5 + k];
    AppendEntry(out, format, layoutFlag ? RemappedSlot(k) : static_cast<uint8_t>(k),
                sample != nullptr ? *sample : identity);
  }
  out.push_back(0);
}

// Tag and id take 2 bytes; format 3 adds 4 packed bytes, format 1 a 16-byte quaternion, and format
// 2 that quaternion plus 18 bytes of readings.
size_t SingleRecordSize(int format) { return format == 3 ? 6 : format == 2 ? 36 : 18; }

}  // namespace

void QvSimAppend16(Bytes& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void QvSimAppend32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>((value >> shift) & 0xFF));
}

void QvSimAppendFloat(Bytes& out, float value) {
  uint32_t word;
  // Copying the bits keeps to the aliasing rules; 1.0f goes out as 00 00 80 3F.
  memcpy(&word, &value, sizeof(word));
  QvSimAppend32(out, word);
}

// Reads bytes[0] to bytes[2], so the caller must already hold three bytes.
QvSimCommand QvSimDecodeCommand(const uint8_t* bytes) {
  if (bytes[0] != 0xFE || bytes[2] != 0xEF) return QvSimCommand::kUnknown;
  switch (bytes[1]) {
    case 0x01: return QvSimCommand::kStart;
    case 0x0D: return QvSimCommand::kStartRaw;
    case 0x0E: return QvSimCommand::kStartCompressed;
    case 0x02: return QvSimCommand::kStop;
    case 0x03: return QvSimCommand::kLinkState;
    case 0x0B: return QvSimCommand::kMagCheck;
    case 0x10: return QvSimCommand::kTransponderVersion;
    case 0x11: return QvSimCommand::kHubVersion;
    case 0x12: return QvSimCommand::kUnitVersion;
    default: return QvSimCommand::kUnknown;
  }
}

Bytes QvSimHello(int channel) {
  // Channel 1 gives port 9001 (0x2329), sent as 29 23.
  const uint16_t port = static_cast<uint16_t>(channel + kChannelPortBase);
  return Bytes{kHelloKey, 0x00, 0x0C, 0x00, static_cast<uint8_t>(channel & 0xFF),
               static_cast<uint8_t>(port & 0xFF), static_cast<uint8_t>(port >> 8),
               0x00, 0x00, 0x01, 0x00, 0x00};
}

Bytes QvSimMessage(uint8_t key, const Bytes& payload) {
  Bytes out{key, 0x00};
  // The length counts the 4 header bytes too: a link state report with its one payload byte says
  // 5.
  QvSimAppend16(out, static_cast<uint16_t>(payload.size() + 4));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes QvSimLinkState(uint8_t portMask) { return QvSimMessage(kLinkStateKey, Bytes{portMask}); }

Bytes QvSimExtraSensors(const std::vector<int>& ids) {
  Bytes payload;
  for (size_t i = 0; i < ids.size() && i < 5; ++i) payload.push_back(static_cast<uint8_t>(ids[i]));
  // The 0 ends a short list; a list of five fills the payload and has no terminator.
  if (payload.size() < 5) payload.push_back(0);
  return QvSimMessage(kExtraSensorsKey, payload);
}

Bytes QvSimCalibration(uint8_t port, uint8_t mask) { return QvSimMessage(kStatusKey, Bytes{port, 0x02, mask}); }

Bytes QvSimSetupPose(uint8_t port, uint8_t mask) { return QvSimMessage(kStatusKey, Bytes{port, 0x01, mask}); }

Bytes QvSimHeading(uint8_t port, float degrees) {
  Bytes payload{port, 0x03};
  QvSimAppendFloat(payload, degrees);
  return QvSimMessage(kStatusKey, payload);
}

Bytes QvSimError(uint8_t port, uint8_t code, uint8_t detail) {
  return QvSimMessage(kErrorKey, Bytes{port, code, detail});
}

Bytes QvSimVersion(uint8_t key, const char* text) {
  Bytes payload(text, text + strlen(text));
  payload.push_back(0);
  return QvSimMessage(key, payload);
}

uint8_t QvSimHubMaskBit(int slot) {
  static const uint8_t kBits[6] = {0, 0x20, 0x02, 0x01, 0x08, 0x04};
  return slot >= 1 && slot <= 5 ? kBits[slot] : 0;
}

uint8_t QvSimExtraMaskBit(int sensorId) {
  switch (sensorId) {
    case 11: return 0x01;
    case 12: return 0x02;
    case 13: return 0x04;
    case 16: return 0x08;
    case 17: return 0x10;
    default: return 0;
  }
}

uint32_t QvSimPackQuaternion(QvSimQuaternion q) {
  float c[4] = {q.w, q.x, q.y, q.z};
  int largest = 0;
  for (int i = 1; i < 4; ++i) {
    // The strict comparison keeps the earlier component on a tie.
    if (fabsf(c[i]) > fabsf(c[largest])) largest = i;
  }
  // A quaternion and its negative are the same rotation, so flipping all four signs loses nothing.
  if (c[largest] < 0.0f) {
    for (float& v : c) v = -v;  // the left-out component is rebuilt as non-negative
  }
  // With all four components at 0.5, w counts as largest and the top two bits are 3. The others
  // each round from 361.3 to 361 (0x169); z, y and x fill bits 0-9, 10-19 and 20-29, giving
  // 0xD695A569.
  static const uint32_t kCode[4] = {3, 0, 1, 2};  // w, x, y, z left out
  static const int kFieldOrder[4] = {0, 3, 2, 1};
  uint32_t packed = kCode[largest] << 30;
  int field = 0;
  for (int component : kFieldOrder) {
    if (component == largest) continue;
    long magnitude = lroundf(fabsf(c[component]) / kPackedStep);
    // A magnitude of 512 would set the sign bit, so rounding past the range is clamped.
    if (magnitude > 511) magnitude = 511;
    uint32_t bits = static_cast<uint32_t>(magnitude);
    // Zero never gets a sign bit, so it has one encoding.
    if (c[component] < 0.0f && magnitude != 0) bits |= 0x200u;
    packed |= bits << (10 * field);
    ++field;
  }
  return packed;
}

Bytes QvSimFramePacket(int format, uint64_t sequence, const std::vector<QvSimSample>& samples, bool layoutFlag) {
  const QvSimSample* bySensor[52] = {nullptr};
  bool port[2] = {false, false};
  for (const QvSimSample& sample : samples) {
    if (sample.sensorId < 1 || sample.sensorId > 51) continue;
    // The pointers refer into samples, which must stay unchanged until the records are written. If
    // a hub sensor appears twice, the later sample wins.
    bySensor[sample.sensorId] = &sample;
    if (sample.sensorId <= 5) port[0] = true;
    else if (sample.sensorId <= 10) port[1] = true;
  }
  Bytes out{static_cast<uint8_t>(format == 3 ? 0xB5 : 0xB4), 0x00, 0x00, 0x00};
  if (format == 3) {
    // Format 3 sends only the low 32 bits of the sequence, which makes its header 8 bytes instead
    // of 12.
    QvSimAppend32(out, static_cast<uint32_t>(sequence));
  } else {
    QvSimAppend32(out, static_cast<uint32_t>(sequence & 0xFFFFFFFFu));
    QvSimAppend32(out, static_cast<uint32_t>(sequence >> 32));
  }
  for (int p = 0; p < 2; ++p) {
    if (port[p]) AppendHubRecord(out, format, p, bySensor, layoutFlag);
  }
  for (const QvSimSample& sample : samples) {
    if (sample.sensorId >= 1 && sample.sensorId <= 10) continue;
    // Single records of one format are equally long, so once one does not fit no later one can.
    // With both hub records in format 2, 384 bytes are used; three singles reach 492 and a fourth
    // would need 528.
    if (out.size() + SingleRecordSize(format) > static_cast<size_t>(kSimMaxDatagram)) break;
    out.push_back(kRecordSingle);
    if (format == 3) {
      out.push_back(static_cast<uint8_t>(sample.sensorId));
      QvSimAppend32(out, QvSimPackQuaternion(sample.rotation));
    } else {
      AppendEntry(out, format, static_cast<uint8_t>(sample.sensorId), sample);
    }
  }
  // The total is known only now, so the length replaces the zeros written at the start.
  out[2] = static_cast<uint8_t>(out.size() & 0xFF);
  out[3] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

std::vector<int> QvSimSensorsLeftOut(int format, const std::vector<QvSimSample>& samples) {
  std::vector<QvSimSample> hub;
  for (const QvSimSample& s : samples) {
    if (s.sensorId >= 1 && s.sensorId <= 10) hub.push_back(s);
  }
  // The frame's header and hub records come first; the single records share what is left.
  const size_t used = QvSimFramePacket(format, 0, hub).size();
  // The comparison keeps the unsigned subtraction from wrapping to a huge room.
  const size_t room = used < static_cast<size_t>(kSimMaxDatagram) ? kSimMaxDatagram - used : 0;
  // In format 1 with both hub records, 204 bytes are used, so (512 - 204) / 18 leaves space for 17
  // singles.
  size_t fitting = room / SingleRecordSize(format);
  std::vector<int> leftOut;
  for (const QvSimSample& s : samples) {
    if (s.sensorId >= 1 && s.sensorId <= 10) continue;
    if (fitting > 0) {
      --fitting;
    } else {
      leftOut.push_back(s.sensorId);
    }
  }
  return leftOut;
}

}  // namespace quvo::sim
