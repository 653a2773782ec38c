// Decoding of the Hub's report frames (QVDecodeHubReport) against the Hub simulator's own
// encoders: errors and acknowledgements, calibration and set-up pose masks, headings (with
// the raise of values below -180), every combination of ready sensors in a sensor check,
// and frames that are no report (data frames, unknown codes, frames too short for their
// fields).
#include <gtest/gtest.h>

#include <string.h>

#include <limits>
#include <vector>

#include "HubSimFrames.h"
#include "HubSimMotion.h"
#include "HubSimProtocol.h"
#include "QvSerialPort/QvHubReport.h"

namespace {

using quvo::hubsim::Bytes;

// A negative length means the frame's own length byte, frame[1], is used, so the frame must hold
// at least two bytes. An explicit length claims fewer bytes than the buffer really has, which lets
// a test cut a frame short without building a new one.
int Decode(const Bytes& frame, QVHubReport* out, int length = -1) {
  return QVDecodeHubReport(frame.data(), length < 0 ? frame[1] : length, out);
}

TEST(HubReportDecode, ErrorsAndAcknowledgements) {
  // Zero and 255 mark the ends of a byte: code 0 must still come back as an error report, with or
  // without a detail, and 255 must not turn negative on the way.
  const struct {
    uint8_t code, detail;
  } cases[] = {{0, 0}, {0, 9}, {3, 0x21}, {7, 9}, {255, 255}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << int(c.code) << " detail " << int(c.detail));
    QVHubReport r;
    EXPECT_EQ(Decode(quvo::hubsim::ErrorFrame(c.code, c.detail), &r), kQVHubReportError);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.detail, c.detail);
    EXPECT_EQ(r.mask, 0);
  }
}

TEST(HubReportDecode, CalibrationAndSetupPoseMasks) {
  using quvo::hubsim::kSlotBit;
  // The mask has to come through unfiltered: 0x00 is still a report, and 0xFF keeps even the bits
  // that belong to no slot.
  const uint8_t masks[] = {0x00, kSlotBit[0], kSlotBit[1] | kSlotBit[3], quvo::hubsim::kAllSlots, 0xFF};
  for (uint8_t mask : masks) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << int(mask));
    QVHubReport r;
    EXPECT_EQ(Decode(quvo::hubsim::CalibrationFrame(mask), &r), kQVHubReportCalibration);
    EXPECT_EQ(r.mask, mask);
    EXPECT_EQ(Decode(quvo::hubsim::PoseFrame(mask), &r), kQVHubReportSetupPose);
    EXPECT_EQ(r.mask, mask);
  }
}

