// The port checker over pseudo-terminals: it finds the two hub ports among decoys (a port
// that answers garbage, one that never answers, one in bootloader mode), the connection
// adopts them, a check without a hub reports the link down, and a check that is stopped in
// the middle of a probe ends before anything it uses is freed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "QvSerialPort/HubSessionFixture.h"
#include "QvSerialPort/iQSerialPort.h"

namespace {

using quvo::hubsim::Answer;
using quvo::hubsim::Bytes;

class PortChecker : public quvo::test::HubSessionTest {
 protected:
  // Waits for the check to end without updating the connection (no adoption yet).
  static bool WaitForCheck() {
    for (int i = 0; i < 5000 && QVIsCheckingSerialPort() != 0; ++i) usleep(1000);
    return QVIsCheckingSerialPort() == 0;
  }
  static bool Received(quvo::hubsim::HubSimPort* port, const Bytes& command) {
    const auto commands = port->Commands();
    return std::find(commands.begin(), commands.end(), command) != commands.end();
  }
  const Bytes kInfoRequest = {0xFE, 0x01, 0xA1, 0xEF};
  const Bytes kCheckSensor = {0xFE, 0x01, 0xA0, 0xEF};
};

TEST_F(PortChecker, FindsTheTwoHubPortsAmongDecoys) {
  auto* garbage = AddPort(Decoy(Answer::kGarbage));
  auto* hub0 = AddPort(HubPort(0));
  auto* silent = AddPort(Decoy(Answer::kSilent));
  auto* bootloader = AddPort(Decoy(Answer::kBootloader));
  auto* hub1 = AddPort(HubPort(1));
  StartLibrary();

  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  // The silent decoy holds the check up for the reply time-out, so it is still running.
  EXPECT_EQ(connection_->IsCheckingSerialPort(), 1);
  EXPECT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 0);
  ASSERT_TRUE(WaitForCheck());

  EXPECT_EQ(QVGetCurrentActivePortNumber(), 2);
  iQSerialPort** table = QVGetCurrentActivePorts();
  ASSERT_NE(table[0], nullptr);
  ASSERT_NE(table[1], nullptr);
  EXPECT_EQ(table[0]->GetPortType(), 0);
  EXPECT_EQ(table[1]->GetPortType(), 1);
  EXPECT_STREQ(table[0]->GetFirmwareVer(), "H1,FW-A1,B1.0");
  EXPECT_STREQ(table[1]->GetFirmwareVer(), "H2,FW-B2,B1.0");
  for (auto* decoy : {garbage, silent, bootloader}) EXPECT_TRUE(Received(decoy, kInfoRequest));
  EXPECT_TRUE(quvo::test::LogRecorder::Get().Contains("QVSPConnected 2"));

  // The host thread takes the result over on its next update and starts the sensor check.
  EXPECT_EQ(connection_->IsAvailable(), 0);
  connection_->Update();
  EXPECT_EQ(connection_->IsAvailable(), 1);
  for (int id = 1; id <= 10; ++id) EXPECT_EQ(connection_->IsDeviceConnected(id), 1) << id;
  EXPECT_EQ(connection_->IsDeviceConnected(11), 0);
  EXPECT_EQ(Step(), kQVStepSensorCheck);
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_LinkState), 3);
  ASSERT_EQ(calls_.checkDevice.size(), 1u);
  EXPECT_EQ(calls_.checkDevice[0].first, 3);
  EXPECT_STREQ(connection_->GetHubVersion(), "H1,FW-A1,B1.0;H2,FW-B2,B1.0");
  ASSERT_TRUE(PumpUntil([&] { return Received(hub0, kCheckSensor) && Received(hub1, kCheckSensor); }));
  EXPECT_FALSE(Received(silent, kCheckSensor));
  EXPECT_EQ(calls_.wrongChannel, 0);
}

