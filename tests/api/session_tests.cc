// Session control of a capture instance: the commands of every step for the Hub and a
// Transponder, the device check's paced version requests, and device Connect / Disconnect
// with the network system's release and restart and the refused set-ups.
//
// The program runs in a network namespace of its own: device connections to a Transponder
// channel open real sockets.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "QvConnection/iQFileConnection.h"
#include "QvConnection/iQNetworkConnection.h"
#include "QvConnection/iQSerialPortConnection.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "quvo/QvTuning.h"
#include "api/QvLibraryContext.h"
#include "support/PrivateNetwork.h"
#include "support/StandardHumanoid.h"

namespace quvo::test {
namespace {

using Bytes = std::vector<unsigned char>;

// Counts connect callbacks for the whole file, because OnConnect is a plain function with no test
// object to write to. The device connect tests set it back to 0 before each test, so an expected 0
// there means that no callback came during that test.
int heardConnects = 0;
void OnConnect(int, unsigned, void*) { ++heardConnects; }
void OnCheckDevice(int, unsigned char, int, void*) {}
void OnCalibration(int, unsigned char, int, unsigned, void*) {}
void OnSetupPose(int, unsigned, int, void*) {}

// Only the address of this variable matters: it is a non-null pointer that ExpectCallbackBound can
// recognise in the probe. The value is never read.
int kUser = 0;
void* const kUserPointer = &kUser;

// --- The commands of each step ---------------------------------------------------------

enum class Step { kCheck, kCalibrate, kStart, kStopCalibration, kStopCapture };

// One row of the step table. An empty sent list means that the step may send nothing at all, not
// that the command goes unchecked.
struct StepCase {
  const char* name;
  int channel;  // 0 Hub, 5 a Transponder, -1 a file
  Step step;
  int format;  // data format set before the step
  int result;
  Bytes sent;  // the first command sent (a Transponder check sends more later)
};

// Defined ahead of the table because the rows copy it: objects at namespace scope in one file are
// initialised in the order of their definitions.
const Bytes kNone = {};
// The same step maps to different bytes by channel. Starting in format 2 sends FE 02 01 06 EF on
// channel 0 but FE 0D EF on channel 5, and format 3 is refused on channel 0 while channel 5 sends
// FE 0E EF. On channel -1 every step answers 0 and sends nothing.
const StepCase kStepCases[] = {
    {"hub check", 0, Step::kCheck, 1, 1, {0xFE, 0x03, 0xEF}},
    {"hub calibration", 0, Step::kCalibrate, 1, 1, {0xFE, 0x02, 0x01, 0x05, 0xEF}},
    {"hub start, format 1", 0, Step::kStart, 1, 1, {0xFE, 0x02, 0x01, 0x02, 0xEF}},
    {"hub start, format 2", 0, Step::kStart, 2, 1, {0xFE, 0x02, 0x01, 0x06, 0xEF}},
    {"hub start, format 3", 0, Step::kStart, 3, 0, kNone},
    {"hub stop calibration", 0, Step::kStopCalibration, 1, 1, {0xFE, 0x02, 0x02, 0x05, 0xEF}},
    {"hub stop capture", 0, Step::kStopCapture, 1, 1, {0xFE, 0x02, 0x02, 0x02, 0xEF}},
    {"transponder check", 5, Step::kCheck, 1, 1, {0xFE, 0x03, 0xEF}},
    {"transponder calibration", 5, Step::kCalibrate, 1, 1, {0xFE, 0x0B, 0xEF}},
    {"transponder start, format 1", 5, Step::kStart, 1, 1, {0xFE, 0x01, 0xEF}},
    {"transponder start, format 2", 5, Step::kStart, 2, 1, {0xFE, 0x0D, 0xEF}},
    {"transponder start, format 3", 5, Step::kStart, 3, 1, {0xFE, 0x0E, 0xEF}},
    {"transponder stop calibration", 5, Step::kStopCalibration, 1, 1, {0xFE, 0x02, 0xEF}},
    {"transponder stop capture", 5, Step::kStopCapture, 1, 1, {0xFE, 0x02, 0xEF}},
    {"file check", -1, Step::kCheck, 1, 0, kNone},
    {"file calibration", -1, Step::kCalibrate, 1, 0, kNone},
    {"file start", -1, Step::kStart, 1, 0, kNone},
    {"file stop calibration", -1, Step::kStopCalibration, 1, 0, kNone},
    {"file stop capture", -1, Step::kStopCapture, 1, 0, kNone},
};

// Turns a table value into the matching call, so that the tests can loop over steps. The three
// steps that take a callback get the file's own callback and kUserPointer, the pair
// ExpectCallbackBound looks for.
int RunStep(iQuvoManager& m, Step step) {
  switch (step) {
    case Step::kCheck:
      return m.CheckDevices(OnCheckDevice, kUserPointer);
    case Step::kCalibrate:
      return m.DoCalibration(OnCalibration, kUserPointer);
    case Step::kStart:
      return m.StartMocap(OnSetupPose, kUserPointer);
    case Step::kStopCalibration:
      return m.StopCalibration();
    case Step::kStopCapture:
      return m.StopCapture();
  }
  // Reached only by a value outside the enum. No test expects -1, so such a step fails its
  // comparison.
  return -1;
}

// The step's callback is bound (with its user pointer) whatever the step answers.
void ExpectCallbackBound(const ProbeConnection& probe, Step step, const char* name) {
  switch (step) {
    case Step::kCheck:
      EXPECT_EQ(probe.BoundCheckDevice(), OnCheckDevice) << name;
      EXPECT_EQ(probe.BoundCheckDeviceUser(), kUserPointer) << name;
      break;
    case Step::kCalibrate:
      EXPECT_EQ(probe.BoundCalibration(), OnCalibration) << name;
      EXPECT_EQ(probe.BoundCalibrationUser(), kUserPointer) << name;
      break;
    case Step::kStart:
      EXPECT_EQ(probe.BoundSetupPose(), OnSetupPose) << name;
      EXPECT_EQ(probe.BoundSetupPoseUser(), kUserPointer) << name;
      break;
    // The stop steps take no callback, so all three bindings must still be null. This holds
    // although one instance runs every row, because each row looks at the probe injected for it.
    case Step::kStopCalibration:
    case Step::kStopCapture:
      EXPECT_EQ(probe.BoundCheckDevice(), nullptr) << name;
      EXPECT_EQ(probe.BoundCalibration(), nullptr) << name;
      EXPECT_EQ(probe.BoundSetupPose(), nullptr) << name;
      break;
  }
}

// A single instance goes through all the rows, so the test also covers moving from channel 0 to 5
// and then to -1.
TEST(SessionSteps, EachStepSendsTheCommandOfTheInstancesKind) {
  MocapInstance m;
  for (const StepCase& c : kStepCases) {
    ProbeConnection* probe = InjectProbe(*m, c.channel);
    // The format has to be set before the step runs, since the start command and its result depend
    // on it.
    probe->SetMocapDataFormat(c.format);
    EXPECT_EQ(RunStep(*m, c.step), c.result) << c.name;
    // Checked for refused rows too. Starting channel 0 in format 3 answers 0 and sends nothing,
    // yet its callback must have been bound.
    ExpectCallbackBound(*probe, c.step, c.name);
    if (c.sent.empty()) {
      EXPECT_EQ(probe->SendCount(), 0) << c.name;
    } else {
      // Stops the test on a wrong count, so that the index 0 below is not used on an empty list.
      ASSERT_EQ(probe->SendCount(), 1) << c.name;
      EXPECT_EQ(probe->SentCommands()[0], c.sent) << c.name;
    }
  }
}

// Covers two kinds of refusal: an instance with no connection yet, and one whose connection
// reports itself unavailable. Unlike the refused rows of the step table, these must return before
// any callback is bound.
TEST(SessionSteps, NoStepRunsWithoutAnAvailableConnection) {
  MocapInstance m(5);
  const Step steps[] = {Step::kCheck, Step::kCalibrate, Step::kStart, Step::kStopCalibration,
                        Step::kStopCapture};
  for (Step step : steps) EXPECT_EQ(RunStep(*m, step), 0) << "without a connection";
  for (int channel : {0, 5}) {
    ProbeConnection* probe = InjectProbe(*m, channel);
    probe->SetAvailable(0);
    for (Step step : steps) {
      EXPECT_EQ(RunStep(*m, step), 0) << "unavailable, channel " << channel;
    }
    EXPECT_EQ(probe->SendCount(), 0);
    EXPECT_EQ(probe->BoundCheckDevice(), nullptr) << "bound although refused before binding";
  }
}

// The argument names the device asked about, not the instance's channel: the instance on 5 also
// answers for device 6. The two devices get opposite values, 1 and 0 against 0 and 1, so mixing up
// the two queries or the two devices would show. Without a connection both queries answer 0.
TEST(SessionSteps, DeviceQueriesAskTheConnection) {
  MocapInstance m(5);
  EXPECT_EQ(m->IsDeviceConnected(5), 0);
  EXPECT_EQ(m->IsDeviceCalibration(5), 0);
  ProbeConnection* probe = InjectProbe(*m, 5);
  probe->SetDevice(5, 1, 0);
  probe->SetDevice(6, 0, 1);
  EXPECT_EQ(m->IsDeviceConnected(5), 1);
  EXPECT_EQ(m->IsDeviceCalibration(5), 0);
  EXPECT_EQ(m->IsDeviceConnected(6), 0);
  EXPECT_EQ(m->IsDeviceCalibration(6), 1);
}

// --- The device check's version requests -------------------------------------------------

class VersionRequestTest : public ::testing::Test {
 protected:
  // The interval is global and every test here changes it. TearDown also runs after a failed
  // ASSERT, so the changed value does not leak into later tests.
  void TearDown() override { qvVersionRequestIntervalMs = saved_; }