TEST(HubReportDecode, Headings) {
  // Only values strictly below -180 are raised, by 360: -190 becomes 170 and -359.5 becomes 0.5,
  // while -180 itself stays. These sums are exact in a float, so the comparison below needs no
  // tolerance.
  const struct {
    float sent, decoded;
  } cases[] = {
      {0.0f, 0.0f},         {170.0f, 170.0f},   {180.0f, 180.0f},        {-175.0f, -175.0f},
      {-180.0f, -180.0f},   {-190.0f, 170.0f},  {-359.5f, 0.5f},         {12.345678f, 12.345678f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    QVHubReport r;
    EXPECT_EQ(Decode(quvo::hubsim::HeadingFrame(c.sent), &r), kQVHubReportHeading);
    EXPECT_EQ(r.heading, c.decoded);
  }
  QVHubReport r;
  ASSERT_EQ(Decode(quvo::hubsim::HeadingFrame(std::numeric_limits<float>::quiet_NaN()), &r), kQVHubReportHeading);
  // NaN is the one value unequal to itself, so EXPECT_EQ could not check this.
  EXPECT_TRUE(r.heading != r.heading) << "a NaN is passed on as it came";
}

// Every subset of ready sensors, with a not-ready nibble of 0 and of 2 and any value in the
// nibble that names no sensor: the decoded mask names exactly the sensors not ready.
TEST(HubReportDecode, SensorCheckNamesEverySensorNotReady) {
  using quvo::hubsim::kSlotBit;
  for (int subset = 0; subset < 32; ++subset) {
    // Bit n of subset stands for slot index n: subset 5 (binary 101) makes slots 0 and 2 ready, so
    // the report must name slots 1, 3 and 4.
    uint8_t ready = 0;
    for (int slot = 0; slot < 5; ++slot) {
      if ((subset >> slot & 1) != 0) ready |= kSlotBit[slot];
    }
    // With the three values of the unused nibble this gives 32 * 3 * 3 = 288 frames.
    for (uint8_t notReady : {0, 2, 0xF}) {
      for (uint8_t unused : {0, 1, 0xF}) {
        SCOPED_TRACE(testing::Message() << "ready " << std::hex << int(ready) << " nibble " << int(notReady)
                                        << " unused " << int(unused));
        uint8_t nibbles[3];
        quvo::hubsim::SensorCheckNibbles(ready, notReady, unused, nibbles);
        QVHubReport r;
        EXPECT_EQ(Decode(quvo::hubsim::SensorCheckFrame(nibbles), &r), kQVHubReportSensorCheck);
        // The complement is computed as an int with its high bits set; masking with kAllSlots
        // leaves just the slots that are not ready.
        EXPECT_EQ(r.mask, static_cast<uint8_t>(~ready & quvo::hubsim::kAllSlots));
      }
    }
  }
}

TEST(HubReportDecode, FramesThatAreNoReport) {
  std::vector<quvo::hubsim::SensorSample> samples;
  for (int slot = 1; slot <= 5; ++slot) samples.push_back(quvo::hubsim::SampleMotion(slot, 1.0));
  const uint8_t nibbles[3] = {0x11, 0x11, 0x10};
  // Both altered frames start out valid and differ in a single byte, so nothing but that byte can
  // be the reason for the refusal.
  Bytes unknownCode = quvo::hubsim::CalibrationFrame(0x2F);
  unknownCode[2] = 0xD4;
  Bytes otherKey = quvo::hubsim::ErrorFrame(7, 1);
  otherKey[0] = 0x55;
  const struct {
    const char* name;
    Bytes frame;
    int length;  // the length byte the framing found
  } cases[] = {
      {"a data frame of format 1", quvo::hubsim::DataFrame(1, 0, 0, 7, samples.data()), -1},
      {"a data frame of format 2", quvo::hubsim::DataFrame(2, 1, 0, 7, samples.data()), -1},
      {"an unknown status code", unknownCode, -1},
      {"another key", otherKey, -1},
      {"an error without its detail", quvo::hubsim::ErrorFrame(7, 1), 3},
      {"a calibration without its mask", quvo::hubsim::CalibrationFrame(0x2F), 3},
      {"a set-up pose without its mask", quvo::hubsim::PoseFrame(0x2F), 3},
      {"a heading without the whole float", quvo::hubsim::HeadingFrame(10.0f), 6},
      {"a sensor check without its last nibble byte", quvo::hubsim::SensorCheckFrame(nibbles), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QVHubReport r;
    // Filling the report with a non-zero pattern proves that the zeros checked below were written
    // by the decoder, not left over.
    memset(&r, 0x5A, sizeof(r));
    EXPECT_EQ(Decode(c.frame, &r, c.length), kQVHubReportNone);
    EXPECT_EQ(r.kind, kQVHubReportNone);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.mask, 0);
    EXPECT_EQ(r.heading, 0.0f);
  }
  EXPECT_EQ(QVDecodeHubReport(nullptr, 8, nullptr), kQVHubReportNone);
  EXPECT_EQ(Decode(quvo::hubsim::ErrorFrame(7, 1), nullptr), kQVHubReportError) << "out may be null";
}

}  // namespace
