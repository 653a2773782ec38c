// Decoding of the Transponder's frame data: the packed 32-bit quaternion, the record body
// sizes, and ParseKeyData for every record kind and data format, including records that
// name sensors outside the frame.
#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>

#include "NetworkTestSupport.h"
#include "QvConnection/QvNetworkRecords.h"
#include "QvNetwork/QvUDPFraming.h"
#include "QvSimWire.h"

namespace {

using quvo::test::Bytes;
using quvo::test::TestNetworkConnection;

// One step of a packed field: the largest a left-in component can be (1 / sqrt(2)) over the
// 511 steps of its 9-bit magnitude.
const double kStep = 1.0 / (M_SQRT2 * 511.0);

struct PackedCase {
  const char* name;
  uint32_t packed;  // bits 30-31 the left-out component, then three 10-bit sign-and-magnitude fields
  float w, x, y, z;  // the rotation it stands for, worked out by hand
};

TEST(PackedQuaternion, DecodesFieldsInTheirOrder) {
  const PackedCase cases[] = {
      {"only the top bits: w left out, the rest 0", 0xC0000000u, 1, 0, 0, 0},
      {"all zero: x left out", 0x00000000u, 0, 1, 0, 0},
      // w left out (code 3): z in bits 0-9, y in 10-19, x in 20-29. 100 steps are 0.138377061,
      // which leaves 0.990379619 for w.
      {"w out, x field", 0xC6400000u, 0.990379619f, 0.138377061f, 0, 0},
      {"w out, y field", 0xC0019000u, 0.990379619f, 0, 0.138377061f, 0},
      {"w out, negative z", 0xC0000232u, 0.997603602f, 0, 0, -0.069188530f},  // 50 steps, sign bit 9
      // x left out (code 0): w in 0-9, z in 10-19, y in 20-29. 300 steps: 0.415131183.
      {"x out, w field", 0x0000012Cu, 0.415131183f, 0.909761563f, 0, 0},
      {"x out, z field", 0x0004B000u, 0, 0.909761563f, 0, 0.415131183f},
      // y left out (code 1): w, z, x.
      {"y out, negative x", 0x60700000u, 0, -0.009686394f, 0.999953086f, 0},  // 7 steps
      // z left out (code 2): w, y, x.
      {"z out, y field", 0x80002400u, 0, 0, 0.012453935f, 0.999922447f},  // 9 steps
  };
  for (const PackedCase& c : cases) {
    SCOPED_TRACE(c.name);
    iQQuaternionData q;
    QVDecompressQuaternion(c.packed, &q);
    EXPECT_NEAR(q.w, c.w, 1e-6f);
    EXPECT_NEAR(q.x, c.x, 1e-6f);
    EXPECT_NEAR(q.y, c.y, 1e-6f);
    EXPECT_NEAR(q.z, c.z, 1e-6f);
    // The table itself, against the simulator's independent packer.
    EXPECT_EQ(quvo::sim::QvSimPackQuaternion({c.w, c.x, c.y, c.z}), c.packed);
  }
}

TEST(PackedQuaternion, InconsistentFieldsClampTheRebuiltComponentToZero) {
  // Three magnitudes of 511 square to 1.5: the remainder is negative.
  const uint32_t packed = 0xDFF7FDFFu;  // code 3 (w left out), three fields of +511
  iQQuaternionData q;
  QVDecompressQuaternion(packed, &q);
  EXPECT_EQ(q.w, 0.0f);
  EXPECT_FALSE(std::isnan(q.w));
  EXPECT_NEAR(q.x, 0.707106781f, 1e-6f);  // 511 steps: 1 / sqrt(2)
}

TEST(PackedQuaternion, RoundTripsTheSimulatorsIndependentPacker) {
  std::mt19937 random(7);
  std::normal_distribution<float> normal;
  for (int i = 0; i < 2000; ++i) {
    float c[4] = {normal(random), normal(random), normal(random), normal(random)};
    const float n = sqrtf(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    quvo::sim::QvSimQuaternion in{c[0] / n, c[1] / n, c[2] / n, c[3] / n};
    iQQuaternionData out;
    QVDecompressQuaternion(quvo::sim::QvSimPackQuaternion(in), &out);
    // q and -q are the same rotation.
    const float dot = in.w * out.w + in.x * out.x + in.y * out.y + in.z * out.z;
    ASSERT_GT(fabsf(dot), 0.99995f) << "case " << i;
  }
}

TEST(RecordBodySize, DependsOnKeyAndFormat) {
  struct {
    int format;
    unsigned char key;
    int size;
  } const cases[] = {
      {1, 0xA1, 95}, {1, 0xA2, 95}, {1, 0xA3, 17}, {1, 0x77, 95},
      {2, 0xA1, 185}, {2, 0xA2, 185}, {2, 0xA3, 35}, {2, 0x00, 185},
      {3, 0xA1, 20}, {3, 0xA2, 20}, {3, 0xA3, 5}, {3, 0xFF, 20},
      {0, 0xA1, -1}, {4, 0xA3, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVNetworkRecordBodySize(c.format, c.key), c.size) << c.format << " " << int(c.key);
  }
}

// The simulator's frame packets, framed and decoded without a connection: every sensor it
// sent, in every format and both hub layouts, arrives with its rotation and readings.
TEST(FrameRecords, DecodeTheSimulatorsPacketsInEveryFormatAndLayout) {
  std::mt19937 random(11);
  std::normal_distribution<float> normal;
  std::vector<quvo::sim::QvSimSample> samples;
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 16, 17}) {
    float c[4] = {normal(random), normal(random), normal(random), normal(random)};
    const float n = sqrtf(c[0] * c[0] + c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    quvo::sim::QvSimSample sample{id, {c[0] / n, c[1] / n, c[2] / n, c[3] / n}, {}};
    for (int i = 0; i < 9; ++i) sample.raw[i] = static_cast<int16_t>(id * 100 - i * 37);
    samples.push_back(sample);
  }
  for (int format = 1; format <= 3; ++format) {
    for (bool layout : {false, true}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (layout ? ", remapped layout" : ""));
      const Bytes packet = quvo::sim::QvSimFramePacket(format, 42, samples, layout);
      QvUDPPacket framed{};
      ASSERT_GT(QVUDPPacketAt(packet.data(), static_cast<int>(packet.size()), QVUDPHeaderSize(format), &framed), 0);
      iQSensorMotionData records[kQVNumSensors];
      for (iQSensorMotionData& r : records) QVResetSensorRecord(&r);
      iQRawMotionData frame{};
      frame.sensors = records;
      frame.sensorCount = kQVNumSensors;
      QVDecodeNetworkRecords(format, framed.payload, framed.payloadLength, framed.length - kQVUDPHeaderFull, &frame);
      const std::vector<int> leftOut = quvo::sim::QvSimSensorsLeftOut(format, samples);
      int decoded = 0;
      for (const auto& sample : samples) {
        const iQSensorMotionData& r = records[sample.sensorId - 1];
        if (std::find(leftOut.begin(), leftOut.end(), sample.sensorId) != leftOut.end()) {
          EXPECT_EQ(r.sensorId, -1) << sample.sensorId;
          continue;
        }
        SCOPED_TRACE(sample.sensorId);
        ++decoded;
        ASSERT_EQ(r.sensorId, sample.sensorId);
        const float tolerance = format == 3 ? 2e-3f : 0.0f;
        const float dot = r.quaternion.w * sample.rotation.w + r.quaternion.x * sample.rotation.x +
                          r.quaternion.y * sample.rotation.y + r.quaternion.z * sample.rotation.z;
        const float sign = dot < 0 ? -1.0f : 1.0f;  // the packed form may flip the whole quaternion
        EXPECT_NEAR(sign * r.quaternion.w, sample.rotation.w, tolerance);
        EXPECT_NEAR(sign * r.quaternion.x, sample.rotation.x, tolerance);
        EXPECT_NEAR(sign * r.quaternion.y, sample.rotation.y, tolerance);
        EXPECT_NEAR(sign * r.quaternion.z, sample.rotation.z, tolerance);
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r.rawData[i], format == 2 ? sample.raw[i] : 0) << "reading " << i;
      }
      EXPECT_GE(decoded, 12);
      EXPECT_EQ(records[50].quaternion.w, records[0].quaternion.w);  // sensor 51 copies sensor 1
    }
  }
}

