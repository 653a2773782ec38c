// The network connection over an adopted node whose socket is one end of a local socket
// pair: TCP framing and bad input, the reports that Update handles and the callbacks they
// call, commands and their step changes, UDP framing and the newest-packet slot, frame
// delivery, re-entrant callbacks and what Disconnect clears. No IP traffic at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>

#include <array>
#include <string>

#include "NetworkTestSupport.h"
#include "QvNetwork/iQTCPNode.h"

namespace {

using quvo::test::Bytes;
using quvo::test::Concat;
using quvo::test::Message;
using quvo::test::TestNetworkConnection;

// Feeds hand-built bytes into a network connection and checks its state, its callbacks and the
// bytes it sends back. Received TCP bytes are framed into a message table at once, but their
// meaning takes effect, and callbacks run, only in Update; UDP packets likewise wait in a slot
// until Update decodes them. The fixture therefore works in pairs of feeding and updating. Several
// tests set protected fields directly to reach a state without the messages that lead to it.
const int kChannel = 5;

// Record of the callbacks, filled through the user pointer. Each handler appends, so tests can
// check the order and number of calls as well as the last values.
struct Events {
  std::vector<unsigned> connect;
  std::vector<std::array<int, 2>> checkDevice;    // port mask, extra count
  std::vector<std::array<int, 3>> calibration;    // port mask, sensor count, all calibrated
  std::vector<std::array<int, 2>> setupPose;      // status, quality
  std::vector<std::array<int, 3>> error;          // port, code, detail
  std::vector<int> channels;                      // channel of every callback
  std::function<void()> onCheckDevice;            // runs inside the check-device callback
};

void OnConnect(int channel, unsigned status, void* user) {
  auto* e = static_cast<Events*>(user);
  e->channels.push_back(channel);
  e->connect.push_back(status);
}
// The event is recorded before the hook runs, so it is kept even when the hook disconnects.
void OnCheckDevice(int channel, unsigned char mask, int extra, void* user) {
  auto* e = static_cast<Events*>(user);
  e->channels.push_back(channel);
  e->checkDevice.push_back({mask, extra});
  if (e->onCheckDevice) e->onCheckDevice();
}
void OnCalibration(int channel, unsigned char mask, int count, unsigned all, void* user) {
  auto* e = static_cast<Events*>(user);
  e->channels.push_back(channel);
  e->calibration.push_back({mask, count, static_cast<int>(all)});
}
void OnSetupPose(int channel, unsigned status, int quality, void* user) {
  auto* e = static_cast<Events*>(user);
  e->channels.push_back(channel);
  e->setupPose.push_back({static_cast<int>(status), quality});
}
void OnError(int channel, int port, int code, unsigned char detail, void* user) {
  auto* e = static_cast<Events*>(user);
  e->channels.push_back(channel);
  e->error.push_back({port, code, detail});
}

// Builds a 0xFE report: port, kind, then data that depends on the kind. The tests use kind 1 for
// the pose check, 2 for calibrated sensors and 3 for a heading.
Bytes Status(uint8_t port, uint8_t kind, Bytes rest) {
  Bytes payload{port, kind};
  payload.insert(payload.end(), rest.begin(), rest.end());
  return Message(0xFE, payload);
}

// The port byte is 0 in each heading, also where a test sends two for two ports. A heading is 10
// bytes in total: 4 of header, port, kind and a 4-byte float.
Bytes Heading(float degrees) {
  Bytes rest;
  quvo::test::AppendFloat(rest, degrees);
  return Status(0, 3, rest);
}

class Adopted : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    peer = fds[1];
    // Lets Sent() read until nothing is left and then stop; a blocking socket would hang there.
    fcntl(peer, F_SETFL, O_NONBLOCK);
    // The node takes over this end of the pair, which is why TearDown closes only the peer.
    node.Init(fds[0], 0);
    node.SetIP("127.0.0.1");
    connection.channelId = kChannel;
    connection.BindConnectCallback(OnConnect, &events);
    connection.BindCheckDeviceCallback(OnCheckDevice, &events);
    connection.BindCalibrationCallback(OnCalibration, &events);
    connection.BindSetupPoseCallback(OnSetupPose, &events);
    connection.BindErrorCallback(OnError, &events);
    // Comes after the binds because adoption itself calls the connect callback, which would
    // otherwise go unheard.
    connection.TCPConnected(&node);
  }
  void TearDown() override { close(peer); }

  // Takes a copy because the receive call needs a writable buffer. This only frames the bytes;
  // Update handles the messages.
  void Tcp(Bytes bytes) { connection.ReceivedTCPPacket(static_cast<int>(bytes.size()), bytes.data()); }
  void Udp(Bytes bytes) { connection.ReceivedUDPPacket(static_cast<int>(bytes.size()), bytes.data()); }
  // Every byte the connection sent to the Transponder since the last call.
  Bytes Sent() {
    Bytes out;
    uint8_t buffer[256];
    ssize_t n;
    while ((n = recv(peer, buffer, sizeof(buffer), 0)) > 0) out.insert(out.end(), buffer, buffer + n);
    return out;
  }
  // The start command moves the step to kQVStepCaptureStarting and the heading completes it. It
  // relies on the port mask still being 0, since with two ports a second heading would be needed.
  void StartCapture() {
    unsigned char start[3] = {0xFE, 0x01, 0xEF};
    connection.SendCommand(start, 3);
    Tcp(Heading(0.0f));  // port mask 0: quality at once
    connection.Update();
    ASSERT_EQ(connection.GetMocapStep(), kQVStepCapturing);
    // Throws away the start command, so that a later Sent() shows only the test's own traffic.
    Sent();
  }

  iQTCPNode node{nullptr};  // declared first: destroyed after the connection
  TestNetworkConnection connection;
  Events events;
  int peer = -1;
};