TEST_F(PortChecker, AHubWithOnlyPortOneGivesMaskTwo) {
  AddPort(Decoy(Answer::kGarbage));
  AddPort(HubPort(1));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  connection_->Update();
  for (int id = 1; id <= 10; ++id) EXPECT_EQ(connection_->IsDeviceConnected(id), id >= 6 ? 1 : 0) << id;
  Send(iQSerialPortCommand::Cmd_LinkState);
  ASSERT_EQ(calls_.checkDevice.size(), 1u);
  EXPECT_EQ(calls_.checkDevice[0].first, 2);
  EXPECT_STREQ(connection_->GetHubVersion(), "H2,FW-B2,B1.0");  // no ';' without port 0
}

TEST_F(PortChecker, PortZeroAloneGivesMaskOne) {
  AddPort(HubPort(0));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  connection_->Update();
  for (int id = 1; id <= 10; ++id) EXPECT_EQ(connection_->IsDeviceConnected(id), id <= 5 ? 1 : 0) << id;
  Send(iQSerialPortCommand::Cmd_LinkState);
  ASSERT_EQ(calls_.checkDevice.size(), 1u);
  EXPECT_EQ(calls_.checkDevice[0].first, 1);
  EXPECT_STREQ(connection_->GetHubVersion(), "H1,FW-A1,B1.0;");
}

TEST_F(PortChecker, ACheckStopsOnceTwoPortsAreFound) {
  AddPort(HubPort(0));
  AddPort(HubPort(1));
  auto* third = AddPort(HubPort(0));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 2);
  EXPECT_TRUE(third->Commands().empty());
}

TEST_F(PortChecker, AProbedDeviceThatHangsUpIsLeftAtOnce) {
  qvSerialReplyTimeoutMs = 60000;  // the check would take a minute if it waited for an answer
  auto* gone = AddPort(Decoy(Answer::kHangUp));
  AddPort(HubPort(0));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  EXPECT_TRUE(Received(gone, kInfoRequest));
  EXPECT_FALSE(gone->IsOpen());
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 1);
  connection_->Update();
  EXPECT_EQ(connection_->IsAvailable(), 1);
}

// Puts a simulated port into capture as an earlier session that ended without a stop left
// it: the command goes in through a descriptor of the test's own.
bool LeaveCapturing(quvo::hubsim::HubSimPort* port) {
  const int fd = open(port->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  static const unsigned char kStartCapture[] = {0xFE, 0x02, 0x01, 0x02, 0xEF};
  const bool sent = write(fd, kStartCapture, sizeof(kStartCapture)) == static_cast<ssize_t>(sizeof(kStartCapture));
  for (int i = 0; sent && i < 2000 && port->FramesSent() < 3; ++i) usleep(1000);
  close(fd);
  return sent && port->FramesSent() >= 3;
}

struct StreamingCase {
  const char* name;
  int framesAfterStop;  // data frames the port still sends after the probe's stop commands
  bool ignoreStops;     // it streams on through the whole probe
};
void PrintTo(const StreamingCase& c, std::ostream* out) { *out << c.name; }

class StillStreaming : public PortChecker, public ::testing::WithParamInterface<StreamingCase> {};

// Whatever the port sent before its answer -- data frames, the stops' acknowledgements -- is
// no answer.
TEST_P(StillStreaming, AHubLeftCapturingByAnEarlierSessionIsFound) {
  quvo::hubsim::HubPortConfig config = HubPort(0);
  config.rateHz = 120;
  config.framesAfterStop = GetParam().framesAfterStop;
  config.ignoreStops = GetParam().ignoreStops;
  auto* hub0 = AddPort(config);
  StartLibrary();
  ASSERT_TRUE(LeaveCapturing(hub0));
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 1);
  connection_->Update();
  EXPECT_EQ(connection_->IsAvailable(), 1);
  EXPECT_STREQ(connection_->GetHubVersion(), "H1,FW-A1,B1.0;");
}

