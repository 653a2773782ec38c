// Whole sessions between the library and the Transponder simulator over loopback, inside a
// private network namespace: adoption, device check, calibration and capture in every data
// format with the decoded frames compared to what the simulator sent; a simulator killed
// mid-capture; four channels at once; a stranger sending frames; injected faults; callbacks
// that call back into the library; Transponders that are turned away; and library stop
// while Transponders keep knocking.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "NetworkTestSupport.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvTransponderSim.h"
#include "engine/QvInstanceLookup.h"
#include "engine/iQuvoManager.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvLog.h"
#include "runtime/QvRegistry.h"
#include "support/PrivateNetwork.h"

namespace {

using quvo::sim::QvSimCommand;
using quvo::sim::QvTransponderSim;
using quvo::sim::QvTransponderSimOptions;
using quvo::test::Bytes;
using quvo::test::TestNetworkConnection;

// A command is three bytes: 0xFE, a code, 0xEF. The sender passes the length 3 with it, and only
// the middle byte tells these four apart.
unsigned char kLinkState[3] = {0xFE, 0x03, 0xEF};
unsigned char kTransponderVersion[3] = {0xFE, 0x10, 0xEF};
unsigned char kMagCheck[3] = {0xFE, 0x0B, 0xEF};
unsigned char kStop[3] = {0xFE, 0x02, 0xEF};

// format must be 1 to 3, since format - 1 indexes the table unchecked; format 2 gives FE 0D EF.
// The table is static, so the returned pointer stays valid after the call.
unsigned char* StartCommand(int format) {
  static unsigned char commands[3][3] = {{0xFE, 0x01, 0xEF}, {0xFE, 0x0D, 0xEF}, {0xFE, 0x0E, 0xEF}};
  return commands[format - 1];
}

// What one channel's callbacks reported, in order of arrival. Tests check the last entry, a given
// position or the whole list. Nothing here is locked, unlike the log lines below.
struct Events {
  std::vector<unsigned> connect;
  std::vector<std::array<int, 2>> checkDevice;
  // Port mask, count and the all flag, in the order the callback receives them.
  std::vector<std::array<int, 3>> calibration;
  std::vector<std::array<int, 2>> setupPose;
  std::vector<std::array<int, 3>> error;
  // Optional hooks that let a test call into the library from inside a callback. They run after
  // the event has been stored, so the hook already finds it in the list; an empty function is
  // skipped.
  std::function<void()> onCheckDevice;
  std::function<void()> onCalibration;
};

// The user pointer of each of these callbacks is the Events that Open bound, which is how plain
// functions reach the right channel's record.
void OnConnect(int, unsigned status, void* user) { static_cast<Events*>(user)->connect.push_back(status); }
void OnCheckDevice(int, unsigned char mask, int extra, void* user) {
  auto* e = static_cast<Events*>(user);
  e->checkDevice.push_back({mask, extra});
  if (e->onCheckDevice) e->onCheckDevice();
}
void OnCalibration(int, unsigned char mask, int count, unsigned all, void* user) {
  auto* e = static_cast<Events*>(user);
  e->calibration.push_back({mask, count, static_cast<int>(all)});
  if (e->onCalibration) e->onCalibration();
}
void OnSetupPose(int, unsigned status, int quality, void* user) {
  static_cast<Events*>(user)->setupPose.push_back({static_cast<int>(status), quality});
}
void OnError(int, int port, int code, unsigned char detail, void* user) {
  static_cast<Events*>(user)->error.push_back({port, code, detail});
}

// Log lines, collected from whatever thread logs.
std::mutex logMutex;
std::vector<std::string> logLines;
void CollectLog(const char* line) {
  std::lock_guard<std::mutex> lock(logMutex);
  logLines.emplace_back(line);
}
// Substring search over the collected lines, under the same mutex as CollectLog because logging
// may go on meanwhile. Lines are not cleared between calls, so an earlier match still counts.
bool Logged(const std::string& text) {
  std::lock_guard<std::mutex> lock(logMutex);
  for (const std::string& line : logLines) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

// One opened channel and what it reported. It lives on the heap and must not move: Open hands the
// address of events to the connection as the callbacks' user pointer.
struct Channel {
  int channel = 0;
  unsigned id = 0;
  TestNetworkConnection* connection = nullptr;  // owned by the instance
  Events events;
};

// Fixture for whole sessions. Open creates the library side of a channel and Sim the Transponder
// side; Adopt and Capture bring the pair to a known state, and everything in between advances
// through Pump.
class Session : public ::testing::Test {
 protected:
  // The tests use fixed ports, such as TCP 6000 and UDP 9000 plus the channel, which could clash
  // with other processes outside a network of their own.
  void SetUp() override { QUVO_REQUIRE_PRIVATE_NETWORK(); }
  void TearDown() override {
    // The order matters. The simulators go first so that none dials in during the shutdown, then
    // each instance is finished while its Channel still exists, because the connection points into
    // Channel::events. The network system must be gone once the last instance is finished.
    sims_.clear();
    for (auto& c : channels_) QVFinishMocap(c->id);
    channels_.clear();
    EXPECT_EQ(QVGetTCPServer(), nullptr) << "the network system outlived the library";
    QvBindDebugLogCallback(nullptr);
  }

  // Starts an instance, gives it a test connection and sets that up for the channel. The returned
  // reference stays valid while more channels are opened, because the deque holds pointers.
  Channel& Open(int channel) {
    auto c = std::make_unique<Channel>();
    c->channel = channel;
    c->id = QVStartMocap(channel);
    iQuvoManager* instance = QVGetQuvoDevice(c->id);
    // EXPECT rather than ASSERT: a fatal gtest assertion returns without a value, which a function
    // returning a reference cannot do.
    EXPECT_NE(instance, nullptr);
    c->connection = new TestNetworkConnection();
    instance->dataConnection = c->connection;
    // The callbacks are bound before the set-up, so an event raised from then on is recorded.
    c->connection->BindConnectCallback(OnConnect, &c->events);
    c->connection->BindCheckDeviceCallback(OnCheckDevice, &c->events);
    c->connection->BindCalibrationCallback(OnCalibration, &c->events);
    c->connection->BindSetupPoseCallback(OnSetupPose, &c->events);
    c->connection->BindErrorCallback(OnError, &c->events);
    EXPECT_EQ(c->connection->SetupDeviceConnection(channel, c->connection, instance), 1);
    channels_.push_back(std::move(c));
    // c was moved from on the line above and is null now, so the reference has to come from the
    // container.
    return *channels_.back();
  }

  // The simulator is already started when this returns. At 200 Hz a frame is due every 5 ms; with
  // reconnect false it does not dial in again after losing its link.
  QvTransponderSim& Sim(int channel, float speed = 0.5f, bool reconnect = true) {
    QvTransponderSimOptions options;
    options.channel = channel;
    options.rateHz = 200;
    options.motionSpeed = speed;
    options.reconnect = reconnect;
    sims_.push_back(std::make_unique<QvTransponderSim>(options));
    sims_.back()->Start();
    return *sims_.back();
  }

  // Runs every connection's Update (the host's frame loop) until pred holds.
  bool Pump(const std::function<bool()>& pred, int timeoutMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      // Update runs before the first look at pred, so even a predicate that is true from the start
      // gets one round on each channel. Quiesce uses this to take in what has arrived.
      for (auto& c : channels_) c->connection->Update();
      if (pred()) return true;
      // The deadline is checked after pred, so a condition met in the last round still counts as
      // success. A predicate that returns false throughout makes Pump run for the whole timeout.
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  // Waits until the newest connect event is 1. After a lost link the list ends in 0, so this waits
  // for the new adoption and is not satisfied by the old one. A failed ASSERT here leaves this
  // helper, not the calling test.
  void Adopt(Channel& c) {
    ASSERT_TRUE(Pump([&] { return !c.events.connect.empty() && c.events.connect.back() == 1; }));
    EXPECT_EQ(c.connection->GetMocapStep(), kQVStepIdle);
    EXPECT_EQ(c.connection->IsAvailable(), 1);
  }

  // Adopts the Transponder, asks for the link state, starts the stream and returns once frames are
  // flowing. The format is set before the start command, so that the connection decodes the kind
  // of records the command asks for.
  void Capture(Channel& c, QvTransponderSim& sim, int format = 1) {
    Adopt(c);
    c.connection->SetMocapDataFormat(format);
    c.connection->SendCommand(kLinkState, 3);
    // Both low bits set: ports 0 and 1 have reported. The start command waits for this.
    ASSERT_TRUE(Pump([&] { return c.connection->portMask == 3; }));
    ASSERT_GT(c.connection->SendCommand(StartCommand(format), 3), 0);
    ASSERT_TRUE(Pump([&] { return c.connection->GetMocapStep() == kQVStepCapturing; }));
    // Entering the capture step does not prove that data arrives. At least six more frames must be
    // sent after this point, and sensor 1 must have been filled in the frame.
    const uint64_t sent = sim.FramesSent();
    ASSERT_TRUE(Pump([&] { return sim.FramesSent() > sent + 5 && c.connection->frame.sensors[0].sensorId == 1; }));
  }

  // Stops the stream, lets the last datagrams land, and takes them in.
  void Quiesce(std::initializer_list<QvTransponderSim*> sims) {
    // Silence comes first: while the stream runs, LastFrame and LastSequence move on and could not
    // be compared with what was received. The pause lets datagrams still under way arrive, and the
    // single Pump round decodes them.
    for (QvTransponderSim* sim : sims) sim->SetSilent(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    Pump([] { return true; });
  }

  static void ExpectFrameMatches(const iQRawMotionData* frame, const std::vector<quvo::sim::QvSimSample>& sent,
                                 int format) {
    // Without this an empty list would skip the loop and pass without comparing a single sensor.
    ASSERT_FALSE(sent.empty());
    for (const auto& sample : sent) {
      SCOPED_TRACE(sample.sensorId);
      // Sensor ids count from 1 and the array from 0.
      const iQSensorMotionData& r = frame->sensors[sample.sensorId - 1];
      EXPECT_EQ(r.sensorId, sample.sensorId);
      // Formats 1 and 2 must match exactly. Format 3 rounds each component it keeps to steps of
      // about 0.0014 and rebuilds the fourth from those, hence the tolerance.
      const float tolerance = format == 3 ? 2e-3f : 0.0f;
      // The packed form may flip the whole quaternion (the same rotation).
      const float dot = r.quaternion.w * sample.rotation.w + r.quaternion.x * sample.rotation.x +
                        r.quaternion.y * sample.rotation.y + r.quaternion.z * sample.rotation.z;
      // If w was sent as 0.5 and the whole quaternion came back negated, the dot product is
      // negative, sign is -1, and -1 * -0.5 matches 0.5 again.
      const float sign = dot < 0 ? -1.0f : 1.0f;
      EXPECT_NEAR(sign * r.quaternion.w, sample.rotation.w, tolerance);
      EXPECT_NEAR(sign * r.quaternion.x, sample.rotation.x, tolerance);
      EXPECT_NEAR(sign * r.quaternion.y, sample.rotation.y, tolerance);
      EXPECT_NEAR(sign * r.quaternion.z, sample.rotation.z, tolerance);
      if (format == 2) {
        for (int i = 0; i < 9; ++i) EXPECT_EQ(r.rawData[i], sample.raw[i]) << "reading " << i;
      }
    }
    // Sensor 51 mirrors sensor 1, so its quaternion must equal the one at index 0.
    EXPECT_EQ(frame->sensors[50].quaternion.w, frame->sensors[0].quaternion.w);
    EXPECT_EQ(frame->sensors[50].quaternion.x, frame->sensors[0].quaternion.x);
  }

  std::deque<std::unique_ptr<Channel>> channels_;
  // Pointers again, so that references returned by Sim survive the vector growing.
  std::vector<std::unique_ptr<QvTransponderSim>> sims_;
};

// The first instance brings the network system up and finishing the last one takes it down, with
// no connection set up in between.
TEST_F(Session, TheLibraryStartsAndStopsTheNetworkSystem) {
  ASSERT_EQ(QVGetTCPServer(), nullptr);
  const unsigned id = QVStartMocap(1);
  EXPECT_NE(QVGetTCPServer(), nullptr);
  EXPECT_NE(QVGetNetworkThreadPoolId(), 0u);
  QVFinishMocap(id);
  EXPECT_EQ(QVGetTCPServer(), nullptr);
  EXPECT_EQ(QVGetNetworkThreadPoolId(), 0u);
  EXPECT_EQ(qvBeInit, 0);
}

// Adds the data format as a test parameter, so the session below runs once for each of 1, 2 and 3.
class FormatSession : public Session, public ::testing::WithParamInterface<int> {};

TEST_P(FormatSession, RunsCheckCalibrationAndCaptureAndDeliversWhatWasSent) {
  const int format = GetParam();
  Channel& c = Open(2);
  QvTransponderSim& sim = Sim(2);
  Adopt(c);

  c.connection->SendCommand(kLinkState, 3);
  c.connection->SendCommand(kTransponderVersion, 3);
  // Waits for the VEKi string alone but checks all three versions below, so it relies on that one
  // not arriving before the other two. The check-device callback must have fired twice by then.
  ASSERT_TRUE(Pump([&] { return c.events.checkDevice.size() >= 2 && c.connection->GetVEKiVersion()[0] != 0; }));
  // The parentheses around the array keep the macro from splitting its argument at the comma.
  EXPECT_EQ(c.events.checkDevice.back(), (std::array<int, 2>{3, 2}));
  EXPECT_STREQ(c.connection->GetTransponderVersion(), "QVSIM-TP 1.0");
  EXPECT_STREQ(c.connection->GetHubVersion(), "QVSIM-HUB 1.0");
  EXPECT_STREQ(c.connection->GetVEKiVersion(), "QVSIM-VEKI 1.0");
  for (int id : {1, 5, 6, 10, 11, 16}) EXPECT_EQ(c.connection->IsDeviceConnected(id), 1) << id;
  EXPECT_EQ(c.connection->IsDeviceConnected(12), 0);

  c.connection->SendCommand(kMagCheck, 3);
  ASSERT_TRUE(Pump([&] { return c.connection->GetMocapStep() == kQVStepCalibrated; }));
  EXPECT_EQ(c.events.calibration.back(), (std::array<int, 3>{3, 51, 1}));
  // The stop returns the connection to idle within the call itself: the next line checks the step
  // without an Update in between.
  c.connection->SendCommand(kStop, 3);
  EXPECT_EQ(c.connection->GetMocapStep(), kQVStepIdle);

  c.connection->SetMocapDataFormat(format);
  c.connection->SendCommand(StartCommand(format), 3);
  ASSERT_TRUE(Pump([&] { return c.connection->GetMocapStep() == kQVStepCapturing; }));
  EXPECT_EQ(c.events.setupPose.back(), (std::array<int, 2>{1, 0}));  // headings 10 and 20 degrees
  const uint64_t sent = sim.FramesSent();
  ASSERT_TRUE(Pump([&] { return sim.FramesSent() > sent + 10; }));
  EXPECT_EQ(sim.StreamFormat(), format);
  Quiesce({&sim});
  // Starts at a value that is neither 0 nor a plausible time, so the 0 expected after the silence
  // must have been written by the library.
  float delta = -1;
  ExpectFrameMatches(c.connection->GetMocapData(0, &delta), sim.LastFrame(), format);
  EXPECT_EQ(c.connection->GetLastSequence(), sim.LastSequence());
  // Silence: nothing new, so every further delta is 0.
  c.connection->Update();
  c.connection->GetMocapData(0, &delta);
  EXPECT_EQ(delta, 0.0f);

  c.connection->SendCommand(kStop, 3);
  // No data is handed out as soon as stop has been sent. The simulator learns of it over TCP a
  // little later, so its state is waited for.
  EXPECT_EQ(c.connection->GetMocapData(0, nullptr), nullptr);
  ASSERT_TRUE(Pump([&] { return !sim.IsStreaming(); }));
}

INSTANTIATE_TEST_SUITE_P(Formats, FormatSession, ::testing::Values(1, 2, 3));

TEST_F(Session, ASimulatorKilledMidCaptureIsReportedAndANewSetupResumes) {
  Channel& c = Open(3);
  Capture(c, Sim(3));
  sims_.back()->Stop();  // a kill: no goodbye
  // The closed TCP link is what reveals the kill. Losing it must also reset the step, withhold the
  // last frame and release the UDP socket, as the lines below check.
  ASSERT_TRUE(Pump([&] { return c.events.connect.back() == 0; }));
  EXPECT_EQ(c.connection->GetMocapStep(), kQVStepDisconnected);
  EXPECT_EQ(c.connection->GetMocapData(0, nullptr), nullptr);
  EXPECT_EQ(c.connection->IsAvailable(), 0);
  EXPECT_EQ(c.connection->GetUDPSocket(), nullptr);

  QvTransponderSim& again = Sim(3, 0.8f);
  // The same connection object is set up again, this time without an instance. The tie to the old
  // sender must be gone at once, before any new frame arrives.
  ASSERT_EQ(c.connection->SetupDeviceConnection(3, c.connection, nullptr), 1);
  EXPECT_EQ(c.connection->IsTiedToSender(), 0);
  Capture(c, again);
  // The restarted Transponder sends from a new port: learnt again, not kept out by the old.
  EXPECT_TRUE(Pump([&] { return c.connection->IsTiedToSender() == 1; }));
  Quiesce({&again});
  ExpectFrameMatches(c.connection->GetMocapData(0, nullptr), again.LastFrame(), 1);
  // Comparing the whole list also rules out a repeated loss or adoption event, which a look at the
  // last entry would miss.
  EXPECT_EQ(c.events.connect, (std::vector<unsigned>{1, 0, 1}));
}

TEST_F(Session, FourChannelsKeepTheirStreamsApart) {
  std::vector<Channel*> opened;
  std::vector<QvTransponderSim*> sims;
  for (int channel = 1; channel <= 4; ++channel) {
    opened.push_back(&Open(channel));
    // Each simulator moves at its own speed, from 0.3 to 1.2, so the streams carry different
    // rotations and a mix-up would show.
    sims.push_back(&Sim(channel, 0.3f * channel));
  }
  // The formats run 1, 2, 3, 1 over the four channels: for i = 3, 1 + 3 % 3 is 1. Neighbouring
  // channels thus decode different record layouts at the same time.
  for (int i = 0; i < 4; ++i) Capture(*opened[i], *sims[i], 1 + i % 3);
  Quiesce({sims[0], sims[1], sims[2], sims[3]});
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i + 1);
    ExpectFrameMatches(opened[i]->connection->GetMocapData(0, nullptr), sims[i]->LastFrame(), 1 + i % 3);
    EXPECT_EQ(opened[i]->connection->GetLastSequence(), sims[i]->LastSequence());
  }
  for (int i = 1; i < 4; ++i) {
    EXPECT_NE(opened[i]->connection->frame.sensors[3].quaternion.x, opened[0]->connection->frame.sensors[3].quaternion.x);
  }
}

TEST_F(Session, FramesFromAnyoneButTheAdoptedTransponderAreIgnored) {
  Channel& c = Open(2);
  QvTransponderSim& sim = Sim(2);
  Capture(c, sim);
  // With the Transponder silent, the last sequence can change only if one of the forged packets is
  // taken.
  Quiesce({&sim});
  const uint64_t last = c.connection->GetLastSequence();
  const uint64_t next = last + 10;  // a step the stream can make: only the sender decides
  // Tagged(77) puts 0.77 into the quaternion's x, which serves as the mark of a forged frame in
  // the checks below.
  Bytes forged = quvo::test::FramePacket(1, next, quvo::test::SingleRecord(1, 1, quvo::test::Tagged(77)));
  const int stranger = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in from = {};
  from.sin_family = AF_INET;
  // Another loopback address, so the sender differs from the Transponder by address and not just
  // by port. The source port stays 0, which lets the system choose one.
  inet_pton(AF_INET, "127.0.0.2", &from.sin_addr);
  ASSERT_EQ(bind(stranger, reinterpret_cast<struct sockaddr*>(&from), sizeof(from)), 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(9002);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < 5; ++i) {
    sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
  }
  close(stranger);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  Pump([] { return true; });
  EXPECT_EQ(c.connection->GetLastSequence(), last);
  EXPECT_NE(c.connection->frame.sensors[0].quaternion.x, 0.77f);
  // The same packet from the Transponder's own address is taken.
  sim.SendUdp(forged);
  // The counter-check: the identical bytes are accepted from the right sender, so they were
  // refused above for their origin and not for their content.
  ASSERT_TRUE(Pump([&] { return c.connection->GetLastSequence() == next; }));
  EXPECT_FLOAT_EQ(c.connection->frame.sensors[0].quaternion.x, 0.77f);
}

// Sends a datagram to the channel's port from 127.0.0.1 (another source port than the
// Transponder's) or from the given address.
void SendFrom(const char* address, int channel, const Bytes& datagram, int times = 1) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in from = {};
  // sin_port stays 0 from the initializer, so bind picks a free port, which cannot be the one the
  // Transponder still holds on that address.
  from.sin_family = AF_INET;
  inet_pton(AF_INET, address, &from.sin_addr);
  bind(fd, reinterpret_cast<struct sockaddr*>(&from), sizeof(from));
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(9000 + channel));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < times; ++i) {
    sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to));
  }
  close(fd);
}