TEST_F(Adopted, AdoptionRaisesTheLinkAndCallsTheConnectCallback) {
  EXPECT_EQ(connection.GetMocapStep(), kQVStepIdle);
  EXPECT_EQ(connection.linkUp, 1);
  EXPECT_EQ(node.IsUsing(), 1);
  EXPECT_EQ(connection.IsAvailable(), 1);
  EXPECT_EQ(events.connect, std::vector<unsigned>{1});
  EXPECT_EQ(events.channels, std::vector<int>{kChannel});
}

TEST_F(Adopted, FramesDatagramsOnlyFromTheAdoptedTransponder) {
  iQSocketAddr own("127.0.0.1", 4000), other("127.0.0.2", 4000);
  EXPECT_EQ(connection.AcceptsSender(own), 1);
  EXPECT_EQ(connection.AcceptsSender(other), 0);
  // An empty packet is enough: the last sequence advances even without records, which makes
  // acceptance visible without an Update.
  Bytes packet = quvo::test::FramePacket(1, 9, {});
  QVUDPReceived(static_cast<int>(packet.size()), packet.data(), other, &connection);
  EXPECT_EQ(connection.GetLastSequence(), 0u);
  QVUDPReceived(static_cast<int>(packet.size()), packet.data(), own, &connection);
  EXPECT_EQ(connection.GetLastSequence(), 9u);
  TestNetworkConnection unadopted;
  EXPECT_EQ(unadopted.AcceptsSender(own), 0);
}

// One row of the framing test: the segments go in one call each, and the other fields are the
// expected message count, unframed bytes left over and lost-link flag.
struct FramingCase {
  const char* name;
  std::vector<Bytes> segments;
  int messages;
  int bufferLeft;
  int linkLost;
};

