// Status, error and acknowledge frames of a Hub port, step by step: what each step reports
// to the error function, which flags and results it sets and what it stores.
#include <gtest/gtest.h>

#include <algorithm>

#include "QvSerialPort/HubTestFrames.h"
#include "QvSerialPort/QvHubFraming.h"

namespace {

using quvo::test::Bytes;
using quvo::test::CheckFrame;
using quvo::test::Concat;
using quvo::test::ErrorFrame;
using quvo::test::HeadingFrame;
using quvo::test::MaskFrame;
using quvo::test::PortHarness;
using quvo::test::Report;
using quvo::test::Reports;

// One update of a fresh port: the bytes it receives in a given step, and everything that may come
// out of it.
struct StepCase {
  const char* name;
  int portType;
  int step;
  Bytes bytes;
  // What Update returns: the step to go on with, or -1 when the step has failed.
  int result;
  unsigned errorFlag;
  // Each report holds the port type, the error code and its detail, so {1, 3, 0x21} is code 3 with
  // detail 0x21 from port 1.
  std::vector<Report> reports;
};

void RunStepCases(const std::vector<StepCase>& cases) {
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new harness for each case keeps the error flag and the port's state of one case out of the
    // next.
    PortHarness h(c.portType);
    h.Feed(c.bytes);
    EXPECT_EQ(h.Update(c.step), c.result);
    EXPECT_EQ(h.errorFlag, c.errorFlag);
    // The whole list is compared, so a report too many fails the case as much as a missing one.
    EXPECT_EQ(Reports(), c.reports);
  }
}

TEST(HubReports, ErrorAndAcknowledgeFramesPerStep) {
  // Both stopping steps return 4 on an acknowledgement and 100 or 101 on an error. In the case
  // with an error followed by an acknowledgement, 101 shows that the second frame was not
  // examined, as it would have given 4. In the last case the frame is only 1E 03 07; the two zeros
  // behind it bring the buffer to the five bytes that framing needs.
  RunStepCases({
      {"sensor check: an error fails the check", 0, kQVStepSensorCheck, ErrorFrame(7, 9), -1, 1, {{0, 7, 9}}},
      {"sensor check: an acknowledgement is ignored", 0, kQVStepSensorCheck, ErrorFrame(0, 9), 3, 0, {}},
      {"calibration: an error sets the flag", 1, kQVStepCalibrating, ErrorFrame(4, 2), 10, 1, {{1, 4, 2}}},
      {"set-up pose: an error sets the flag", 0, kQVStepCaptureStarting, ErrorFrame(6, 1), 20, 1, {{0, 6, 1}}},
      {"capturing: missing sensors fail", 1, kQVStepCapturing, ErrorFrame(3, 0x21), -1, 1, {{1, 3, 0x21}}},
      {"capturing: other errors are only reported", 0, kQVStepCapturing, ErrorFrame(5, 0), 21, 0, {{0, 5, 0}}},
      {"stopping capture: the acknowledgement ends the stop", 0, kQVStepStoppingCapture, ErrorFrame(0, 0),
       4, 0, {{0, 0, 0}}},
      {"stopping capture: an error sets the flag", 0, kQVStepStoppingCapture, ErrorFrame(2, 1), 100, 1,
       {{0, 2, 1}}},
      {"stopping calibration: the acknowledgement ends the stop", 1, kQVStepStoppingCalibration,
       ErrorFrame(0, 0), 4, 0, {}},
      {"stopping calibration: an error ends the examination", 1, kQVStepStoppingCalibration,
       Concat({ErrorFrame(2, 1), ErrorFrame(0, 0)}), 101, 1, {{1, 2, 1}}},
      {"idle: errors are reported, acknowledgements are not", 0, kQVStepIdle,
       Concat({ErrorFrame(9, 3), ErrorFrame(0, 0)}), 4, 0, {{0, 9, 3}}},
      {"an error frame too short for its fields is ignored", 0, kQVStepIdle,
       {0x1E, 0x03, 0x07, 0x00, 0x00}, 4, 0, {}},
  });
}