class ParseKeyData : public ::testing::Test {
 protected:
  // Parses a record (key byte first) in the given format; the returned body size.
  int Parse(int format, Bytes record) {
    connection.SetMocapDataFormat(format);
    return connection.ParseKeyData(record.data() + 1, record[0]);
  }
  const iQSensorMotionData& Sensor(int id) { return connection.frame.sensors[id - 1]; }
  int FilledSensors() {
    int filled = 0;
    for (int i = 0; i < kQVNumSensors; ++i) filled += connection.frame.sensors[i].sensorId != -1 ? 1 : 0;
    return filled;
  }
  TestNetworkConnection connection;
};

TEST_F(ParseKeyData, HubRecordsRemapSlotsWhenTheLayoutFlagIsSet) {
  const uint8_t slots[5] = {1, 2, 3, 4, 5};
  struct {
    uint8_t key;
    uint8_t layout;
    int sensors[5];  // sensor that entry k fills
  } const cases[] = {
      {0xA1, 1, {1, 4, 5, 2, 3}},
      {0xA2, 1, {6, 9, 10, 7, 8}},
      {0xA1, 0, {1, 2, 3, 4, 5}},
      {0xA2, 0, {6, 7, 8, 9, 10}},
  };
  for (int format : {1, 2}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << "format " << format << " key " << int(c.key) << " layout " << int(c.layout));
      TestNetworkConnection fresh;
      fresh.SetMocapDataFormat(format);
      Bytes record = quvo::test::HubRecord(format, c.key, c.layout, slots, 10);
      EXPECT_EQ(fresh.ParseKeyData(record.data() + 1, c.key), format == 1 ? 95 : 185);
      for (int k = 0; k < 5; ++k) {
        const iQSensorMotionData& s = fresh.frame.sensors[c.sensors[k] - 1];
        EXPECT_EQ(s.sensorId, c.sensors[k]);
        EXPECT_FLOAT_EQ(s.quaternion.x, (10 + k) / 100.0f);
        EXPECT_FLOAT_EQ(s.quaternion.w, 0.5f);
        EXPECT_EQ(s.rawData[0], format == 2 ? 100 * k : 0);
      }
    }
  }
}