// The 30-byte datagram that once froze a capture: a frame packet numbered 2^63.
Bytes StrayDatagram() {
  // Multi-byte fields are little-endian. 1E 00 is the length 30, and the sequence number fills
  // bytes 4 to 11; its top byte 0x80 shifted left by 56 bits gives 2^63.
  Bytes stray{0xB4, 0x00, 0x1E, 0x00, 0, 0, 0, 0, 0, 0, 0, 0x80};
  stray.resize(30, 0);
  return stray;
}

TEST_F(Session, StrayForgedReplayedAndRandomDatagramsCannotStopTheStream) {
  Channel& c = Open(1);
  QvTransponderSim& sim = Sim(1);
  Capture(c, sim);
  // A wrong source port can be told apart only after the connection has learnt the Transponder's
  // own, so the cases below wait for that.
  ASSERT_TRUE(Pump([&] { return c.connection->IsTiedToSender() == 1; }));
  struct Attack {
    const char* name;
    std::function<void()> send;
  };
  // The cases run one after another against the same live stream, so any lasting damage from one
  // would also fail those after it.
  const Attack attacks[] = {
      {"the stray datagram from the Transponder's address and port",
       [&] { for (int i = 0; i < 20; ++i) sim.SendUdp(StrayDatagram()); }},
      {"the stray datagram from the Transponder's address, another port",
       [&] { SendFrom("127.0.0.1", 1, StrayDatagram(), 20); }},
      {"a plausible next frame from the Transponder's address, another port",
       [&] {
         // Three ahead of the newest number is a step the stream could make, so the number alone
         // does not give this frame away. Its x of 0.77 would.
         SendFrom("127.0.0.1", 1,
                  quvo::test::FramePacket(1, sim.LastSequence() + 3, quvo::test::SingleRecord(1, 1, quvo::test::Tagged(77))));
       }},
      {"random bytes from the Transponder's address and port",
       [&] { for (unsigned seed = 1; seed <= 200; ++seed) sim.InjectGarbage(0, 30 + seed % 480, seed); }},
      {"a replay of old frames",
       [&] {
         const uint64_t last = sim.LastSequence();
         // Replays up to 40 numbers before the newest: with last = 100 it sends 60 to 99. The
         // condition keeps the unsigned subtraction from wrapping; with last = 25 it starts at 1.
         for (uint64_t old = last > 40 ? last - 40 : 1; old < last; ++old) {
           sim.SendUdp(quvo::sim::QvSimFramePacket(1, old, sim.LastFrame()));
         }
       }},
  };
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    // Taken before the send, so the distance measured below includes the frames that pass while
    // the datagrams are being handled.
    const uint64_t before = sim.LastSequence();
    attack.send();
    // The stream goes on: within a few frames of the attack the newest frame sent is taken.
    uint64_t sentWhenCaughtUp = 0;
    // Caught up means past the starting point and at most one frame behind the newest sent, since
    // that one may still be under way. With before = 100 and sent = 110, a last sequence of 109 is
    // enough.
    ASSERT_TRUE(Pump([&] {
      const uint64_t sent = sim.LastSequence();
      if (c.connection->GetLastSequence() > before + 1 && c.connection->GetLastSequence() + 1 >= sent) {
        sentWhenCaughtUp = sent;
        return true;
      }
      return false;
    }, 3000)) << "the stream stopped at " << c.connection->GetLastSequence() << ", the Transponder is at "
              << sim.LastSequence();
    // A few frames, and what a busy machine's scheduling adds to them.
    EXPECT_LE(sentWhenCaughtUp - before, 30u);
    EXPECT_NE(c.connection->frame.sensors[0].quaternion.x, 0.77f);
  }
  Quiesce({&sim});
  EXPECT_EQ(c.connection->GetLastSequence(), sim.LastSequence());
  ExpectFrameMatches(c.connection->GetMocapData(0, nullptr), sim.LastFrame(), 1);
  EXPECT_EQ(c.connection->GetMocapStep(), kQVStepCapturing);
}