// Update is never called here, so framed messages stay in the table where they can be counted.
TEST(TcpFraming, FramesWholeMessagesOnlyAndTreatsBadLengthsAsALostLink) {
  const Bytes link = Message(0x4C, {2});
  // 7 bytes in all, 4 of header and 3 of payload; the partial-tail case delivers 6 of them and
  // expects those 6 to stay in the buffer.
  const Bytes version = Message(0xB1, {'v', '1', 0});
  // The payload exceeds what a table entry stores, yet the framing must still step over all 204
  // bytes, or the link message behind it would not be found.
  Bytes big = Message(0xB3, Bytes(200, 'x'));
  Bytes fifty;
  // 51 messages against a table of 50: the last is dropped, and its bytes are consumed and not
  // kept for later.
  for (int i = 0; i < 51; ++i) fifty = Concat({fifty, link});
  const FramingCase cases[] = {
      {"split inside the header", {Bytes(link.begin(), link.begin() + 3), Bytes(link.begin() + 3, link.end())}, 1, 0, 0},
      {"split inside the payload", {Bytes(version.begin(), version.begin() + 5), Bytes(version.begin() + 5, version.end())}, 1, 0, 0},
      {"glued together", {Concat({link, version, link})}, 3, 0, 0},
      {"glued with a partial tail", {Concat({link, Bytes(version.begin(), version.begin() + 6)})}, 1, 6, 0},
      {"header only", {Bytes{0x42, 0, 4, 0}}, 1, 0, 0},
      {"length below the header", {Concat({Bytes{0x4C, 0, 2, 0}, link})}, 0, 0, 1},
      {"length zero", {Bytes{0x4C, 0, 0, 0, 9, 9}}, 0, 0, 1},
      {"payload past the table entry", {Concat({big, link})}, 2, 0, 0},
      {"more messages than the table holds", {fifty}, 50, 0, 0},
  };
  for (const FramingCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestNetworkConnection connection;
    for (size_t i = 0; i < c.segments.size(); ++i) {
      Bytes segment = c.segments[i];
      connection.ReceivedTCPPacket(static_cast<int>(segment.size()), segment.data());
      if (i + 1 < c.segments.size()) {
        EXPECT_EQ(connection.GetMessageCount(), 0) << "framed before its last byte";
      }
    }
    EXPECT_EQ(connection.GetMessageCount(), c.messages);
    EXPECT_EQ(connection.GetTCPBufferLength(), c.bufferLeft);
    EXPECT_EQ(connection.IsLinkLost(), c.linkLost);
  }
}

TEST_F(Adopted, ALostLinkIgnoresFurtherBytesAndDisconnectsOnTheNextUpdate) {
  // A total length of 1 cannot cover the 4-byte header, so the start of the next message is
  // unknowable and the stream is given up.
  Tcp(Bytes{0x4C, 0, 1, 0});
  ASSERT_EQ(connection.IsLinkLost(), 1);
  // Well formed on purpose: it is ignored because of the link's state, not its content.
  Tcp(Message(0x4C, {3}));
  EXPECT_EQ(connection.GetMessageCount(), 0);
  EXPECT_EQ(connection.Update(), 0);
  EXPECT_EQ(connection.GetMocapStep(), kQVStepDisconnected);
  EXPECT_EQ(events.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(connection.IsLinkLost(), 0);
  EXPECT_EQ(connection.Update(), 0);  // nothing held any more
}

// Bit 0 of the mask stands for sensors 1-5 and bit 1 for sensors 6-10. A mask of 0 moves the step
// to kQVStepNoHub, yet the hub version is still asked for.
TEST_F(Adopted, LinkStateSetsTheHubSensorsAndAsksForTheHubVersion) {
  struct {
    uint8_t mask;
    bool port0, port1;
    int step;
  } const cases[] = {{2, false, true, kQVStepIdle}, {1, true, false, kQVStepIdle}, {3, true, true, kQVStepIdle},
                     {0, false, false, kQVStepNoHub}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.mask));
    connection.mocapStep = kQVStepIdle;
    events.checkDevice.clear();
    Tcp(Message(0x4C, {c.mask}));
    EXPECT_EQ(connection.Update(), 1);
    for (int id = 1; id <= 10; ++id) {
      EXPECT_EQ(connection.IsDeviceConnected(id), (id <= 5 ? c.port0 : c.port1) ? 1 : 0) << id;
    }
    EXPECT_EQ(connection.GetMocapStep(), c.step);
    ASSERT_EQ(events.checkDevice.size(), 1u);
    EXPECT_EQ(events.checkDevice[0][0], c.mask);
    EXPECT_EQ(Sent(), (Bytes{0xFE, 0x11, 0xEF}));
  }
  // A mask outside 0-3 is stored and reported but leaves the flags alone.
  Tcp(Message(0x4C, {7}));
  connection.Update();
  EXPECT_EQ(connection.portMask, 7);
  EXPECT_EQ(connection.IsDeviceConnected(1), 0);
}

