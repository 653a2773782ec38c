// Decoding of Hub data frames: formats 1 and 2, the two hub ports, the second slot
// layout, slot bytes outside 1-5, the skip count after a capture start, and sensor 51.
#include <gtest/gtest.h>

#include "QvSerialPort/HubTestFrames.h"

namespace {

using quvo::test::DataFrame;
using quvo::test::DefaultEntry;
using quvo::test::PortHarness;
using quvo::test::TestEntry;

// Pass raw as false for format 1 frames, which carry no readings. The loop condition then ends it
// before the first comparison.
void ExpectEntry(const iQSensorMotionData& record, int id, const TestEntry& entry, bool raw) {
  EXPECT_EQ(record.sensorId, id);
  EXPECT_FLOAT_EQ(record.quaternion.w, entry.q[0]);
  EXPECT_FLOAT_EQ(record.quaternion.x, entry.q[1]);
  EXPECT_FLOAT_EQ(record.quaternion.y, entry.q[2]);
  EXPECT_FLOAT_EQ(record.quaternion.z, entry.q[3]);
  for (int r = 0; r < 9 && raw; ++r) EXPECT_EQ(record.rawData[r], entry.raw[r]) << "reading " << r;
}

TEST(HubMotion, DecodesBothFormatsOnBothPorts) {
  struct Case {
    int format;
    int portType;
    // The expected return value is the frame's length. Format 2 adds nine readings of two bytes to
    // each of the five entries: 95 + 5 * 9 * 2 = 185.
    int result;
  } cases[] = {{1, 0, 95}, {2, 0, 185}, {1, 1, 95}, {2, 1, 185}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " port " << c.portType);
    PortHarness h(c.portType);
    TestEntry entries[5];
    for (int e = 0; e < 5; ++e) entries[e] = DefaultEntry(e);
    entries[1].raw[8] = -32768;  // the sign survives
    const auto frame = DataFrame(c.format, 0, entries);
    EXPECT_EQ(h.port.ParseMotionData(c.format, frame.data(), &h.frame), c.result);
    // Entry e belongs to slot e + 1, and port 1 starts after sensor 5: entry 2 on port 1 is sensor
    // 5 + 2 + 1 = 8.
    for (int e = 0; e < 5; ++e) ExpectEntry(h.Sensor(5 * c.portType + e + 1), 5 * c.portType + e + 1, entries[e], c.format == 2);
    // The other port's sensors are untouched.
    for (int id = 1; id <= 10; ++id) {
      // True for the sensors of the port that was not decoded: ids 6-10 when the port type is 0,
      // ids 1-5 when it is 1.
      if ((id > 5) != (c.portType == 1)) {
        EXPECT_EQ(h.Sensor(id).sensorId, -1) << "sensor " << id;
      }
    }
    // Format 1 carries no raw readings: they keep their values.
    if (c.format == 1) {
      EXPECT_EQ(h.Sensor(5 * c.portType + 1).rawData[0], 0);
    }
  }
}

TEST(HubMotion, SensorOneIsCopiedIntoSensor51) {
  // Port type 0 is needed here, since sensor 1 is slot 1 of that port.
  PortHarness h(0);
  const auto frame = quvo::test::DefaultDataFrame(1);
  h.port.ParseMotionData(1, frame.data(), &h.frame);
  EXPECT_FLOAT_EQ(h.Sensor(51).quaternion.w, h.Sensor(1).quaternion.w);
  EXPECT_FLOAT_EQ(h.Sensor(51).quaternion.x, h.Sensor(1).quaternion.x);
  EXPECT_FLOAT_EQ(h.Sensor(51).quaternion.z, h.Sensor(1).quaternion.z);
}