TEST_F(Session, OutOfOrderAndBadDatagramsDoNotDisturbTheStream) {
  Channel& c = Open(1);
  QvTransponderSim& sim = Sim(1);
  Capture(c, sim);
  sim.SetOutOfOrder(true);
  uint64_t previous = 0;
  bool monotonic = true;
  for (int round = 0; round < 5; ++round) {
    sim.InjectGarbage(0, 300, 11u + round);
    sim.SendOversized();
    // The predicate returns false on purpose: Pump then runs its full 40 ms and samples the
    // sequence after every round of updates. Once monotonic is false it stays false.
    Pump([&] {
      const uint64_t now = c.connection->GetLastSequence();
      monotonic = monotonic && now >= previous;
      previous = now;
      return false;
    }, 40);
  }
  EXPECT_TRUE(monotonic);
  Quiesce({&sim});
  EXPECT_EQ(c.connection->GetLastSequence(), sim.LastSequence());  // never the +1000 of an oversized one
  EXPECT_EQ(c.connection->GetMocapStep(), kQVStepCapturing);
  EXPECT_EQ(c.events.connect.back(), 1u);
}

TEST_F(Session, ReportsWrittenOneByteAtATimeStillArriveWhole) {
  Channel& c = Open(1);
  QvTransponderSim& sim = Sim(1);
  Adopt(c);
  // Switched on after the adoption, so the hello arrives normally and the reports that follow come
  // in pieces.
  sim.SetSplitTcp(true);
  c.connection->SendCommand(kLinkState, 3);
  sim.SendError(1, 3, 0x21);
  ASSERT_TRUE(Pump([&] { return c.events.checkDevice.size() >= 2 && !c.events.error.empty(); }));
  EXPECT_EQ(c.events.checkDevice[0], (std::array<int, 2>{3, 0}));
  EXPECT_EQ(c.events.checkDevice[1], (std::array<int, 2>{3, 2}));
  EXPECT_EQ(c.events.error[0], (std::array<int, 3>{1, 3, 0x21}));
  // The format test finds sensor 6 connected after the same link check; here the error report has
  // cleared it, while its neighbour 7 is left as it was.
  EXPECT_EQ(c.connection->IsDeviceConnected(6), 0);
  EXPECT_EQ(c.connection->IsDeviceConnected(7), 1);
}

