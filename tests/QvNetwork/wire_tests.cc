// The pure wire code of the Transponder link, by tables against the simulator's own
// encoders: TCP message framing, UDP frame packet framing and the sequence rule.
#include <gtest/gtest.h>

#include <vector>

#include "QvNetwork/QvSequenceGate.h"
#include "QvNetwork/QvTCPFraming.h"
#include "QvNetwork/QvUDPFraming.h"
#include "QvSimWire.h"

namespace {

using quvo::sim::Bytes;

// A complete message yields its own length and a partial one yields 0, so a reader of the byte
// stream can tell "wait for more" from the -1 that the next test expects for an impossible length.
TEST(TcpMessageFraming, FramesEveryReportTheTransponderSends) {
  const struct {
    const char* name;
    Bytes message;
  } reports[] = {
      {"link state", quvo::sim::QvSimLinkState(3)},
      {"extra sensors", quvo::sim::QvSimExtraSensors({11, 12, 13, 16, 17})},
      {"calibration", quvo::sim::QvSimCalibration(2, 0x1F)},
      {"set-up pose", quvo::sim::QvSimSetupPose(0, 0x2F)},
      {"heading", quvo::sim::QvSimHeading(1, -170.5f)},
      {"error", quvo::sim::QvSimError(1, 3, 0x21)},
      {"unit version", quvo::sim::QvSimVersion(0xB3, std::string(127, 'v').c_str())},
      {"hello", quvo::sim::QvSimHello(7)},
  };
  for (const auto& r : reports) {
    SCOPED_TRACE(r.name);
    const int size = static_cast<int>(r.message.size());
    Bytes glued = r.message;
    glued.insert(glued.end(), r.message.begin(), r.message.end());
    // With two copies back to back the answer must still be the size of one: the end comes from
    // the message itself, not from how many bytes have arrived.
    EXPECT_EQ(QVTCPMessageAt(glued.data(), static_cast<int>(glued.size())), size);
    // TCP may split a message anywhere, so each proper prefix is tried, from no bytes at all to
    // one byte short.
    for (int cut = 0; cut < size; ++cut) EXPECT_EQ(QVTCPMessageAt(r.message.data(), cut), 0) << cut;
  }
}

// The length field counts the 4-byte header too, so 4 is the smallest valid value and describes a
// message without a body.
TEST(TcpMessageFraming, LengthsNoMessageCanHaveAreOutOfStep) {
  const struct {
    const char* name;
    int length;
    int result;
  } cases[] = {
      {"zero", 0, -1},
      {"below the header", 3, -1},
      {"header only", 4, 4},
      {"the longest message", kQVTCPMaxMessageBytes, kQVTCPMaxMessageBytes},
      {"one past the longest", kQVTCPMaxMessageBytes + 1, -1},
      {"the largest the field holds", 0xFFFF, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes message = quvo::sim::QvSimMessage(0x42, {});
    // The length sits at offsets 2 and 3, low byte first; this overwrites the value the encoder
    // wrote.
    message[2] = static_cast<uint8_t>(c.length & 0xFF);
    message[3] = static_cast<uint8_t>(c.length >> 8);
    // The buffer outgrows the longest message by 8 bytes, so the length one past the limit would
    // fit; its -1 can only come from the limit, not from missing data.
    message.resize(static_cast<size_t>(kQVTCPMaxMessageBytes + 8), 0);
    EXPECT_EQ(QVTCPMessageAt(message.data(), static_cast<int>(message.size())), c.result);
  }
}

TEST(UdpPacketFraming, FramesTheSimulatorsPacketsInEveryFormat) {
  std::vector<quvo::sim::QvSimSample> samples;
  for (int id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 16}) samples.push_back({id, {1, 0, 0, 0}, {}});
  for (int format = 1; format <= 3; ++format) {
    SCOPED_TRACE(format);
    // Format 3 has an 8-byte header with room for only 32 bits of sequence, the others 12 bytes
    // with 64. The bytes of each number all differ, so a swapped or dropped byte changes the
    // result.
    const uint64_t sequence = format == 3 ? 0x89ABCDEFull : 0x0123456789ABCDEFull;
    const Bytes packet = quvo::sim::QvSimFramePacket(format, sequence, samples);
    const int header = QVUDPHeaderSize(format);
    EXPECT_EQ(header, format == 3 ? 8 : 12);
    Bytes two = packet;
    two.insert(two.end(), packet.begin(), packet.end());
    QvUDPPacket framed{};
    ASSERT_EQ(QVUDPPacketAt(two.data(), static_cast<int>(two.size()), header, &framed), static_cast<int>(packet.size()));
    EXPECT_EQ(framed.key, packet[0]);
    EXPECT_EQ(framed.sequence, sequence);
    // The payload points into the caller's buffer, nothing is copied, so it is valid only as long
    // as that buffer.
    EXPECT_EQ(framed.payload, two.data() + header);
    EXPECT_EQ(framed.payloadLength, static_cast<int>(packet.size()) - header);
    EXPECT_EQ(QVUDPPacketAt(packet.data(), static_cast<int>(packet.size()) - 1, header, &framed), 0) << "cut short";
  }
  const struct {
    const char* name;
    int length;
  } refused[] = {{"below the sequence", 11}, {"records past a slot", 12 + kQVUDPMaxPayload + 1}, {"below the header", 3}};
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    Bytes packet(700, 0);
    packet[0] = 0xB4;
    packet[2] = static_cast<uint8_t>(r.length & 0xFF);
    packet[3] = static_cast<uint8_t>(r.length >> 8);
    QvUDPPacket framed{};
    // Unlike the TCP framing, a bad length gives 0 here, the same answer as for a packet cut
    // short.
    EXPECT_EQ(QVUDPPacketAt(packet.data(), static_cast<int>(packet.size()), kQVUDPHeaderFull, &framed), 0);
  }
}