TEST(HubMotion, TheSecondLayoutRemapsSlots) {
  // Wire slot -> sensor slot: 1 stays 1; 2 and 3 become 4 and 5; 4 and 5 become 2 and 3.
  const int remapped[6] = {0, 1, 4, 5, 2, 3};
  for (int portType = 0; portType <= 1; ++portType) {
    for (int layout = 0; layout <= 1; ++layout) {
      SCOPED_TRACE(testing::Message() << "port " << portType << " layout " << layout);
      PortHarness h(portType);
      TestEntry entries[5];
      for (int e = 0; e < 5; ++e) entries[e] = DefaultEntry(e);
      const auto frame = DataFrame(1, layout, entries);
      h.port.ParseMotionData(1, frame.data(), &h.frame);
      for (int e = 0; e < 5; ++e) {
        // With port type 1, the second layout and e = 1, wire slot 2 becomes slot 4, and the entry
        // is expected in sensor 5 + 4 = 9.
        const int slot = layout == 1 ? remapped[e + 1] : e + 1;
        ExpectEntry(h.Sensor(5 * portType + slot), 5 * portType + slot, entries[e], false);
      }
    }
  }
}

TEST(HubMotion, SlotBytesOutsideOneToFiveAreIgnored) {
  for (int layout = 0; layout <= 1; ++layout) {
    SCOPED_TRACE(testing::Message() << "layout " << layout);
    PortHarness h(1);
    TestEntry entries[5];
    for (int e = 0; e < 5; ++e) entries[e] = DefaultEntry(e);
    // Added to port 1's offset of 5 without a check, these slots would name sensor 5 of the other
    // port, sensor 11, and sensor 205, beyond the 51 records.
    entries[1].slot = 0;
    entries[2].slot = 6;
    entries[3].slot = 200;
    const auto frame = DataFrame(1, layout, entries);
    // Ignored entries do not change the result, which is still the full frame length.
    EXPECT_EQ(h.port.ParseMotionData(1, frame.data(), &h.frame), 95);
    ExpectEntry(h.Sensor(6), 6, entries[0], false);
    const int fifth = layout == 1 ? 3 : 5;  // wire slot 5
    ExpectEntry(h.Sensor(5 + fifth), 5 + fifth, entries[4], false);
    // Counting over all 51 records catches a stray write anywhere, which the two checks above
    // would miss. Untouched records hold -1.
    int decoded = 0;
    for (int id = 1; id <= 51; ++id) decoded += h.Sensor(id).sensorId > 0 ? 1 : 0;
    EXPECT_EQ(decoded, 2);
  }
}

TEST(HubMotion, TheFirstFiveFramesAfterAResetAreDropped) {
  PortHarness h(0);
  const auto frame = quvo::test::DefaultDataFrame(2);
  // The count has to be set explicitly: a new harness drops nothing, as the other tests decode
  // their first frame at once.
  h.port.ResetSkipCount();
  EXPECT_EQ(h.port.GetSkipCount(), 5);
  for (int i = 0; i < 5; ++i) {
    // A dropped frame returns 0 instead of its length and leaves the records alone, while the skip
    // count goes down by one.
    EXPECT_EQ(h.port.ParseMotionData(2, frame.data(), &h.frame), 0) << "frame " << i;
    EXPECT_EQ(h.Sensor(1).sensorId, -1);
  }
  EXPECT_EQ(h.port.GetSkipCount(), 0);
  EXPECT_EQ(h.port.ParseMotionData(2, frame.data(), &h.frame), 185);
  EXPECT_EQ(h.Sensor(1).sensorId, 1);
  // Six frames were passed in, but the five dropped ones do not count as parsed.
  EXPECT_EQ(h.port.GetParsedFrameCount(), 1u);
}

TEST(HubMotion, OtherPortTypesAndFormatsDecodeNothing) {
  const auto frame = quvo::test::DefaultDataFrame(1);
  struct Case {
    const char* name;
    int portType;
    int format;
    // An unknown port type still returns the length belonging to the format, 95 or 185, and just
    // stores nothing. An unknown format returns -1.
    int result;
  } cases[] = {
      {"port type 2, format 1", 2, 1, 95},
      {"port type -1, format 2", -1, 2, 185},
      {"format 3", 0, 3, -1},
      {"format 0", 0, 0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortHarness h(c.portType);
    EXPECT_EQ(h.port.ParseMotionData(c.format, frame.data(), &h.frame), c.result);
    for (int id = 1; id <= 51; ++id) EXPECT_EQ(h.Sensor(id).sensorId, -1);
  }
}

}  // namespace