TEST_F(Adopted, ExtraSensorsCountTowardsCalibration) {
  Tcp(Message(0x4C, {1}));
  // The id list ends at the first 0, so 11 and 16 count and the 12 behind it is not read.
  Tcp(Message(0xB0, {11, 16, 0, 12}));
  connection.Update();
  EXPECT_EQ(connection.extraSensorCount, 2);
  EXPECT_EQ(connection.IsDeviceConnected(11), 1);
  EXPECT_EQ(connection.IsDeviceConnected(16), 1);
  EXPECT_EQ(connection.IsDeviceConnected(12), 0);  // after the 0 byte
  EXPECT_EQ(events.checkDevice.back(), (std::array<int, 2>{1, 2}));
  EXPECT_EQ(Sent(), (Bytes{0xFE, 0x11, 0xEF, 0xFE, 0x12, 0xEF}));

  unsigned char magCheck[3] = {0xFE, 0x0B, 0xEF};
  connection.SendCommand(magCheck, 3);
  // 0x2F is binary 101111: the five sensors of a port use bits 0-3 and 5, and bit 4 is not among
  // them.
  Tcp(Status(0, 2, {0x2F}));   // sensors 1-5 calibrated
  Tcp(Status(2, 2, {0x01}));   // only 11 of the extras
  connection.Update();
  EXPECT_EQ(events.calibration.back(), (std::array<int, 3>{1, 51, 0}));
  EXPECT_EQ(connection.GetMocapStep(), kQVStepCalibrating);
  // 0x09 sets bits 0 and 3, for sensors 11 and 16. The bit is thus neither the distance from 11,
  // which would be 5, nor the place in the list. The step moves on only now that hub sensors and
  // extras are all calibrated.
  Tcp(Status(2, 2, {0x09}));   // 11 and 16
  connection.Update();
  EXPECT_EQ(events.calibration.back(), (std::array<int, 3>{1, 51, 1}));
  EXPECT_EQ(connection.GetMocapStep(), kQVStepCalibrated);
  EXPECT_EQ(connection.IsDeviceCalibration(16), 1);
  EXPECT_EQ(connection.IsDeviceCalibration(12), 0);
}

// Mask 1 looks at port 0 alone, 2 at port 1 alone and 3 at both; with 0 there is nothing to wait
// for and the result is 1. The failing masks each lack one needed bit: 0x2E bit 0, 0x27 bit 3,
// 0x0F bit 5.
TEST_F(Adopted, CalibrationLooksAtThePortsThePortMaskNames) {
  struct {
    uint8_t portMask;
    uint8_t port0, port1;  // calibrated masks reported
    int all;
  } const cases[] = {
      {1, 0x2F, 0x00, 1}, {1, 0x2E, 0x2F, 0}, {2, 0x00, 0x2F, 1},
      {2, 0x2F, 0x27, 0}, {3, 0x2F, 0x2F, 1}, {3, 0x2F, 0x0F, 0}, {0, 0x2F, 0x2F, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.portMask) << " " << int(c.port0) << " " << int(c.port1));
    connection.portMask = c.portMask;
    Tcp(Status(0, 2, {c.port0}));
    Tcp(Status(1, 2, {c.port1}));
    connection.Update();
    // Both reports are handled in one Update, so the last callback is the one that has seen both
    // masks.
    EXPECT_EQ(events.calibration.back()[2], c.all);
  }
}