  // Read when the fixture object is built, which is before the test body can change the interval.
  const int saved_ = qvVersionRequestIntervalMs;
  const Bytes kLinkState = {0xFE, 0x03, 0xEF};
  const Bytes kTransponderVersion = {0xFE, 0x10, 0xEF};
  const Bytes kHubVersion = {0xFE, 0x11, 0xEF};
  const Bytes kUnitVersion = {0xFE, 0x12, 0xEF};
};

TEST_F(VersionRequestTest, CheckReturnsAtOnceAndUpdateSendsOneRequestPerIntervalInOrder) {
  MocapInstance m(5);
  ProbeConnection* probe = InjectProbe(*m, 5);
  // One hour in milliseconds, 3,600,000, so the three updates below come far too early for a
  // request.
  qvVersionRequestIntervalMs = 60 * 60 * 1000;  // not due within this test
  ASSERT_EQ(m->CheckDevices(OnCheckDevice, nullptr), 1);
  ASSERT_EQ(probe->SendCount(), 1);
  EXPECT_EQ(probe->SentCommands()[0], kLinkState);
  for (int i = 0; i < 3; ++i) m->Update();
  EXPECT_EQ(probe->SendCount(), 1) << "a version request went out before it was due";
  EXPECT_EQ(probe->UpdateCount(), 3) << "the connection's own update must run every time";

  // Once due, one request per update, in the order of the device check.
  qvVersionRequestIntervalMs = 0;
  // The interval drops to 0 after CheckDevices has returned, and the waiting requests must follow
  // it. The test therefore relies on the interval being read while the schedule runs, not fixed
  // when the check starts.
  const std::vector<Bytes> expected = {kLinkState, kTransponderVersion, kHubVersion, kUnitVersion};
  // Starts at 2 because the link state request is already counted. The passes for 2, 3 and 4 each
  // make one update and expect exactly one more command.
  for (size_t sent = 2; sent <= expected.size(); ++sent) {
    m->Update();
    ASSERT_EQ(static_cast<size_t>(probe->SendCount()), sent);
  }
  EXPECT_EQ(probe->SentCommands(), expected);
  for (int i = 0; i < 3; ++i) m->Update();
  EXPECT_EQ(probe->SendCount(), 4) << "the schedule did not end after three requests";
}

// With an interval of 0 a scheduled request would go out at the next update. Four updates are one
// more than the three requests of a Transponder check, so a count of 1 shows that nothing was
// scheduled.
TEST_F(VersionRequestTest, TheHubGetsNoVersionRequests) {
  MocapInstance m(0);
  ProbeConnection* probe = InjectProbe(*m, 0);
  qvVersionRequestIntervalMs = 0;
  ASSERT_EQ(m->CheckDevices(OnCheckDevice, nullptr), 1);
  for (int i = 0; i < 4; ++i) m->Update();
  EXPECT_EQ(probe->SendCount(), 1);
}

TEST_F(VersionRequestTest, DisconnectOrALostConnectionEndsTheSchedule) {
  qvVersionRequestIntervalMs = 0;
  {
    MocapInstance m(5);
    ProbeConnection* probe = InjectProbe(*m, 5);
    ASSERT_EQ(m->CheckDevices(OnCheckDevice, nullptr), 1);
    // Lets the schedule get under way before it is cut off: the link state and the first version
    // request make the expected count of 2.
    m->Update();
    m->Disconnect();
    // Disconnect leaves the disconnected step behind. Putting the step back to idle shows that the
    // schedule itself has ended and is not merely held back by that step.
    probe->SetStep(kQVStepIdle);
    for (int i = 0; i < 3; ++i) m->Update();
    EXPECT_EQ(probe->SendCount(), 2) << "requests went out after Disconnect";
  }
  {
    MocapInstance m(5);
    ProbeConnection* probe = InjectProbe(*m, 5);
    ASSERT_EQ(m->CheckDevices(OnCheckDevice, nullptr), 1);
    probe->SetAvailable(0);
    // This update has to run while the link is down, as it is the one that ends the schedule. The
    // link then comes back, and the later updates show that the requests do not resume.
    m->Update();
    probe->SetAvailable(1);
    for (int i = 0; i < 3; ++i) m->Update();
    EXPECT_EQ(probe->SendCount(), 1) << "requests went out after the link was lost";
  }
}

// The second check comes after two of the three version requests. The unit request left over from
// the first run is dropped and the order begins again, which gives 3 + 4 = 7 commands. Of the five
// updates at the end, three send and two find nothing left.
TEST_F(VersionRequestTest, ASecondCheckStartsTheRequestsAgain) {
  qvVersionRequestIntervalMs = 0;
  MocapInstance m(5);
  ProbeConnection* probe = InjectProbe(*m, 5);
  ASSERT_EQ(m->CheckDevices(OnCheckDevice, nullptr), 1);
  m->Update();
  m->Update();
  ASSERT_EQ(m->CheckDevices(OnCheckDevice, nullptr), 1);
  for (int i = 0; i < 5; ++i) m->Update();
  const std::vector<Bytes> expected = {kLinkState,          kTransponderVersion, kHubVersion, kLinkState,
                                       kTransponderVersion, kHubVersion,         kUnitVersion};
  EXPECT_EQ(probe->SentCommands(), expected);
}

// --- Device Connect and Disconnect -------------------------------------------------------

class DeviceConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { heardConnects = 0; }
};

// A refused connect must also leave no connection object behind.
TEST_F(DeviceConnectTest, InstancesWithoutADeviceChannelDoNotConnect) {
  for (int channel : {-2, -1}) {
    MocapInstance m(channel);
    EXPECT_EQ(m->Connect(OnConnect, nullptr), 0) << "channel " << channel;
    EXPECT_EQ(m->GetDataConnection(), nullptr) << "channel " << channel;
  }
}

TEST_F(DeviceConnectTest, ATransponderConnectionIsSetUpAndResetsTheControllers) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  MocapInstance m(3);
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  // These four values are the opposite of what a reset leaves, so each check after Connect proves
  // that the reset touched that field.
  m->controllers[5].hasData = 1;
  m->controllers[5].updated = 1;
  m->controllers[5].stale = 0;
  m->needsReset = 0;
  ASSERT_EQ(m->Connect(OnConnect, nullptr), 1);
  EXPECT_NE(dynamic_cast<iQNetworkConnection*>(m->GetDataConnection()), nullptr);
  EXPECT_EQ(m->GetMocapStep(), kQVStepWaitTransponder);
  EXPECT_EQ(m->controllers[5].hasData, 0);
  EXPECT_EQ(m->controllers[5].updated, 0);
  EXPECT_EQ(m->controllers[5].stale, 1);
  EXPECT_EQ(m->needsReset, 1);
  EXPECT_EQ(heardConnects, 0) << "the link is not up before the Transponder arrives";
}

