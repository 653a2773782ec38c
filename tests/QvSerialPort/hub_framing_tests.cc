// Framing of the Hub byte stream: skipped bytes, incomplete frames kept for later, length
// bytes that cannot describe a frame, every kind of frame the Hub simulator encodes found
// again in a stream cut anywhere, and the newest data frame of an update.
#include <gtest/gtest.h>

#include "HubSimFrames.h"
#include "HubSimMotion.h"
#include "QvSerialPort/HubTestFrames.h"
#include "QvSerialPort/QvHubFraming.h"

namespace {

using quvo::test::Bytes;
using quvo::test::Concat;
using quvo::test::PortHarness;

// Serves as the frame callback of QVFrameHubBytes, with the context pointer carrying the vector to
// fill. It copies the bytes out, so the collected frames stay comparable after a test erases from
// or adds to the buffer they were framed in.
void Collect(void* context, const unsigned char* frame, int length) {
  static_cast<std::vector<Bytes>*>(context)->emplace_back(frame, frame + length);
}

struct FramingCase {
  // Goes to SCOPED_TRACE, so a failed check names its case.
  const char* name;
  Bytes bytes;
  // The expected return value, which is also how many bytes a caller may drop from the front of
  // its buffer.
  int framed;  // bytes framed or skipped
  std::vector<Bytes> frames;
};

TEST(HubFraming, FramesAndLeavesTheRest) {
  // The counts follow from two rules: a frame needs its declared length in the buffer, and at
  // least five bytes must be there from its key byte on. So 1E 04 05 20 alone gives 0, while the
  // same four bytes with a 5-byte frame behind them give 4 + 5 = 9. In 11 22 FE 07 D3 11 11 the
  // first two bytes are skipped, then FE announces seven bytes where five are present, so the
  // result is 2 and the rest waits.
  const FramingCase cases[] = {
      {"empty", {}, 0, {}},
      {"non-key bytes are skipped one by one",
       {0x00, 0x00, 0x1E, 0x06, 0x05, 0x20, 0x00, 0xEF},
       8,
       {{0x1E, 0x06, 0x05, 0x20, 0x00, 0xEF}}},
      {"a complete 4-byte frame at the very end waits", {0x1E, 0x04, 0x05, 0x20}, 0, {}},
      {"a 4-byte frame with more bytes behind it is framed",
       {0x1E, 0x04, 0x05, 0x20, 0xFE, 0x05, 0xD0, 0x2F, 0xEF},
       9,
       {{0x1E, 0x04, 0x05, 0x20}, {0xFE, 0x05, 0xD0, 0x2F, 0xEF}}},
      {"a frame longer than the buffered bytes waits", {0xFE, 0x07, 0xD3, 0x11, 0x11}, 0, {}},
      {"skipped bytes before an incomplete frame are consumed",
       {0x11, 0x22, 0xFE, 0x07, 0xD3, 0x11, 0x11},
       2,
       {}},
      {"length byte 0 is skipped as a non-frame byte",
       {0xFE, 0x00, 0x1E, 0x06, 0x01, 0x02, 0x00, 0xEF},
       8,
       {{0x1E, 0x06, 0x01, 0x02, 0x00, 0xEF}}},
      {"length byte 1 is skipped as a non-frame byte",
       {0x1E, 0x01, 0xFE, 0x05, 0xD0, 0x20, 0xEF},
       7,
       {{0xFE, 0x05, 0xD0, 0x20, 0xEF}}},
      {"length byte 2 frames the two bytes",
       {0xFE, 0x02, 0xFE, 0x05, 0xD0, 0x01, 0xEF},
       7,
       {{0xFE, 0x02}, {0xFE, 0x05, 0xD0, 0x01, 0xEF}}},
      {"non-key bytes after the last frame are skipped",
       {0xFE, 0x05, 0xD0, 0x01, 0xEF, 0x33, 0x44},
       7,
       {{0xFE, 0x05, 0xD0, 0x01, 0xEF}}},
      {"fewer than 5 bytes from a key byte wait", {0x00, 0xFE, 0x05, 0xD0}, 1, {}},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> frames;
    const int framed = QVFrameHubBytes(c.bytes.data(), static_cast<int>(c.bytes.size()), &Collect, &frames);
    // The count is checked apart from the frames because a wrong one would make a port lose bytes
    // or frame them twice, even when this pass collected the right frames.
    EXPECT_EQ(framed, c.framed);
    EXPECT_EQ(frames, c.frames);
  }
}

TEST(HubFraming, LengthBytesZeroAndOneNeverStallTheStream) {
  // Every key byte followed by 0 or 1, then one real frame: framing must reach the frame.
  Bytes bytes;
  // Even rounds add FE 00 and odd rounds 1E 01, which makes 100 bytes without a usable frame. With
  // the 6-byte frame behind them the expected return value is 106. A framer that advanced by the
  // length byte would stand still on the zeros.
  for (int i = 0; i < 50; ++i) {
    bytes.push_back(i % 2 == 0 ? 0xFE : 0x1E);
    bytes.push_back(static_cast<uint8_t>(i % 2));
  }
  const Bytes frame = {0x1E, 0x06, 0x07, 0x08, 0x00, 0xEF};
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  std::vector<Bytes> frames;
  EXPECT_EQ(QVFrameHubBytes(bytes.data(), static_cast<int>(bytes.size()), &Collect, &frames),
            static_cast<int>(bytes.size()));
  EXPECT_EQ(frames, std::vector<Bytes>{frame});
}

// Frames a stream that arrives in two chunks cut at the given byte, as a port does: what the
// first pass leaves is framed again together with the second chunk.
std::vector<Bytes> FrameInTwoChunks(const Bytes& stream, size_t cut) {
  // One list takes the frames of both passes, so a frame lost at the cut or delivered twice shows
  // up in it.
  std::vector<Bytes> frames;
  Bytes pending(stream.begin(), stream.begin() + static_cast<long>(cut));
  const int first = QVFrameHubBytes(pending.data(), static_cast<int>(pending.size()), &Collect, &frames);
  // Only what the first pass consumed goes. Keeping those bytes would frame them again, and
  // dropping more would lose the start of a frame that was cut. For a cut inside a frame, its
  // first bytes stay at the front and the second chunk completes them.
  pending.erase(pending.begin(), pending.begin() + first);
  pending.insert(pending.end(), stream.begin() + static_cast<long>(cut), stream.end());
  // The return value is not needed here, because the caller compares the collected frames with the
  // complete list.
  QVFrameHubBytes(pending.data(), static_cast<int>(pending.size()), &Collect, &frames);
  return frames;
}

TEST(HubFraming, FindsEveryFrameTheSimulatorEncodesWhereverTheStreamIsCut) {
  namespace sim = quvo::hubsim;
  sim::SensorSample port0[5];
  sim::SensorSample port1[5];
  // Slots 1-5 of hub port 0 are sensors 1-5, and those of port 1 are sensors 6-10, hence the 5
  // added for the second array.
  for (int slot = 1; slot <= 5; ++slot) {
    port0[slot - 1] = sim::SampleMotion(slot, 0.5);
    port1[slot - 1] = sim::SampleMotion(5 + slot, 0.5);
  }
  // Every nibble that is looked at is 1, the pattern for five ready sensors. Framing does not
  // depend on it.
  const uint8_t nibbles[3] = {0x11, 0x11, 0x10};
  const struct {
    const char* name;
    Bytes frame;
  } kinds[] = {
      {"acknowledgement", sim::ErrorFrame(0, 0)},
      {"device error", sim::ErrorFrame(3, 0x21)},
      {"calibration", sim::CalibrationFrame(0x2B)},
      {"set-up pose", sim::PoseFrame(0x2F)},
      {"heading", sim::HeadingFrame(-171.25f)},
      {"sensor check", sim::SensorCheckFrame(nibbles)},
      {"data, format 1", sim::DataFrame(1, 0, 0, 77, port0)},
      {"data, format 2, second layout", sim::DataFrame(2, 1, 1, 78, port1)},
  };
  // Each kind alone, behind non-key bytes, and all kinds in a row with bytes between them.
  const Bytes garbage = {0x00, 0x55, 0xEF, 0x42};
  std::vector<Bytes> all;
  Bytes stream;
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    std::vector<Bytes> frames;
    // None of the garbage bytes is a key byte (FE or 1E), so they can only be skipped. EF is among
    // them because it also closes frames, and on its own it must not start or end anything.
    const Bytes alone = Concat({garbage, k.frame});
    EXPECT_EQ(QVFrameHubBytes(alone.data(), static_cast<int>(alone.size()), &Collect, &frames),
              static_cast<int>(alone.size()));
    EXPECT_EQ(frames, std::vector<Bytes>{k.frame});
    all.push_back(k.frame);
    stream = Concat({stream, garbage, k.frame});
  }
  // Both ends are included: a cut at 0 leaves the first pass nothing, and a cut at the full size
  // leaves the second pass no new bytes. In between, the cut falls at each position in turn,
  // including between a key byte and its length byte.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(testing::Message() << "cut at " << cut);
    // Comparing the whole list checks order and number as well as content.
    EXPECT_EQ(FrameInTwoChunks(stream, cut), all);
  }
}