// Quality follows the angle between the two headings, taken the shorter way round: below 15
// degrees gives 0, from 15 to below 45 gives 1, and 45 or more gives 2. For -170 and 170 the plain
// difference is 340, so the angle is 20 and the quality 1; for 0 and 190 it is 170, giving 2.
TEST_F(Adopted, HeadingsGiveThePoseQualityAndStartTheCapture) {
  struct {
    float first, second;
    int quality;
  } const cases[] = {{10, 20, 0}, {0, 14.9f, 0}, {0, 15, 1}, {100, 56, 1}, {0, 45, 2},
                     {-170, 170, 1}, {-175, 175, 0}, {5, 355, 0}, {0, 190, 2}, {0, -190, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.first << " " << c.second);
    connection.portMask = 3;
    unsigned char start[3] = {0xFE, 0x01, 0xEF};
    connection.SendCommand(start, 3);
    // -10000 lies outside any heading and marks a port that has not reported. The start command
    // sets it again, so a heading from the previous case cannot complete this pair.
    EXPECT_EQ(connection.hubHeadings[0], -10000.0f);
    events.setupPose.clear();
    Tcp(Heading(c.first));
    connection.Update();
    EXPECT_TRUE(events.setupPose.empty()) << "the first port's heading only waits";
    EXPECT_EQ(connection.GetMocapStep(), kQVStepCaptureStarting);
    Tcp(Heading(c.second));
    connection.Update();
    ASSERT_EQ(events.setupPose.size(), 1u);
    EXPECT_EQ(events.setupPose[0], (std::array<int, 2>{1, c.quality}));
    EXPECT_EQ(connection.GetMocapStep(), kQVStepCapturing);
  }
}

TEST_F(Adopted, AHeadingRestartsTheSequenceAndOnePortNeedsOneReport) {
  Udp(quvo::test::FramePacket(1, 500, {}));
  ASSERT_EQ(connection.GetLastSequence(), 500u);
  connection.portMask = 1;
  // With one bit in the port mask there is no second heading to compare, so quality 0 comes at
  // once. The heading also puts the last sequence back to 0; without that, packet 1 below would
  // count as older than 500 and be dropped.
  Tcp(Heading(33.0f));
  connection.Update();
  EXPECT_EQ(events.setupPose.back(), (std::array<int, 2>{1, 0}));
  EXPECT_EQ(connection.GetLastSequence(), 0u);
  Udp(quvo::test::FramePacket(1, 1, {}));
  EXPECT_EQ(connection.GetLastSequence(), 1u);
}

TEST_F(Adopted, ARefusedPoseGoesBackToCalibrated) {
  Tcp(Status(0, 1, {0x2F}));  // passed: nothing to do
  connection.Update();
  EXPECT_TRUE(events.setupPose.empty());
  // 0x0F lacks bit 5 of the full 0x2F, so the pose is refused: status 0 with quality -1.
  Tcp(Status(0, 1, {0x0F}));
  connection.Update();
  EXPECT_EQ(events.setupPose, (std::vector<std::array<int, 2>>{{0, -1}}));
  EXPECT_EQ(connection.GetMocapStep(), kQVStepCalibrated);
}

TEST_F(Adopted, ErrorReportsReachTheErrorPath) {
  // Connects sensors 1-10 first, so that the flags the error clears were set before: 6 and 8 go, 7
  // stays.
  Tcp(Message(0x4C, {3}));
  Tcp(Message(0x1E, {1, 3, 0x21}));
  connection.Update();
  EXPECT_EQ(events.error, (std::vector<std::array<int, 3>>{{1, 3, 0x21}}));
  EXPECT_EQ(connection.IsDeviceConnected(6), 0);
  EXPECT_EQ(connection.IsDeviceConnected(8), 0);
  EXPECT_EQ(connection.IsDeviceConnected(7), 1);
}

TEST_F(Adopted, VersionTextsAreKeptWithinTheirFields) {
  Tcp(Message(0xB1, {'t', 'p', '-', '2', 0}));
  // 63 characters are kept, which leaves room for the terminator the message did not bring.
  Tcp(Message(0xB2, Bytes(100, 'h')));  // no terminator, longer than the field
  std::string unit(127, 'u');
  Tcp(Message(0xB3, Bytes(unit.begin(), unit.end())));
  connection.Update();
  EXPECT_STREQ(connection.GetTransponderVersion(), "tp-2");
  EXPECT_EQ(std::string(connection.GetHubVersion()), std::string(63, 'h'));
  EXPECT_EQ(std::string(connection.GetVEKiVersion()), unit);
}