// One packet offered to the gate: its number, its arrival (ms), whether it is taken.
struct Offer {
  uint64_t sequence;
  // Arrival times matter because the gate allows a larger jump the more time has passed.
  double atMs;
  int taken;
};

// A rising number is taken if slack plus elapsed time can explain the jump. Otherwise it is
// refused, but the fourth refused offer in an unbroken run takes over, even downwards: after 100
// and 150, the numbers 101 to 103 are refused and 104 becomes the newest. An accepted packet
// breaks such a run, which is why 50, 51, 52 and then 53 after the accepted 101 never add up to
// four.
TEST(SequenceGate, NewestWinsWithinWhatTheStreamCanHaveSent) {
  // Half the 64-bit range, too far ahead for slack or elapsed time to explain, yet taken as the
  // first number after a reset.
  const uint64_t stray = 1ull << 63;
  const struct {
    const char* name;
    std::vector<Offer> offers;
    uint64_t newest;
  } cases[] = {
      {"rising, older and repeated", {{7, 0, 1}, {5, 1, 0}, {7, 2, 0}, {8, 3, 1}}, 8},
      {"the first after a reset whatever its number", {{stray, 0, 1}}, stray},
      {"a stray far ahead is refused", {{10, 0, 1}, {stray, 1, 0}, {11, 2, 1}}, 11},
      {"the slack", {{10, 0, 1}, {10 + kQVSequenceJumpSlack, 0, 1}, {11 + 2 * kQVSequenceJumpSlack, 0, 0}}, 10 + kQVSequenceJumpSlack},
      {"a gap the time explains (2 s at 1000 Hz)", {{10, 0, 1}, {2010, 2000, 1}}, 2010},
      {"a stray first: four frames of the stream take over",
       {{stray, 0, 1}, {1, 5, 0}, {2, 10, 0}, {3, 15, 0}, {4, 20, 1}, {5, 25, 1}}, 5},
      {"a jump within the slack: the stream below takes over",
       {{100, 0, 1}, {150, 5, 1}, {101, 10, 0}, {102, 15, 0}, {103, 20, 0}, {104, 25, 1}}, 104},
      {"an old replay interleaved with the live stream never takes over",
       {{100, 0, 1}, {50, 1, 0}, {51, 2, 0}, {52, 3, 0}, {101, 5, 1}, {53, 6, 0}, {54, 7, 0}, {55, 8, 0}, {102, 10, 1}}, 102},
      {"a renumbered stream far ahead is followed after four frames",
       {{100, 0, 1}, {900000, 5, 0}, {900001, 10, 0}, {900002, 15, 0}, {900003, 20, 1}}, 900003},
      {"random numbers form no run", {{100, 0, 1}, {77777777, 1, 0}, {5, 2, 0}, {123456789012ull, 3, 0}, {3, 4, 0}}, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One gate serves the whole case, since each verdict depends on the offers before it.
    QvSequenceGate gate;
    QVResetSequenceGate(&gate);
    for (size_t i = 0; i < c.offers.size(); ++i) {
      EXPECT_EQ(QVOfferSequence(&gate, c.offers[i].sequence, c.offers[i].atMs), c.offers[i].taken) << "offer " << i;
    }
    EXPECT_EQ(gate.newest, c.newest);
  }
}

}  // namespace