TEST_F(Session, ABrokenTcpStreamOrAHangUpLosesTheLink) {
  // The length in bytes 2 and 3 is little-endian and counts the 4-byte header. 02 00 is 2, less
  // than the header itself; 01 04 is 0x0401, or 1025.
  struct {
    const char* name;
    std::function<void(QvTransponderSim&)> fault;
  } const cases[] = {
      {"a length below the header", [](QvTransponderSim& s) { s.SendTcp(Bytes{0x4C, 0x00, 0x02, 0x00}); }},
      {"a length past any report", [](QvTransponderSim& s) { s.SendTcp(Bytes{0xB3, 0x00, 0x01, 0x04, 'v'}); }},
      {"1000 random bytes", [](QvTransponderSim& s) { s.InjectGarbage(1000, 0, 7u); }},
      {"1000 random bytes in another order", [](QvTransponderSim& s) { s.InjectGarbage(1000, 0, 8u); }},
      {"hang-up", [](QvTransponderSim& s) { s.HangUp(); }},
  };
  int channel = 1;
  for (const auto& fault : cases) {
    SCOPED_TRACE(fault.name);
    Channel& c = Open(channel);
    // Without reconnection the link stays down, so the simulator cannot dial in again while the
    // lost state is being checked.
    QvTransponderSim& sim = Sim(channel, 0.5f, false);
    Capture(c, sim);
    fault.fault(sim);
    ASSERT_TRUE(Pump([&] { return c.events.connect.back() == 0; }));
    EXPECT_EQ(c.connection->GetMocapStep(), kQVStepDisconnected);
    EXPECT_EQ(c.connection->Update(), 0);
    // Each fault gets a fresh channel, 1 to 5, because the earlier ones stay open and disconnected
    // until TearDown, and Pump keeps updating them too.
    ++channel;
  }
}