// The network system is shared by all instances, so its release depends on the last active session
// and not on the instance that disconnects. Two channels are needed to see both sides: the server
// stays after the first Disconnect and is gone after the second.
TEST_F(DeviceConnectTest, TheLastTransponderDisconnectReleasesTheNetworkAndTheNextConnectRestartsIt) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  MocapInstance a(1);
  MocapInstance b(2);
  ASSERT_NE(QVGetTCPServer(), nullptr);
  ASSERT_EQ(a->Connect(OnConnect, nullptr), 1);
  ASSERT_EQ(b->Connect(OnConnect, nullptr), 1);

  a->Disconnect();
  EXPECT_EQ(a->GetMocapStep(), kQVStepDisconnected);
  EXPECT_NE(QVGetTCPServer(), nullptr) << "released while channel 2 is still active";
  b->Disconnect();
  EXPECT_EQ(QVGetTCPServer(), nullptr) << "kept after the last Transponder session ended";

  // Disconnect keeps the connection object with its instance. The pointer is noted here to show
  // that the next Connect reuses that object instead of making a new one.
  iQDataConnection* kept = a->GetDataConnection();
  ASSERT_EQ(a->Connect(OnConnect, nullptr), 1);
  EXPECT_EQ(a->GetDataConnection(), kept) << "the connection is reused";
  EXPECT_NE(QVGetTCPServer(), nullptr) << "the network system was not started again";
  EXPECT_EQ(a->GetMocapStep(), kQVStepWaitTransponder);
}