TEST(HubPortFraming, AnIncompleteDataFrameIsKeptForTheNextUpdate) {
  PortHarness h;
  const Bytes frame = quvo::test::DefaultDataFrame(1);
  // A format 1 frame has 95 bytes, so these 40 include the length byte but not the whole frame,
  // and 55 are still to come.
  h.Feed(Bytes(frame.begin(), frame.begin() + 40));
  h.Update(kQVStepCapturing);
  EXPECT_EQ(h.port.GetParsedFrameCount(), 0u);
  // An id of -1 marks a record that no frame has written, so the partial frame must not have
  // reached the sensors.
  EXPECT_EQ(h.Sensor(1).sensorId, -1);
  h.Feed(Bytes(frame.begin() + 40, frame.end()));
  h.Update(kQVStepCapturing);
  EXPECT_EQ(h.port.GetParsedFrameCount(), 1u);
  EXPECT_EQ(h.Sensor(1).sensorId, 1);
  EXPECT_FLOAT_EQ(h.Sensor(2).quaternion.x, 0.2f);
}

TEST(HubPortFraming, TheLastDataFrameOfAnUpdateWins) {
  PortHarness h;
  // The two frames differ only in their scale, so the decoded values tell which one was used. The
  // two bytes between them are not key bytes and are skipped.
  h.Feed(Concat({quvo::test::DefaultDataFrame(1, 1.0f), {0x00, 0x12},
                 quvo::test::DefaultDataFrame(1, 2.0f)}));
  h.Update(kQVStepCapturing);
  EXPECT_EQ(h.port.GetParsedFrameCount(), 1u);  // only one frame is decoded
  EXPECT_FLOAT_EQ(h.Sensor(1).quaternion.w, 1.0f);   // 0.5 * scale 2
  EXPECT_FLOAT_EQ(h.Sensor(5).quaternion.z, 0.1f);   // 0.01 * 5 * scale 2
}