TEST_F(Session, CallbacksThatCallIntoTheLibraryDoNotDeadlock) {
  Channel& c = Open(2);
  QvTransponderSim& sim = Sim(2);
  Adopt(c);
  sim.SetSplitTcp(true);  // the listen thread keeps handing bytes over meanwhile
  int found = 0;
  c.events.onCheckDevice = [&] {
    found += QVGetQuvoDeviceByChannel(2) != nullptr ? 1 : 0;  // the registry lock
    c.connection->SendCommand(kTransponderVersion, 3);        // the node lock
  };
  // Drops the link while the library is still in the middle of delivering a report, so whatever it
  // does after the callback must cope with a disconnected state.
  c.events.onCalibration = [&] { c.connection->Disconnect(); };
  // A callback that waited for a lock held by its own caller would never return, so the exchange
  // runs under a time limit. 20000 ms exceeds the two 5000 ms Pump timeouts together, so a missing
  // report fails the checks below instead.
  quvo::test::ReturnsWithin(
      [&] {
        c.connection->SendCommand(kLinkState, 3);
        Pump([&] { return c.events.checkDevice.size() >= 2 && c.connection->GetTransponderVersion()[0] != 0; });
        c.connection->SendCommand(kMagCheck, 3);
        Pump([&] { return !c.events.calibration.empty(); });
      },
      20000);
  EXPECT_GE(found, 2);
  EXPECT_STREQ(c.connection->GetTransponderVersion(), "QVSIM-TP 1.0");
  EXPECT_EQ(c.events.calibration.size(), 1u);  // the disconnect dropped the other reports
  EXPECT_EQ(c.connection->GetMocapStep(), kQVStepDisconnected);
  EXPECT_EQ(c.events.connect, (std::vector<unsigned>{1, 0}));
}