TEST_F(DeviceConnectTest, ATransponderConnectWithoutATCPServerIsRefused) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  // An active session elsewhere keeps Connect from starting the network system again.
  MocapInstance active(1);
  // A probe in the capturing step counts as an active session without opening a socket. The
  // network system is then released by hand, which leaves a state with an active session but no
  // server.
  InjectProbe(*active, 1, kQVStepCapturing);
  QVReleaseNetworkSystem();
  ASSERT_EQ(QVGetTCPServer(), nullptr);

  MocapInstance m(2);
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  // Serves as a marker: a successful connect would clear it, as the set-up test shows, so a 1
  // afterwards proves that the refusal came before the reset.
  m->controllers[5].hasData = 1;
  EXPECT_EQ(m->Connect(OnConnect, nullptr), 0);
  EXPECT_EQ(m->controllers[5].hasData, 1) << "a refused connect reset the controllers";
  EXPECT_EQ(heardConnects, 0);
}

// A pseudo-terminal that never answers: a port check probing it runs for seconds.
class SilentPort {
 public:
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process. If any
  // step fails, path_ stays empty, and the test checks for that before it uses the port. The name
  // is copied into a string because ptsname returns a buffer that later calls may overwrite.
  SilentPort() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
  }
  ~SilentPort() {
    if (master_ >= 0) close(master_);
  }
  const std::string& path() const { return path_; }

 private:
  int master_;
  std::string path_;
};