INSTANTIATE_TEST_SUITE_P(PortChecker, StillStreaming,
                         ::testing::Values(StreamingCase{"StopsAtOnce", 0, false},
                                           StreamingCase{"FinishesThreeFramesAfterTheStop", 3, false},
                                           StreamingCase{"IgnoresTheStops", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoHubCase {
  const char* name;
  bool decoys;  // false: an empty port list
};

class NoHub : public PortChecker, public ::testing::WithParamInterface<NoHubCase> {};

TEST_P(NoHub, TheConnectCallbackHearsStatusZeroOnceAfterTheCheck) {
  if (GetParam().decoys) {
    AddPort(Decoy(Answer::kGarbage));
    AddPort(Decoy(Answer::kBootloader));
  }
  StartLibrary(GetParam().decoys ? nullptr : "");
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 0);
  EXPECT_EQ(connection_->Update(), 0);
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{0});
  EXPECT_EQ(Step(), kQVStepDisconnected);
  EXPECT_EQ(connection_->IsAvailable(), 0);
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_CheckSensor), -1);
  PumpFor(20);
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{0});
}

INSTANTIATE_TEST_SUITE_P(PortChecker, NoHub,
                         ::testing::Values(NoHubCase{"decoys only", true}, NoHubCase{"no port", false}),
                         [](const auto& info) { return info.param.decoys ? "DecoysOnly" : "NoPort"; });

TEST_F(PortChecker, DisconnectInsideAProbePauseEndsTheCheckFirst) {
  qvSerialProbeSleepMs = 5000;  // far longer than the ~1 s Disconnect waits
  auto* hub0 = AddPort(HubPort(0));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(PumpUntil([&] { return hub0->Commands().size() >= 2; }));  // inside the pause
  connection_->Disconnect();
  EXPECT_EQ(QVIsCheckingSerialPort(), 0);
  EXPECT_EQ(QVIsFinishCheckerThread(), 1);
  EXPECT_FALSE(quvo::test::LogRecorder::Get().Contains("thread not finish yet"));
  // The probe never went on to its request, and the result of the stopped check (no port)
  // was dropped by the disconnect.
  usleep(50000);
  EXPECT_FALSE(Received(hub0, kInfoRequest));
  EXPECT_EQ(connection_->Update(), 0);
  EXPECT_TRUE(calls_.connect.empty());
}

TEST_F(PortChecker, FinishingTheInstanceDuringACheckStopsEverything) {
  qvSerialProbeSleepMs = 5000;
  auto* hub0 = AddPort(HubPort(0));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(PumpUntil([&] { return hub0->Commands().size() >= 2; }));
  QVFinishMocap(id_);
  id_ = 0;
  EXPECT_EQ(qvBeInit, 0);
  EXPECT_FALSE(quvo::test::LogRecorder::Get().Contains("not finish"));
}

TEST_F(PortChecker, ClosingOnePortOfTheTableLeavesTheOther) {
  AddPort(HubPort(0));
  AddPort(HubPort(1));
  StartLibrary();
  ASSERT_EQ(connection_->SetupDeviceConnection(0, connection_, instance_), 1);
  ASSERT_TRUE(WaitForCheck());
  iQSerialPort** table = QVGetCurrentActivePorts();
  EXPECT_EQ(QVCloseSeiralPort(nullptr), 0);
  EXPECT_EQ(QVCloseSeiralPort(table[0]), 1);
  EXPECT_EQ(table[0], nullptr);
  ASSERT_NE(table[1], nullptr);
  EXPECT_EQ(table[1]->GetPortType(), 1);
  connection_->Disconnect();  // drops the reported result, which named the closed port
  EXPECT_EQ(table[1], nullptr);
}

TEST(PortCheckerWithoutLibrary, NothingRunsBeforeTheLibraryStarts) {
  EXPECT_EQ(QVBeginSerialPortChecker(), 0);
  EXPECT_EQ(QVBeginSerialPortReceiver(), 0);
  EXPECT_EQ(QVEndSerialPortChecker(), 0);
  EXPECT_EQ(QVCloseAllSerialPorts(), 0);
  EXPECT_EQ(QVSPConnected(0, nullptr), 0);
  iQSerialPortConnection connection;
  EXPECT_EQ(connection.SetupDeviceConnection(0, &connection, nullptr), 0);
  EXPECT_EQ(connection.Update(), 0);
}

}  // namespace

// The library starts its network system with the instance: keep it off the machine's
// interfaces (a namespace of the program's own when it may make one).
int main(int argc, char** argv) {
  quvo::test::EnterPrivateNetwork();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