TEST_F(Session, TranspondersForNoChannelOrABusyOneAreTurnedAway) {
  // Bound before the unwanted simulators start, so that their first refusal is already collected.
  QvBindDebugLogCallback(CollectLog);
  Channel& c = Open(2);
  QvTransponderSim& first = Sim(2);
  Adopt(c);
  QvTransponderSim& stranger = Sim(9);
  QvTransponderSim& second = Sim(2);
  // Both are closed on each try and keep coming back.
  ASSERT_TRUE(Pump([&] { return stranger.Connections() >= 2 && second.Connections() >= 2; }));
  EXPECT_TRUE(Logged("no channel 9"));
  EXPECT_TRUE(first.IsConnected());
  // Still its first connection: the second simulator on channel 2 neither replaced the adopted one
  // nor made it reconnect.
  EXPECT_EQ(first.Connections(), 1);
  c.connection->SendCommand(kLinkState, 3);
  ASSERT_TRUE(Pump([&] { return !c.events.checkDevice.empty(); }));
  // The command reached the adopted Transponder once and the rejected one not at all, so the
  // connection kept the right socket.
  EXPECT_EQ(first.CommandCount(QvSimCommand::kLinkState), 1u);
  EXPECT_EQ(second.CommandCount(QvSimCommand::kLinkState), 0u);
  QvBindDebugLogCallback(nullptr);
}

