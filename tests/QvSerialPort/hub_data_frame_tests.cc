// Decoding of Hub data frames (QVDecodeHubDataFrame) against the Hub simulator's own encoder:
// each case encodes five samples with the simulator, decodes the bytes and compares every
// field with what was encoded -- both formats, both hub ports, both slot layouts, extreme
// values, slot bytes that name no sensor -- and frames that cannot be decoded change nothing.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "HubSimFrames.h"
#include "HubSimMotion.h"
#include "QvRecords/QvMotionData.h"
#include "QvSerialPort/QvHubDataFrame.h"

namespace {

using quvo::hubsim::SensorSample;

// A frame record of every sensor, all reset.
struct Records {
  Records() : sensors(kQVNumSensors) {
    for (auto& r : sensors) QVResetSensorRecord(&r);
    frame.sensorCount = kQVNumSensors;
    frame.sensors = sensors.data();
  }
  const iQSensorMotionData& Sensor(int id) const { return sensors[id - 1]; }
  std::vector<iQSensorMotionData> sensors;
  iQRawMotionData frame{};
};

// The walk's samples of a hub port at a time.
std::vector<SensorSample> Walk(int hubPort, double seconds) {
  std::vector<SensorSample> samples;
  for (int slot = 1; slot <= 5; ++slot) samples.push_back(quvo::hubsim::SampleMotion(5 * hubPort + slot, seconds));
  return samples;
}

// Values at the edges of their types, on port 0's sensors.
std::vector<SensorSample> Extremes() {
  std::vector<SensorSample> samples = Walk(0, 0.0);
  const float values[5][4] = {
      {-0.0f, 1.0f, -1.0f, 0.0f},
      {std::numeric_limits<float>::max(), std::numeric_limits<float>::lowest(), 1e-40f, -1e-40f},
      {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), 0.5f, -0.5f},
      {std::numeric_limits<float>::min(), 3.0e38f, -2.5e-38f, 123456.789f},
      {0.70710677f, 0.0f, 0.0f, -0.70710677f},
  };
  const int16_t readings[5] = {-32768, 32767, 0, -1, 1};
  for (int e = 0; e < 5; ++e) {
    for (int c = 0; c < 4; ++c) samples[e].quaternion[c] = values[e][c];
    for (int r = 0; r < 9; ++r) samples[e].raw[r] = static_cast<int16_t>(readings[(e + r) % 5]);
  }
  return samples;
}

// Slot bytes 0, 6 and 200 (sensor ids the port does not have) on port 1.
std::vector<SensorSample> ForeignSlots() {
  std::vector<SensorSample> samples = Walk(1, 2.0);
  samples[1].sensorId = 5;    // slot byte 0
  samples[2].sensorId = 11;   // slot byte 6
  samples[3].sensorId = 205;  // slot byte 200
  return samples;
}

struct DecodeCase {
  const char* name;
  int format;
  int hubPort;
  int layoutFlag;
  std::vector<SensorSample> samples;
};

void ExpectDecoded(const Records& r, const DecodeCase& c) {
  int expected = 0;
  for (const SensorSample& s : c.samples) {
    const int slot = s.sensorId - 5 * c.hubPort;
    if (slot < 1 || slot > 5) continue;
    ++expected;
    const iQSensorMotionData& record = r.Sensor(s.sensorId);
    SCOPED_TRACE(testing::Message() << "sensor " << s.sensorId);
    EXPECT_EQ(record.sensorId, s.sensorId);
    // Bit for bit: the decoder moves the encoded words, it computes nothing.
    const float decoded[4] = {record.quaternion.w, record.quaternion.x, record.quaternion.y, record.quaternion.z};
    for (int q = 0; q < 4; ++q) EXPECT_EQ(memcmp(&decoded[q], &s.quaternion[q], sizeof(float)), 0) << "component " << q;
    for (int k = 0; k < 9; ++k) EXPECT_EQ(record.rawData[k], c.format == 2 ? s.raw[k] : 0) << "reading " << k;
  }
  // Nothing else was written, but sensor 51, which repeats sensor 1's orientation.
  int written = 0;
  for (int id = 1; id < kQVNumSensors; ++id) written += r.Sensor(id).sensorId != -1 ? 1 : 0;
  EXPECT_EQ(written, expected);
  EXPECT_EQ(r.Sensor(51).sensorId, -1);
  EXPECT_EQ(memcmp(&r.Sensor(51).quaternion, &r.Sensor(1).quaternion, sizeof(iQQuaternionData)), 0);
}