// Each known key arrives with too little data: no mask, a status without its mask byte, half a
// float, an error without its detail. Update still returns 1, so a short payload is skipped and
// does not count as a lost link.
TEST_F(Adopted, ShortPayloadsAndUnknownKeysChangeNothing) {
  Tcp(Message(0x4C, {}));
  Tcp(Message(0xFE, {0, 2}));
  Tcp(Message(0xFE, {0, 3, 0, 0}));
  Tcp(Message(0x1E, {1, 3}));
  Tcp(Message(0x99, {1, 2, 3}));
  EXPECT_EQ(connection.Update(), 1);
  EXPECT_TRUE(events.checkDevice.empty());
  EXPECT_TRUE(events.calibration.empty());
  EXPECT_TRUE(events.setupPose.empty());
  EXPECT_TRUE(events.error.empty());
  EXPECT_EQ(connection.GetMocapStep(), kQVStepIdle);
  EXPECT_TRUE(Sent().empty());
}

// The rows run in order on one connection, so each expected step builds on the one before. FE 0B
// starts calibrating, FE 02 returns to idle, and FE 0D and FE 0E start a capture, while FE 03 and
// FE 10 leave the step as it was.
TEST_F(Adopted, CommandsGoOutAsTheyStandAndMoveTheStep) {
  struct {
    Bytes bytes;
    int step;
  } const cases[] = {
      {{0xFE, 0x0B, 0xEF}, kQVStepCalibrating}, {{0xFE, 0x02, 0xEF}, kQVStepIdle},
      {{0xFE, 0x0E, 0xEF}, kQVStepCaptureStarting}, {{0xFE, 0x02, 0xEF}, kQVStepIdle},
      {{0xFE, 0x0D, 0xEF}, kQVStepCaptureStarting}, {{0xFE, 0x03, 0xEF}, kQVStepCaptureStarting},
      {{0xFE, 0x10, 0xEF}, kQVStepCaptureStarting}, {{0xFE, 0x01, 0xEF, 0x00}, kQVStepCaptureStarting},
  };
  for (const auto& c : cases) {
    Bytes bytes = c.bytes;
    EXPECT_EQ(connection.SendCommand(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
    EXPECT_EQ(connection.GetMocapStep(), c.step);
    EXPECT_EQ(Sent(), c.bytes);
  }
  // Without an adopted node the command fails with -1, and the step must not move for a command
  // that was never sent.
  TestNetworkConnection unadopted;
  unsigned char start[3] = {0xFE, 0x01, 0xEF};
  EXPECT_EQ(unadopted.SendCommand(start, 3), -1);
  EXPECT_EQ(unadopted.GetMocapStep(), kQVStepNone);
}

TEST_F(Adopted, OnlyTheNewestPacketAboveTheLastSequenceSurvives) {
  StartCapture();
  auto packet = [](uint64_t sequence, int tag) {
    // The tag ends up in quaternion.x as tag / 100, so the value read later tells which packet
    // survived: 0.09 is packet 9.
    return quvo::test::FramePacket(1, sequence, quvo::test::SingleRecord(1, 1, quvo::test::Tagged(tag)));
  };
  Udp(packet(7, 7));
  Udp(packet(5, 5));  // older: dropped
  EXPECT_EQ(connection.GetLastSequence(), 7u);
  Udp(quvo::test::Concat({packet(8, 8), packet(9, 9)}));  // one datagram: the newer wins
  connection.Update();
  float delta = -1;
  iQRawMotionData* frame = connection.GetMocapData(0, &delta);
  ASSERT_NE(frame, nullptr);
  EXPECT_FLOAT_EQ(frame->sensors[0].quaternion.x, 0.09f);
  EXPECT_FLOAT_EQ(frame->sensors[50].quaternion.x, 0.09f);  // sensor 51 copies sensor 1
  // The copy brings the rotation but not the id, which stays -1.
  EXPECT_EQ(frame->sensors[50].sensorId, -1);
  connection.Update();
  connection.GetMocapData(0, &delta);
  EXPECT_EQ(delta, 0.0f);  // nothing new since the last call
}

TEST_F(Adopted, BadUdpPacketsAreDroppedWithoutHarm) {
  StartCapture();
  const Bytes good = quvo::test::FramePacket(1, 3, quvo::test::SingleRecord(1, 2, quvo::test::Tagged(3)));
  // 600 bytes of records and 12 of header make 612, more than a slot holds. The sequence must stay
  // at 0: if a rejected packet advanced it to 50, the good packet 3 would be dropped as old.
  Bytes oversized = quvo::test::FramePacket(1, 50, Bytes(600, 0xA3));
  Bytes truncatedRecord = quvo::test::FramePacket(1, 60, quvo::test::SingleRecord(1, 4, quvo::test::Tagged(6)));
  truncatedRecord.resize(truncatedRecord.size() - 4);
  // The header is corrected to the shortened size, 26 instead of 30, so the packet passes the
  // framing and the record is the part that ends too early.
  truncatedRecord[2] = static_cast<uint8_t>(truncatedRecord.size());
  struct {
    const char* name;
    Bytes datagram;
    uint64_t lastSequence;
  } const cases[] = {
      {"length below 4 stops the datagram", quvo::test::Concat({Bytes{0xB4, 0, 3, 0}, good}), 0},
      {"length below the sequence", Bytes{0xB4, 0, 10, 0, 1, 2, 3, 4, 5, 6}, 0},
      {"payload past a slot", oversized, 0},
      {"incomplete packet", Bytes(good.begin(), good.end() - 1), 0},
      {"a good packet after them", good, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Udp(c.datagram);
    EXPECT_EQ(connection.GetLastSequence(), c.lastSequence);
  }
  connection.Update();
  EXPECT_EQ(connection.GetMocapData(0, nullptr)->sensors[1].sensorId, 2);
  // A record that would run past its packet is not read.
  Udp(truncatedRecord);
  // The packet itself is accepted and moves the sequence; only its record is skipped, which leaves
  // sensor 4 empty.
  EXPECT_EQ(connection.GetLastSequence(), 60u);
  connection.Update();
  EXPECT_EQ(connection.GetMocapData(0, nullptr)->sensors[3].sensorId, -1);
}

TEST_F(Adopted, KeyZeroPacketsAndPackedSequencesFollowTheirFormat) {
  StartCapture();
  Udp(quvo::test::FramePacket(1, 4, quvo::test::SingleRecord(1, 1, quvo::test::Tagged(4)), 0x00));
  connection.Update();
  // Cleared by hand so that the next Update would have to set it again if the key-zero packet were
  // still waiting to be decoded.
  connection.newFrame = 0;
  connection.Update();
  EXPECT_EQ(connection.newFrame, 0);
  EXPECT_EQ(connection.frame.sensors[0].sensorId, -1);

  TestNetworkConnection packed;
  packed.SetMocapDataFormat(3);
  Bytes record{0xA3, 13};
  quvo::test::Append32(record, 0xC0000000u);
  // Format 3 sends only the low 32 bits of the sequence, so 0x1122334455 arrives as 0x22334455.
  Bytes datagram = quvo::test::FramePacket(3, 0x1122334455ull, record);  // 4-byte sequence
  packed.ReceivedUDPPacket(static_cast<int>(datagram.size()), datagram.data());
  EXPECT_EQ(packed.GetLastSequence(), 0x22334455u);
}

// Decoding goes on at any step shown here, but delivery waits for the capture step. The frame
// decoded earlier is therefore available as soon as the heading arrives, without another packet.
TEST_F(Adopted, FramesReachTheHostOnlyWhileCapturing) {
  unsigned char start[3] = {0xFE, 0x01, 0xEF};
  connection.SendCommand(start, 3);
  Udp(quvo::test::FramePacket(1, 1, quvo::test::SingleRecord(1, 1, quvo::test::Tagged(1))));
  connection.Update();
  EXPECT_EQ(connection.frame.sensors[0].sensorId, 1);  // decoded ...
  EXPECT_EQ(connection.GetMocapData(0, nullptr), nullptr);  // ... but not delivered at step 20
  EXPECT_EQ(connection.GetMocapDataNumber(), 0);
  Tcp(Heading(0.0f));
  connection.Update();
  EXPECT_EQ(connection.GetMocapDataNumber(), 1);
  EXPECT_NE(connection.GetMocapData(3, nullptr), nullptr);
  EXPECT_EQ(connection.GetMocapDataFPS(), -1);
}

TEST_F(Adopted, CallbacksMayCallBackIntoTheConnection) {
  int counted = -1;
  events.onCheckDevice = [&] {
    counted = connection.GetMessageCount();  // takes the message lock
    unsigned char version[3] = {0xFE, 0x10, 0xEF};
    connection.SendCommand(version, 3);
  };
  Tcp(Message(0x4C, {3}));
  // Runs under the watchdog because an Update that held the message lock while calling back would
  // block for ever in GetMessageCount.
  quvo::test::ReturnsWithin([&] { connection.Update(); }, 5000);
  // 0 and not 1: the message being handled has already left the table when its callback runs.
  EXPECT_EQ(counted, 0);
  // The callback's command comes first, so the hub version request goes out after the callback has
  // returned.
  EXPECT_EQ(Sent(), (Bytes{0xFE, 0x10, 0xEF, 0xFE, 0x11, 0xEF}));
}

TEST_F(Adopted, ACallbackThatDisconnectsEndsTheUpdate) {
  events.onCheckDevice = [&] { connection.Disconnect(); };
  // Two reports wait for the same Update; the first one's callback drops the link, and the second
  // must not reach the host after that.
  Tcp(Message(0x4C, {3}));
  Tcp(Message(0x4C, {1}));
  int result = -1;
  quvo::test::ReturnsWithin([&] { result = connection.Update(); }, 5000);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(events.checkDevice.size(), 1u);  // the second report died with the link
  EXPECT_EQ(connection.GetMocapStep(), kQVStepDisconnected);
  EXPECT_EQ(events.connect, (std::vector<unsigned>{1, 0}));
  EXPECT_EQ(node.GetSocket(), -1);
}

TEST_F(Adopted, DisconnectClearsBuffersTablesAndSlots) {
  Tcp(Message(0x4C, {3}));
  // Announces 20 bytes but brings 5, so it stays in the receive buffer and gives Disconnect
  // something to clear.
  Tcp(Bytes{0xB1, 0, 20, 0, 'x'});  // a partial message
  Udp(quvo::test::FramePacket(1, 12, {}));
  ASSERT_EQ(connection.GetMessageCount(), 1);
  ASSERT_EQ(connection.IsSlotReady(), 1);
  // Set by hand because no Update has handled the link state above; devices[2] is sensor 3.
  connection.deviceStatus.devices[2].connected = 1;
  connection.Disconnect();
  EXPECT_EQ(connection.GetTCPBufferLength(), 0);
  EXPECT_EQ(connection.GetMessageCount(), 0);
  EXPECT_EQ(connection.IsSlotReady(), 0);
  EXPECT_EQ(connection.GetLastSequence(), 0u);
  EXPECT_EQ(connection.IsDeviceConnected(3), 0);
  EXPECT_EQ(connection.GetMocapStep(), kQVStepDisconnected);
  EXPECT_EQ(connection.IsAvailable(), 0);
  connection.Disconnect();
  EXPECT_EQ(events.connect, (std::vector<unsigned>{1, 0}));  // status 0 once
  // The node went back to the server's pool: its socket is closed.
  EXPECT_EQ(node.GetSocket(), -1);
  uint8_t byte;
  // 0 means the other end has closed; if it were still open, this non-blocking read would give -1.
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
}

}  // namespace
