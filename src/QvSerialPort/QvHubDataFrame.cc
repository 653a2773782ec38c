// Decoding of a Hub data frame's sensor entries.
#include "QvSerialPort/QvHubDataFrame.h"

#include "QvSerialPort/QvHubFraming.h"
#include "runtime/QvLittleEndian.h"

int QVDecodeHubDataFrame(const unsigned char* frame, int length, int format, int portType, iQRawMotionData* out) {
  // The exact length keeps every read inside the frame: five 17-byte entries from offset 9 end at
  // 94 of 95 bytes, five 35-byte entries at 184 of 185.
  if (frame == nullptr || (format != 1 && format != 2) || length != QVHubDataFrameLength(format)) return -1;
  if (portType != 0 && portType != 1) return -1;
  const bool raw = format == 2;
  const int entryLength = raw ? kQVHubEntryLength2 : kQVHubEntryLength1;
  const bool remap = frame[kQVHubLayoutFlagOffset] == 1;
  const bool records = out != nullptr && out->sensors != nullptr;
  int decoded = 0;
  for (int e = 0; e < kQVHubSensorsPerPort; ++e) {
    const unsigned char* entry = frame + kQVHubFirstEntryOffset + e * entryLength;
    int slot = entry[0];
    // Out-of-range values pass through the remap unchanged, so the check below still rejects them.
    // Slot 2 becomes 4, which on port 1 is sensor 9.
    if (remap) slot = QVRemapHubSlot(slot);
    // The slot byte comes from the device: one outside 1-5 names no sensor of this port.
    if (slot < 1 || slot > kQVHubSensorsPerPort) continue;
    ++decoded;
    const int id = QVHubSensorId(portType, slot);
    // Already counted above: with sensorCount 5, sensor 8 adds to the result but is not stored.
    if (!records || id > out->sensorCount) continue;
    iQSensorMotionData& record = out->sensors[id - 1];
    record.sensorId = id;
    const unsigned char* at = entry + 1;
    if (raw) {
      for (int r = 0; r < kQVNumRawReadings; ++r) record.rawData[r] = QVLoadInt16LE(at + 2 * r);
      // Format 2 puts the quaternion 19 bytes into the entry, format 1 just 1.
      at += 2 * kQVNumRawReadings;
    }
    record.quaternion.w = QVLoadFloatLE(at);
    record.quaternion.x = QVLoadFloatLE(at + 4);
    record.quaternion.y = QVLoadFloatLE(at + 8);
    record.quaternion.z = QVLoadFloatLE(at + 12);
  }
  // Runs for port 1 frames too, copying whatever quaternion sensor 1's record then holds; sensor
  // 51's id stays unchanged.
  if (records && out->sensorCount >= kQVNumSensors) {
    out->sensors[kQVNumSensors - 1].quaternion = out->sensors[0].quaternion;
  }
  return decoded;
}