TEST(HubDataFrame, DecodesWhatTheSimulatorEncoded) {
  const DecodeCase cases[] = {
      {"format 1, port 0", 1, 0, 0, Walk(0, 0.25)},
      {"format 2, port 0", 2, 0, 0, Walk(0, 1.5)},
      {"format 1, port 1", 1, 1, 0, Walk(1, 0.75)},
      {"format 2, port 1", 2, 1, 0, Walk(1, 3.0)},
      {"format 1, port 0, second slot layout", 1, 0, 1, Walk(0, 4.0)},
      {"format 2, port 1, second slot layout", 2, 1, 1, Walk(1, 5.5)},
      {"format 2, extreme values", 2, 0, 0, Extremes()},
      {"format 1, extreme values, second slot layout", 1, 0, 1, Extremes()},
      {"format 1, slot bytes naming no sensor", 1, 1, 0, ForeignSlots()},
      {"format 2, slot bytes naming no sensor, second slot layout", 2, 1, 1, ForeignSlots()},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const quvo::hubsim::Bytes frame = quvo::hubsim::DataFrame(c.format, c.layoutFlag, c.hubPort, 1234, c.samples.data());
    Records r;
    int inPort = 0;
    for (const SensorSample& s : c.samples) inPort += s.sensorId - 5 * c.hubPort >= 1 && s.sensorId - 5 * c.hubPort <= 5;
    EXPECT_EQ(QVDecodeHubDataFrame(frame.data(), static_cast<int>(frame.size()), c.format, c.hubPort, &r.frame), inPort);
    ExpectDecoded(r, c);
    // Without records the entries are only counted.
    EXPECT_EQ(QVDecodeHubDataFrame(frame.data(), static_cast<int>(frame.size()), c.format, c.hubPort, nullptr), inPort);
  }
}

TEST(HubDataFrame, AFrameItCannotDecodeChangesNothing) {
  const std::vector<SensorSample> samples = Walk(0, 1.0);
  const quvo::hubsim::Bytes frame1 = quvo::hubsim::DataFrame(1, 0, 0, 1, samples.data());
  const quvo::hubsim::Bytes frame2 = quvo::hubsim::DataFrame(2, 0, 0, 1, samples.data());
  const int size1 = static_cast<int>(frame1.size());
  const struct {
    const char* name;
    const unsigned char* frame;
    int length;
    int format;
    int portType;
  } cases[] = {
      {"format 0", frame1.data(), size1, 0, 0},
      {"format 3", frame1.data(), size1, 3, 0},
      {"a format 1 frame read as format 2", frame1.data(), size1, 2, 0},
      {"a format 2 frame read as format 1", frame2.data(), static_cast<int>(frame2.size()), 1, 0},
      {"one byte short", frame1.data(), size1 - 1, 1, 0},
      {"port type 2", frame1.data(), size1, 1, 2},
      {"port type -1", frame1.data(), size1, 1, -1},
      {"no frame", nullptr, size1, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Records r;
    EXPECT_EQ(QVDecodeHubDataFrame(c.frame, c.length, c.format, c.portType, &r.frame), -1);
    for (int id = 1; id <= kQVNumSensors; ++id) EXPECT_EQ(r.Sensor(id).sensorId, -1) << id;
  }
}

TEST(HubDataFrame, ARecordWithFewerSensorsTakesOnlyThoseItHolds) {
  const std::vector<SensorSample> samples = Walk(1, 0.5);
  const quvo::hubsim::Bytes frame = quvo::hubsim::DataFrame(2, 0, 1, 9, samples.data());
  Records r;
  r.frame.sensorCount = 8;  // sensors 1-8: slots 4 and 5 of port 1 have no record
  EXPECT_EQ(QVDecodeHubDataFrame(frame.data(), static_cast<int>(frame.size()), 2, 1, &r.frame), 5);
  for (int id = 6; id <= 8; ++id) EXPECT_EQ(r.Sensor(id).sensorId, id);
  for (int id = 9; id <= kQVNumSensors; ++id) EXPECT_EQ(r.Sensor(id).sensorId, -1) << id;
}

}  // namespace
