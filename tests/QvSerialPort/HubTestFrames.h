// Hand-built Hub frames for the serial tests, written byte by byte from the frame layout
// (key, length, code, code bytes; data frames with five sensor entries), and a small
// harness that feeds bytes to an unopened iQSerialPort and runs its Update.
#ifndef QUVO_TESTS_QVSERIALPORT_HUBTESTFRAMES_H
#define QUVO_TESTS_QVSERIALPORT_HUBTESTFRAMES_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "QvRecords/QvMotionData.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/iQSerialPort.h"

namespace quvo::test {

using Bytes = std::vector<uint8_t>;

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes ErrorFrame(uint8_t code, uint8_t detail) { return {0x1E, 6, code, detail, 0x00, 0xEF}; }
inline Bytes MaskFrame(uint8_t code, uint8_t mask) { return {0xFE, 5, code, mask, 0xEF}; }
inline Bytes CheckFrame(uint8_t b3, uint8_t b4, uint8_t b5) { return {0xFE, 7, 0xD3, b3, b4, b5, 0xEF}; }
inline Bytes HeadingFrame(float degrees) {
  Bytes out = {0xFE, 8, 0xD2, 0, 0, 0, 0, 0xEF};
  memcpy(&out[3], &degrees, 4);  // little-endian host
  return out;
}

struct TestEntry {
  int slot;          // the byte written as the slot number
  float q[4];        // w, x, y, z
  int16_t raw[9];    // format 2 only
};

// Entry e (0-4) has slot e + 1 and values that tell the entries apart.
inline TestEntry DefaultEntry(int e, float scale = 1.0f) {
  TestEntry entry{};
  entry.slot = e + 1;
  entry.q[0] = 0.5f * scale;
  entry.q[1] = 0.1f * (e + 1);
  entry.q[2] = -0.2f * (e + 1);
  entry.q[3] = 0.01f * (e + 1) * scale;
  for (int r = 0; r < 9; ++r) entry.raw[r] = static_cast<int16_t>((e + 1) * 1000 - r * 333);
  return entry;
}

// A data frame: FE, 95 or 185, six uninterpreted zero bytes, the layout flag at offset 8,
// five entries from offset 9 (slot; nine int16 in format 2; four float32), a tail byte.
inline Bytes DataFrame(int format, int layout, const TestEntry entries[5]) {
  const bool raw = format == 2;
  const int entrySize = raw ? 35 : 17;
  Bytes out(raw ? 185 : 95, 0);
  out[0] = 0xFE;
  out[1] = static_cast<uint8_t>(out.size());
  out[8] = static_cast<uint8_t>(layout);
  for (int e = 0; e < 5; ++e) {
    uint8_t* at = &out[9 + e * entrySize];
    at[0] = static_cast<uint8_t>(entries[e].slot);
    int offset = 1;
    if (raw) {
      memcpy(at + offset, entries[e].raw, 18);
      offset += 18;
    }
    memcpy(at + offset, entries[e].q, 16);
  }
  out.back() = 0xEF;
  return out;
}

inline Bytes DefaultDataFrame(int format, float scale = 1.0f) {
  TestEntry entries[5];
  for (int e = 0; e < 5; ++e) entries[e] = DefaultEntry(e, scale);
  return DataFrame(format, 0, entries);
}

// Device reports that reach the error function.
struct Report {
  int portType;
  int code;
  unsigned char detail;
  bool operator==(const Report& o) const {
    return portType == o.portType && code == o.code && detail == o.detail;
  }
};

inline std::vector<Report>& Reports() {
  static std::vector<Report> reports;
  return reports;
}

inline void RecordReport(iQSerialPort*, int portType, int code, unsigned char detail) {
  Reports().push_back({portType, code, detail});
}

// An unopened port with a frame record and a device table of 51 entries.
class PortHarness {
 public:
  explicit PortHarness(int portType = 0) : records(kQVNumSensors), devices(kQVNumSensors) {
    port.SetPortType(portType);
    for (auto& r : records) QVResetSensorRecord(&r);
    for (int i = 0; i < kQVNumSensors; ++i) devices[i] = {i + 1, 0, 0};
    frame.sensorCount = kQVNumSensors;
    frame.sensors = records.data();
    status.deviceCount = kQVNumSensors;
    status.devices = devices.data();
    Reports().clear();
    QVBindSerialPortFunction(nullptr, &RecordReport);
  }
  ~PortHarness() { QVBindSerialPortFunction(nullptr, nullptr); }

  void Feed(const Bytes& bytes) { port.ReceivedHubData(static_cast<int>(bytes.size()), bytes.data()); }
  int Update(int step, int format = 1) {
    return port.Update(step, format, &status, &frame, &errorFlag, headings);
  }
  const iQSensorMotionData& Sensor(int id) const { return records[id - 1]; }

  iQSerialPort port;
  std::vector<iQSensorMotionData> records;
  std::vector<iQDeviceStatus> devices;
  iQRawMotionData frame{};
  iQDevicesStatusData status{};
  unsigned errorFlag = 0;
  float headings[2] = {-10000.0f, -10000.0f};
};

}  // namespace quvo::test

#endif