TEST_F(DeviceConnectTest, AHubConnectIsRefusedWhileAPortCheckRuns) {
  SilentPort port;
  ASSERT_FALSE(port.path().empty());
  // Limits the port check to the silent terminal. The pointer refers to the string inside port, so
  // port has to outlive its use.
  qvSerialPortPaths = port.path().c_str();
  {
    // The inner block destroys both instances before the path is cleared and the terminal closed.
    // A result of 1 here means only that the check has started, which is why heardConnects is
    // still 0 at the end of the block.
    MocapInstance first(0);
    ASSERT_EQ(first->Connect(OnConnect, nullptr), 1);
    ASSERT_NE(dynamic_cast<iQSerialPortConnection*>(first->GetDataConnection()), nullptr);
    // The same instance again, and a second Hub instance whose new connection cannot start
    // a check of its own: neither would ever hear back.
    EXPECT_EQ(first->Connect(OnConnect, nullptr), 0);
    MocapInstance second(0);
    EXPECT_EQ(second->Connect(OnConnect, nullptr), 0);
    EXPECT_EQ(heardConnects, 0);
  }
  qvSerialPortPaths = nullptr;
}

TEST_F(DeviceConnectTest, AnInstanceThatPlayedAFileCannotConnectToDevices) {
  MocapInstance m(0);
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  ASSERT_EQ(m->Connect(FixturePath("capture/capture_v2007.qvm").c_str(), OnConnect, nullptr), 1);
  // Playing a file moved the instance from channel 0 to -1, and that alone refuses the next
  // connect. Assigning channel 0 again removes this reason, so the second refusal can only come
  // from the file connection.
  EXPECT_EQ(m->ChannelID(), -1);
  EXPECT_EQ(m->Connect(OnConnect, nullptr), 0) << "channel -1";
  m->AssignChannelID(0);
  // The file connection stays with the instance and refuses a device set-up.
  EXPECT_EQ(m->Connect(OnConnect, nullptr), 0);
  EXPECT_NE(dynamic_cast<iQFileConnection*>(m->GetDataConnection()), nullptr);
}

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