TEST_F(Session, BytesSentBeforeTheAdoptionAreKeptForTheConnection) {
  Channel& c = Open(2);
  // A plain socket plays the Transponder here, because the test decides exactly which bytes are
  // sent before the first Update.
  const int tcp = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(6000);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(tcp, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)), 0);
  // The hello and a report in one segment, a second report later: all before any Update.
  const Bytes first = quvo::test::Concat({Bytes{0xAF, 0, 12, 0, 2, 0x2A, 0x23, 0, 0, 1, 0, 0},
                                          quvo::test::Message(0x4C, {1})});
  // MSG_NOSIGNAL turns a write to a closed link into an error return instead of a SIGPIPE that
  // would end the test process.
  send(tcp, first.data(), first.size(), MSG_NOSIGNAL);
  // Keeps the second report out of the first segment and gives the library time to receive each
  // part before Adopt runs the first Update.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const Bytes second = quvo::test::Message(0xB1, {'e', 'a', 'r', 'l', 'y', 0});
  send(tcp, second.data(), second.size(), MSG_NOSIGNAL);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  Adopt(c);
  ASSERT_TRUE(Pump([&] { return !c.events.checkDevice.empty(); }));
  EXPECT_EQ(c.events.checkDevice[0], (std::array<int, 2>{1, 0}));
  EXPECT_STREQ(c.connection->GetTransponderVersion(), "early");
  close(tcp);
}