TEST(HubPortFraming, DataFramesCountOnlyInTheirFormatWhileCapturing) {
  struct Case {
    const char* name;
    int step;
    int format;
    // The format of the frame that is fed, while the field above it is the format the update is
    // asked to decode. The cases where they differ expect the frame to be left out.
    int frameFormat;
    unsigned parsed;
  } cases[] = {
      {"format 1 while capturing", kQVStepCapturing, 1, 1, 1},
      {"format 2 while capturing", kQVStepCapturing, 2, 2, 1},
      {"a 95-byte frame in format 2", kQVStepCapturing, 2, 1, 0},
      {"a 185-byte frame in format 1", kQVStepCapturing, 1, 2, 0},
      {"waiting for the set-up pose", kQVStepCaptureStarting, 1, 1, 0},
      {"idle", kQVStepIdle, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PortHarness h;
    h.Feed(quvo::test::DefaultDataFrame(c.frameFormat));
    h.Update(c.step, c.format);
    EXPECT_EQ(h.port.GetParsedFrameCount(), c.parsed);
    // A data frame that is passed over, for its format or for the step, is no error and must not
    // raise the flag.
    EXPECT_EQ(h.errorFlag, 0u);
  }
}

TEST(HubPortFraming, BytesFromSeveralReceptionsAreFramedTogether) {
  PortHarness h;
  const Bytes frame = quvo::test::DefaultDataFrame(2);
  // Garbage, then the frame in three pieces, all before one update.
  h.Feed({0x42, 0x43});
  // Three bytes are fewer than framing needs from a key byte. The pieces of 3, 97 and 85 bytes add
  // up to the 185 of a format 2 frame.
  h.Feed(Bytes(frame.begin(), frame.begin() + 3));
  h.Feed(Bytes(frame.begin() + 3, frame.begin() + 100));
  h.Feed(Bytes(frame.begin() + 100, frame.end()));
  h.Update(kQVStepCapturing, 2);
  EXPECT_EQ(h.port.GetParsedFrameCount(), 1u);
  // Raw readings exist only in format 2, so this also shows that the pieces were joined in the
  // right order.
  EXPECT_EQ(h.Sensor(3).rawData[0], 3000);
}

TEST(HubPortFraming, ANegativeReceptionMarksThePortDisconnected) {
  PortHarness h;
  // A reception of zero bytes is no sign of a lost port. Only the negative length that follows
  // sets the mark, and neither call passes any data.
  h.port.ReceivedHubData(0, nullptr);
  EXPECT_EQ(h.port.IsDisconnected(), 0);
  h.port.ReceivedHubData(-1, nullptr);
  EXPECT_EQ(h.port.IsDisconnected(), 1);
}

}  // namespace