TEST_F(ParseKeyData, SingleRecordOfFormat2CarriesRawReadingsBeforeTheQuaternion) {
  EXPECT_EQ(Parse(2, quvo::test::SingleRecord(2, 12, quvo::test::Tagged(33), -4)), 35);
  const iQSensorMotionData& s = Sensor(12);
  EXPECT_EQ(s.sensorId, 12);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(s.rawData[i], -4 + i);
  }
  EXPECT_FLOAT_EQ(s.quaternion.x, 0.33f);
  EXPECT_FLOAT_EQ(s.quaternion.z, -0.25f);
  EXPECT_EQ(s.fixedWord, kQVSensorFixedWord);
}

TEST_F(ParseKeyData, SingleRecordOfFormat1LeavesRawReadingsAlone) {
  connection.frame.sensors[15].rawData[4] = 77;
  EXPECT_EQ(Parse(1, quvo::test::SingleRecord(1, 16, quvo::test::Tagged(5))), 17);
  EXPECT_EQ(Sensor(16).sensorId, 16);
  EXPECT_EQ(Sensor(16).rawData[4], 77);
  EXPECT_FLOAT_EQ(Sensor(16).quaternion.x, 0.05f);
}

TEST_F(ParseKeyData, PackedRecordsFillSensorsInOrder) {
  Bytes hub{0xA2};
  for (int k = 0; k < 5; ++k) quvo::test::Append32(hub, (3u << 30) | (static_cast<uint32_t>(10 * (k + 1)) << 20));
  EXPECT_EQ(Parse(3, hub), 20);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(Sensor(6 + k).sensorId, 6 + k);
    EXPECT_NEAR(Sensor(6 + k).quaternion.x, 10 * (k + 1) * kStep, 1e-6f);
  }
  Bytes single{0xA3, 17};
  quvo::test::Append32(single, 0xC0000000u);
  EXPECT_EQ(Parse(3, single), 5);
  EXPECT_EQ(Sensor(17).sensorId, 17);
  EXPECT_FLOAT_EQ(Sensor(17).quaternion.w, 1.0f);
}

TEST_F(ParseKeyData, RecordsNamingSensorsOutsideTheFrameAreDropped) {
  const uint8_t zeroSlot[5] = {0, 0, 0, 0, 0};
  const uint8_t highSlots[5] = {47, 50, 200, 255, 46};  // +5: 52, 55, 205, 260, 51
  struct {
    const char* name;
    int format;
    Bytes record;
    int filled;  // sensors that may be written
  } const cases[] = {
      {"single id 0", 1, quvo::test::SingleRecord(1, 0, quvo::test::Tagged(1)), 0},
      {"single id 52", 1, quvo::test::SingleRecord(1, 52, quvo::test::Tagged(1)), 0},
      {"single id 255, raw", 2, quvo::test::SingleRecord(2, 255, quvo::test::Tagged(1)), 0},
      {"port 0 slots 0", 1, quvo::test::HubRecord(1, 0xA1, 0, zeroSlot, 1), 0},
      {"port 1 slots past 51", 2, quvo::test::HubRecord(2, 0xA2, 0, highSlots, 1), 1},
      {"packed single id 0", 3, Bytes{0xA3, 0, 0, 0, 0, 0xC0}, 0},
      {"packed single id 99", 3, Bytes{0xA3, 99, 0, 0, 0, 0xC0}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestNetworkConnection fresh;
    fresh.SetMocapDataFormat(c.format);
    Bytes record = c.record;
    EXPECT_EQ(fresh.ParseKeyData(record.data() + 1, record[0]), QVNetworkRecordBodySize(c.format, record[0]));
    int filled = 0;
    for (int i = 0; i < kQVNumSensors; ++i) filled += fresh.frame.sensors[i].sensorId != -1 ? 1 : 0;
    EXPECT_EQ(filled, c.filled);
  }
  // The one in-range id of the port 1 case (46 + 5) lands on sensor 51.
  TestNetworkConnection fresh;
  fresh.SetMocapDataFormat(2);
  Bytes record = quvo::test::HubRecord(2, 0xA2, 0, highSlots, 1);
  fresh.ParseKeyData(record.data() + 1, 0xA2);
  EXPECT_EQ(fresh.frame.sensors[50].sensorId, 51);
}

TEST_F(ParseKeyData, UnknownKeysAreSkippedAndUnknownFormatsRefused) {
  Bytes other(96, 0);
  other[0] = 0x42;
  EXPECT_EQ(Parse(1, other), 95);
  EXPECT_EQ(FilledSensors(), 0);
  EXPECT_EQ(Parse(4, quvo::test::SingleRecord(1, 3, quvo::test::Tagged(1))), -1);
  EXPECT_EQ(FilledSensors(), 0);
}

}  // namespace