TEST(HubReports, SensorCheckNibbles) {
  struct Case {
    const char* name;
    // Bytes 3 to 5 of the frame, with one sensor in each nibble, where 1 means ready. The sensors
    // that are not ready are reported together as one mask: 0x01 + 0x02 + 0x04 + 0x08 + 0x20 =
    // 0x2F when none is. Bit 0x10 stays unused, like the low nibble of byte 5.
    uint8_t b3, b4, b5;
    int ready;
    std::vector<Report> reports;
  } cases[] = {
      {"all five ready", 0x11, 0x11, 0x10, 1, {}},
      {"the low nibble of byte 5 is not used", 0x11, 0x11, 0x1F, 1, {}},
      {"byte 3 low nibble: mask 0x01", 0x10, 0x11, 0x10, 0, {{0, 3, 0x01}}},
      {"byte 3 high nibble: mask 0x02", 0x01, 0x11, 0x10, 0, {{0, 3, 0x02}}},
      {"byte 4 low nibble: mask 0x04", 0x11, 0x10, 0x10, 0, {{0, 3, 0x04}}},
      {"byte 4 high nibble: mask 0x08", 0x11, 0x01, 0x10, 0, {{0, 3, 0x08}}},
      {"byte 5 high nibble: mask 0x20", 0x11, 0x11, 0x00, 0, {{0, 3, 0x20}}},
      {"a nibble of 2 is not ready", 0x21, 0x11, 0x10, 0, {{0, 3, 0x02}}},
      {"none ready", 0x00, 0x00, 0x00, 0, {{0, 3, 0x2F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortHarness h;
    h.Feed(CheckFrame(c.b3, c.b4, c.b5));
    // The step stays the same whether or not the sensors are ready, so the check can go on with a
    // later report.
    EXPECT_EQ(h.Update(kQVStepSensorCheck), kQVStepSensorCheck);
    EXPECT_EQ(h.port.IsSensorReady(), c.ready);
    // Sensors that are not ready are reported with code 3 but do not raise the flag, unlike an
    // error frame in this same step.
    EXPECT_EQ(h.errorFlag, 0u);
    EXPECT_EQ(Reports(), c.reports);
  }
}

TEST(HubReports, ASensorCheckReportEndsTheExamination) {
  PortHarness h;
  // Either of the later frames would leave a trace if it were examined: the error frame would
  // raise the flag and add a report, and the last check would set the port ready.
  h.Feed(Concat({CheckFrame(0x11, 0x01, 0x10), ErrorFrame(7, 7), CheckFrame(0x11, 0x11, 0x10)}));
  EXPECT_EQ(h.Update(kQVStepSensorCheck), kQVStepSensorCheck);
  EXPECT_EQ(h.port.IsSensorReady(), 0);
  EXPECT_EQ(h.errorFlag, 0u);
  EXPECT_EQ(Reports(), (std::vector<Report>{{0, 3, 0x08}}));
}

TEST(HubReports, SetupPoseMissingSensorMasks) {
  struct Case {
    // A set bit means the sensor is there, and the report names the missing ones, that is the bits
    // of 0x2F not set in the mask. 0x0F lacks only 0x20, and 0x00 lacks all five, giving 0x2F.
    uint8_t mask;
    unsigned errorFlag;
    std::vector<Report> reports;
  } cases[] = {
      {0x2F, 0, {}},
      {0x2E, 1, {{1, 3, 0x01}}},
      {0x2D, 1, {{1, 3, 0x02}}},
      {0x2B, 1, {{1, 3, 0x04}}},
      {0x27, 1, {{1, 3, 0x08}}},
      {0x0F, 1, {{1, 3, 0x20}}},
      {0x00, 1, {{1, 3, 0x2F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mask " << std::hex << int(c.mask));
    PortHarness h(1);
    h.Feed(MaskFrame(0xD1, c.mask));
    // A missing sensor raises the flag but does not change the step returned, so a caller has to
    // look at the flag to notice the failure.
    EXPECT_EQ(h.Update(kQVStepCaptureStarting), kQVStepCaptureStarting);
    EXPECT_EQ(h.errorFlag, c.errorFlag);
    EXPECT_EQ(Reports(), c.reports);
  }
}

TEST(HubReports, HeadingsGoToThePortsSlot) {
  struct Case {
    const char* name;
    int portType;
    Bytes bytes;
    // -10000 is the value a slot holds before any heading arrives, so it stands for a heading that
    // was not stored.
    float heading0, heading1;
  } cases[] = {
      {"port 0 after a passed pose check", 0, Concat({MaskFrame(0xD1, 0x2F), HeadingFrame(170.0f)}), 170.0f,
       -10000.0f},
      {"port 1", 1, HeadingFrame(-175.0f), -10000.0f, -175.0f},
      {"below -180 is raised by 360", 0, HeadingFrame(-190.0f), 170.0f, -10000.0f},
      {"-180 stays", 1, HeadingFrame(-180.0f), -10000.0f, -180.0f},
      {"a failed pose check ends the examination", 0, Concat({MaskFrame(0xD1, 0x2E), HeadingFrame(10.0f)}),
       -10000.0f, -10000.0f},
      {"a heading frame too short for its float is ignored", 0, {0xFE, 0x05, 0xD2, 0x00, 0xEF}, -10000.0f,
       -10000.0f},
  };
  // A heading of -190 is stored as -190 + 360 = 170, while -180 itself is kept. The short frame
  // leaves one byte between its D2 and the closing EF, where a float needs four, so neither slot
  // changes.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortHarness h(c.portType);
    h.Feed(c.bytes);
    h.Update(kQVStepCaptureStarting);
    EXPECT_FLOAT_EQ(h.headings[0], c.heading0);
    EXPECT_FLOAT_EQ(h.headings[1], c.heading1);
  }
}

TEST(HubReports, HeadingsAreIgnoredOutsideTheCaptureStart) {
  PortHarness h;
  // 33 degrees needs no correction and the frame is complete, so only the step can be the reason
  // for ignoring it.
  h.Feed(HeadingFrame(33.0f));
  h.Update(kQVStepCapturing);
  EXPECT_FLOAT_EQ(h.headings[0], -10000.0f);
}

TEST(HubReports, CalibrationMaskSetsThePortsSensors) {
  struct Case {
    const char* name;
    int portType;
    Bytes bytes;
    std::vector<int> calibrated;  // sensor ids 1-10 expected calibrated
  } cases[] = {
      {"port 1, slots 1 and 3", 1, MaskFrame(0xD0, 0x21), {6, 8}},
      {"port 0, slots 2, 4, 5", 0, MaskFrame(0xD0, 0x02 | 0x08 | 0x04), {2, 4, 5}},
      {"the last report of an update wins", 0, Concat({MaskFrame(0xD0, 0x2F), MaskFrame(0xD0, 0x20)}), {1}},
      {"all five", 0, MaskFrame(0xD0, 0x2F), {1, 2, 3, 4, 5}},
  };
  // The mask bits do not follow the slot order: 0x20 alone is slot 1, so in 0x21 the bit 0x01 is
  // slot 3, which on port 1 is sensor 8. Where two reports arrive in one update, 0x20 after 0x2F
  // leaves only sensor 1 set, because a report replaces the one before instead of adding to it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortHarness h(c.portType);
    // Every flag starts set: the report must clear its port's others and leave the other
    // port's alone.
    for (int id = 1; id <= 10; ++id) h.devices[id - 1].calibrated = 1;
    h.Feed(c.bytes);
    EXPECT_EQ(h.Update(kQVStepCalibrating), kQVStepCalibrating);
    for (int id = 1; id <= 10; ++id) {
      const bool onPort = (id > 5) == (c.portType == 1);
      const bool expected = std::find(c.calibrated.begin(), c.calibrated.end(), id) != c.calibrated.end();
      // Sensors of the port must match the mask exactly, and those of the other port must keep the
      // 1 they started with.
      EXPECT_EQ(h.devices[id - 1].calibrated, onPort ? (expected ? 1 : 0) : 1) << "sensor " << id;
    }
  }
}

TEST(HubReports, CalibrationReportsCountOnlyWhileCalibrating) {
  PortHarness h;
  // This mask would set all five sensors of the port during calibration.
  h.Feed(MaskFrame(0xD0, 0x2F));
  h.Update(kQVStepIdle);
  for (int id = 1; id <= 5; ++id) EXPECT_EQ(h.devices[id - 1].calibrated, 0);
}

TEST(HubReports, WithoutAnErrorFunctionTheFlagsStillCount) {
  PortHarness h;
  // This has to come after the harness is built, because the harness binds the function that
  // records the reports for the other tests.
  QVBindSerialPortFunction(nullptr, nullptr);
  h.Feed(ErrorFrame(7, 1));
  // The result and the flag are the same as for an error in this step with a function bound, so
  // failing does not depend on anyone listening.
  EXPECT_EQ(h.Update(kQVStepSensorCheck), -1);
  EXPECT_EQ(h.errorFlag, 1u);
  EXPECT_TRUE(Reports().empty());
}

}  // namespace
