// Decoding of the Transponder's data records.
#include "QvConnection/QvNetworkRecords.h"

#include <math.h>

#include "QvSerialPort/QvHubFraming.h"
#include "runtime/QvLittleEndian.h"

namespace {

inline void QVReadQuaternion(const unsigned char* bytes, iQQuaternionData* out) {
  out->w = QVLoadFloatLE(bytes);
  out->x = QVLoadFloatLE(bytes + 4);
  out->y = QVLoadFloatLE(bytes + 8);
  out->z = QVLoadFloatLE(bytes + 12);
}

// The record of sensor id, or null for ids outside the table (which would write outside the
// frame); marked as the sensor's. Each store below is small and inline, since a frame
// stores every sensor of the suit through one of them.
inline iQSensorMotionData* SensorRecord(iQRawMotionData* frame, int id) {
  if (id < 1 || id > kQVNumSensors) return nullptr;
  iQSensorMotionData* record = &frame->sensors[id - 1];
  record->sensorId = id;
  return record;
}

inline void StorePacked(iQRawMotionData* frame, int id, const iQQuaternionData& q) {
  if (iQSensorMotionData* record = SensorRecord(frame, id)) record->quaternion = q;
}

// An entry of the quaternion format or of the raw one: the slot byte, the raw readings
// (raw format only) and the quaternion.
inline void StoreEntry(iQRawMotionData* frame, int format, int id, const unsigned char* entry) {
  iQSensorMotionData* record = SensorRecord(frame, id);
  if (record == nullptr) return;
  if (format == kQVDataFormatRaw) {
    for (int i = 0; i < kQVNumRawReadings; ++i) record->rawData[i] = QVLoadInt16LE(entry + 1 + 2 * i);
    QVReadQuaternion(entry + 1 + 2 * kQVNumRawReadings, &record->quaternion);
  } else {
    QVReadQuaternion(entry + 1, &record->quaternion);
  }
}

}  // namespace

// The three sent components fill bits 0-29 and the fourth follows from unit length. For example,
// 0xC0000000 has code 3 and three zero fields, so w becomes 1: the identity.
void QVDecompressQuaternion(unsigned packed, iQQuaternionData* out) {
  // Bits 30-31 name the left-out component: 0 -> x, 1 -> y, 2 -> z, 3 -> w.
  const unsigned code = (packed >> 30) & 3u;
  const int missing = code == 3u ? 0 : static_cast<int>(code) + 1;
  static const int kFieldOrder[4] = {0, 3, 2, 1};  // w, z, y, x from the low bits up
  float components[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  float sum = 0.0f;
  int field = 0;
  for (int component : kFieldOrder) {
    if (component == missing) continue;
    const unsigned bits = (packed >> (10 * field)) & 0x3FFu;
    // Each field is sign and magnitude: bit 9 is the sign and the low nine bits the size, so 0x1FF
    // gives about 0.7071 and 0x3FF about -0.7071.
    float value = static_cast<float>(bits & 0x1FFu) * kQVPackedComponentScale;
    if ((bits & 0x200u) != 0) value = -value;
    components[component] = value;
    sum += value * value;
    // Advances only for a component that was sent, so the fields stay contiguous whichever one is
    // missing.
    ++field;
  }
  // Inconsistent data can leave a negative remainder: clamp it so the result is no NaN.
  const float rest = 1.0f - sum;
  components[missing] = sqrtf(rest > 0.0f ? rest : 0.0f);
  out->w = components[0];
  out->x = components[1];
  out->y = components[2];
  out->z = components[3];
}

// Sizes leave out the key byte. In format 1 a single record is 1 + 16 = 17 bytes and a hub record
// 8 + 1 + 5 * 17 + 1 = 95.
int QVNetworkRecordBodySize(int format, unsigned char key) {
  const bool single = key == kQVRecordSingle;
  switch (format) {
    case kQVDataFormatQuaternion: return single ? 17 : 95;
    case kQVDataFormatRaw: return single ? 35 : 185;
    case kQVDataFormatPacked: return single ? 5 : 20;
    default: return -1;
  }
}

int QVDecodeNetworkRecord(int format, unsigned char key, const unsigned char* body, iQRawMotionData* frame) {
  const int size = QVNetworkRecordBodySize(format, key);
  if (size < 0) return -1;
  const bool hub = key == kQVRecordHubPort0 || key == kQVRecordHubPort1;
  const int base = key == kQVRecordHubPort1 ? kQVHubSensorsPerPort : 0;
  if (format == kQVDataFormatPacked) {
    iQQuaternionData q;
    if (hub) {
      for (int k = 0; k < kQVHubSensorsPerPort; ++k) {
        QVDecompressQuaternion(QVLoadUInt32LE(body + 4 * k), &q);
        StorePacked(frame, base + k + 1, q);
      }
    } else if (key == kQVRecordSingle) {
      QVDecompressQuaternion(QVLoadUInt32LE(body + 1), &q);
      StorePacked(frame, body[0], q);
    }
    return size;
  }
  const int entrySize = format == kQVDataFormatRaw ? kQVHubEntryLength2 : kQVHubEntryLength1;
  if (hub) {
    const int layout = body[kQVHubLayoutFlagOffset];
    for (int k = 0; k < kQVHubSensorsPerPort; ++k) {
      const unsigned char* entry = body + kQVHubFirstEntryOffset + k * entrySize;
      const int slot = layout == 1 ? QVRemapHubSlot(entry[0]) : entry[0];
      StoreEntry(frame, format, slot + base, entry);
    }
  } else if (key == kQVRecordSingle) {
    StoreEntry(frame, format, body[0], body);
  }
  return size;
}

// The limit bounds where a key may start, the length where a body may end. The limit must not
// exceed the length, since the key is read before the length is checked.
void QVDecodeNetworkRecords(int format, const unsigned char* records, int length, int limit, iQRawMotionData* frame) {
  int offset = 0;
  while (offset < limit) {
    const unsigned char key = records[offset];
    const int size = QVNetworkRecordBodySize(format, key);
    // A body that would run past the packet is not read.
    if (size < 0 || offset + 1 + size > length) break;
    // The added 1 is the key byte: a format 1 single record at offset 0 puts the next key at 18.
    offset += QVDecodeNetworkRecord(format, key, records + offset + 1, frame) + 1;
  }
  // Runs even when the walk stopped early or brought no sensor 1, copying whatever quaternion the
  // frame then holds. It replaces one sent for sensor 51, whose id and raw readings stay.
  frame->sensors[kQVNumSensors - 1].quaternion = frame->sensors[0].quaternion;
}