TEST_F(Session, ASetupStartsFromEmptyBuffers) {
  Channel& c = Open(3);
  QvTransponderSim& sim = Sim(3);
  Capture(c, sim);
  Quiesce({&sim});
  // Announces 40 bytes but brings 5, so the message stays incomplete. The report added next sits
  // behind it in the buffer, and with no Update before the set-up both are still there.
  Bytes partial{0xB1, 0, 40, 0, 'x'};
  c.connection->ReceivedTCPPacket(static_cast<int>(partial.size()), partial.data());
  Bytes report = quvo::test::Message(0x4C, {1});
  c.connection->ReceivedTCPPacket(static_cast<int>(report.size()), report.data());
  ASSERT_GT(c.connection->GetTCPBufferLength(), 0);
  ASSERT_GT(c.connection->GetLastSequence(), 0u);
  // The count before the set-up; if it were to grow afterwards, the buffered report would have
  // survived.
  const size_t reports = c.events.checkDevice.size();
  ASSERT_EQ(c.connection->SetupDeviceConnection(3, c.connection, nullptr), 1);
  EXPECT_EQ(c.connection->GetTCPBufferLength(), 0);
  EXPECT_EQ(c.connection->GetMessageCount(), 0);
  EXPECT_EQ(c.connection->IsSlotReady(), 0);
  EXPECT_EQ(c.connection->GetLastSequence(), 0u);
  EXPECT_EQ(c.connection->GetMocapStep(), kQVStepWaitTransponder);
  // The Transponder comes back (its link was closed by the set-up) and is adopted again.
  ASSERT_TRUE(Pump([&] { return c.connection->IsAvailable() == 1; }));
  // Fifty milliseconds of updates with the result ignored: time for a leftover report to show up
  // before the count is compared.
  Pump([] { return false; }, 50);
  EXPECT_EQ(c.events.checkDevice.size(), reports);  // the stale report was not handled
}

TEST_F(Session, TheLibraryStopsCleanlyWhileTranspondersKeepKnocking) {
  QvTransponderSimOptions eager;
  // A delay of 1 ms between attempts makes it likely that a connection is arriving at the very
  // moment the library stops.
  eager.reconnectDelayMs = 1;
  // Repeating the cycle also shows that the library can start again after being stopped this way.
  for (int cycle = 0; cycle < 3; ++cycle) {
    SCOPED_TRACE(cycle);
    Channel& c = Open(1);
    eager.channel = 1;
    // Local to the cycle and not kept in sims_, so both simulators are still running when the
    // library stops and end with the loop body.
    QvTransponderSim known(eager);
    eager.channel = 7;
    QvTransponderSim unknown(eager);
    known.Start();
    unknown.Start();
    Adopt(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    QVFinishMocap(c.id);  // the last instance: the library stops under the knocking
    // Cleared after the finish, while nothing uses the events any more, and before TearDown, which
    // would otherwise finish the same id a second time.
    channels_.clear();
    EXPECT_EQ(QVGetTCPServer(), nullptr);
    EXPECT_EQ(qvBeInit, 0);
  }
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
