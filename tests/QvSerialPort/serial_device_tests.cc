// The serial device layer on pseudo-terminals: the port-name setting and its mapping, raw
// mode, reads that never wait, whole-command writes, a device that goes away, the
// firmware-update device's operations, and the device-information probe.
//
// Every device opened here is a pty of the Hub simulator (driven by hand, without its
// thread) or a file the test made: no real serial device is ever touched.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "HubSimFrames.h"
#include "HubSimPort.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "support/TempDir.h"

namespace {

using quvo::hubsim::Bytes;
using quvo::hubsim::HubPortConfig;
using quvo::hubsim::HubSimPort;

// Points the setting at the given list for one test and restores "no port" afterwards.
class PortList {
 public:
  // The global keeps only a pointer, so list_ holds the test's own copy of the text and has to
  // live as long as the setting points at it. Changing the global does nothing until the list is
  // loaded again.
  explicit PortList(const std::string& list) : list_(list) {
    qvSerialPortPaths = list_.c_str();
    QVLoadSerialPortPaths();
  }
  // The destructor body runs before list_ is destroyed, so the global never points at a dead
  // string. The pointer becomes null after the load, not before it: a load that finds null takes
  // the list from the environment instead.
  ~PortList() {
    qvSerialPortPaths = "";
    QVLoadSerialPortPaths();
    qvSerialPortPaths = nullptr;
  }

 private:
  std::string list_;
};

// Gives "-" when the name does not resolve, so that a table can hold paths and failures in one
// column.
std::string Resolve(const char* name) {
  char path[kQVSerialPathBytes];
  return QVResolveSerialPortName(name, path, sizeof(path)) == 1 ? std::string(path) : std::string("-");
}

// These checks hold only while the globals are untouched, so a test that changes one has to put it
// back: PortList leaves the path setting null and SerialProbe restores the pause.
TEST(SerialTuning, TimingValuesStartAtTheirDocumentedDefaults) {
  EXPECT_EQ(qvSerialProbeSleepMs, 1000);
  EXPECT_EQ(qvSerialReplyTimeoutMs, 5000);
  EXPECT_EQ(qvSerialSensorCheckLimitMs, 20000);
  EXPECT_EQ(qvSerialFinishWaitMs, 1001);
  EXPECT_EQ(qvSerialCloseSleepMs, 10);
  EXPECT_EQ(qvSerialSilenceTimeoutMs, 3000);
  EXPECT_EQ(qvMaxUsedPort, 2);
  EXPECT_EQ(qvSerialPortPaths, nullptr);
}

TEST(SerialPortNames, CandidateIndicesMapToTheList) {
  PortList list("/dev/pts/a::/dev/pts/b:/x");
  // Indices count only the entries that are kept: /dev/pts/b is COM1 although an empty entry
  // stands before it.
  EXPECT_EQ(QVGetSerialPortPathCount(), 3);  // the empty entry is dropped
  // With three entries, index 3 is the first past the end. A name without a number, with a letter
  // after the number or without the prefix fails too, while a plain path comes back as given even
  // though it is not in the list.
  struct Case {
    const char* name;
    std::string path;
  } cases[] = {
      {"\\\\.\\COM0", "/dev/pts/a"}, {"\\\\.\\COM1", "/dev/pts/b"}, {"\\\\.\\COM2", "/x"},
      {"\\\\.\\COM3", "-"},          {"\\\\.\\COM255", "-"},        {"\\\\.\\COM256", "-"},
      {"\\\\.\\COM", "-"},           {"\\\\.\\COM1x", "-"},         {"COM1", "-"},
      {"/dev/given", "/dev/given"},  {"", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Resolve(c.name), c.path);
  }
}

TEST(SerialPortNames, TheHostsGlobalWinsOverTheEnvironment) {
  setenv("QUVO_SERIAL_PORTS", "/from/env0:/from/env1", 1);
  qvSerialPortPaths = "/from/global";
  QVLoadSerialPortPaths();
  // The two lists are not merged: the global has one entry, so COM1 fails even though the
  // environment offers a second one.
  EXPECT_EQ(Resolve("\\\\.\\COM0"), "/from/global");
  EXPECT_EQ(Resolve("\\\\.\\COM1"), "-");
  qvSerialPortPaths = nullptr;
  QVLoadSerialPortPaths();
  EXPECT_EQ(Resolve("\\\\.\\COM1"), "/from/env1");
  setenv("QUVO_SERIAL_PORTS", "", 1);  // set but empty: no port at all
  QVLoadSerialPortPaths();
  EXPECT_EQ(QVGetSerialPortPathCount(), 0);
  // The loaded list outlives both settings, so the clean-up removes the variable and loads once
  // more; otherwise the next test would start with this one's ports.
  unsetenv("QUVO_SERIAL_PORTS");
  qvSerialPortPaths = "";
  QVLoadSerialPortPaths();
  qvSerialPortPaths = nullptr;
}

TEST(SerialPortNames, TheDefaultListIsUsbDevicesInNumericOrder) {
  quvo::test::TempDir dir;
  // Plain files are enough because the listing goes by name alone. Of the eight, ttyS0 and tty are
  // left out, which gives six; ttyUSB names come before ttyACM, and 2 before 10, which a text sort
  // would reverse.
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyACM0", "ttyS0", "ttyUSB0", "ttyACM11", "ttyACM3", "tty"}) {
    std::ofstream(dir.path() + "/" + name).put('x');
  }
  char list[1024];
  EXPECT_EQ(QVListUsbSerialDevices(dir.path().c_str(), list, sizeof(list)), 6);
  const std::string d = dir.path();
  EXPECT_EQ(std::string(list), d + "/ttyUSB0:" + d + "/ttyUSB2:" + d + "/ttyUSB10:" + d + "/ttyACM0:" + d +
                                   "/ttyACM3:" + d + "/ttyACM11");
  // Cut at whole paths when the room runs out.
  const int room = static_cast<int>(d.size() + 9 + d.size() + 9 + 1);
  // Each path takes d.size() + 8 bytes, so two of them with a colon and the terminator need 2 *
  // d.size() + 18, one less than the room. The spare byte must not end up as a trailing colon.
  EXPECT_EQ(QVListUsbSerialDevices(dir.path().c_str(), list, room), 2);
  EXPECT_EQ(std::string(list), d + "/ttyUSB0:" + d + "/ttyUSB2");
  // The buffer still holds the previous result here, so a missing directory has to clear it as
  // well as return 0.
  EXPECT_EQ(QVListUsbSerialDevices((d + "/missing").c_str(), list, sizeof(list)), 0);
  EXPECT_STREQ(list, "");
}

class SerialDevice : public ::testing::Test {
 protected:
  // list_ is built from the path of sim_ and so must be declared after it. The simulator is the
  // only entry, which makes it COM0 in these tests.
  SerialDevice() : sim_(HubPortConfig{}), list_(sim_.DevicePath()) {}
  HubSimPort sim_;
  PortList list_;
};

TEST_F(SerialDevice, ReadsNeverWaitAndBytesPassUnchanged) {
  iQSerialDevice device;
  ASSERT_EQ(device.Open("\\\\.\\COM0", 230400), 1);
  unsigned char buffer[64];
  EXPECT_EQ(device.Read(buffer, sizeof(buffer)), 0);  // nothing waiting
  // Bytes a cooked line would translate or swallow: CR, LF, XON, XOFF, ^C, DEL, 0xFF, NUL.
  const Bytes special = {0x0D, 0x0A, 0x11, 0x13, 0x03, 0x7F, 0xFF, 0x00, 0x04, 0x1A};
  sim_.SendBytes(special);
  int got = 0;
  // The bytes may arrive in several pieces, so each read appends behind the last. Zero means
  // nothing has arrived yet and is retried after 1 ms; a negative result fails the test at once.
  for (int i = 0; i < 200 && got < static_cast<int>(special.size()); ++i) {
    const int n = device.Read(buffer + got, sizeof(buffer) - got);
    ASSERT_GE(n, 0);
    got += n;
    if (n == 0) usleep(1000);
  }
  EXPECT_EQ(Bytes(buffer, buffer + got), special);
}

TEST_F(SerialDevice, WritesArriveAsWholeCommands) {
  iQSerialPort port;
  ASSERT_EQ(port.Open("\\\\.\\COM0", 230400, 0), 1);
  const unsigned char command[5] = {0xFE, 0x02, 0x01, 0x05, 0xEF};
  EXPECT_EQ(port.Write(command, 5), 5);
  // No thread serves the simulator here, so it sees the written bytes only when OnReadable is
  // called.
  for (int i = 0; i < 200 && sim_.Commands().empty(); ++i) {
    sim_.OnReadable();
    usleep(1000);
  }
  EXPECT_EQ(sim_.Commands(), std::vector<Bytes>{Bytes(command, command + 5)});
}

TEST_F(SerialDevice, ADeviceThatWentAwayReadsAndWritesNegative) {
  iQSerialPort port;
  ASSERT_EQ(port.Open("\\\\.\\COM0", 230400, 0), 1);
  sim_.HangUp();
  unsigned char buffer[8];
  // Negative is kept apart from 0, which means an open line with nothing waiting; this is how a
  // caller tells a lost device from a quiet one.
  EXPECT_LT(port.Read(buffer, sizeof(buffer)), 0);
  const unsigned char command[4] = {0xFE, 0x01, 0xA0, 0xEF};
  EXPECT_LT(port.Write(command, 4), 0);
  port.Close();
  EXPECT_LT(port.Read(buffer, sizeof(buffer)), 0);
}

TEST_F(SerialDevice, OpenFailsForIndicesPastTheListFilesAndBadRates) {
  iQSerialDevice device;
  EXPECT_EQ(device.Open("\\\\.\\COM1", 230400), 0);
  EXPECT_EQ(device.Open("\\\\.\\COM0", 12345), 0);
  quvo::test::TempDir dir;
  const std::string file = dir.path() + "/not-a-terminal";
  std::ofstream(file).put('x');
  // The file exists and is given by its path, so neither the list nor a missing file explains the
  // failure: it is refused because it is not a terminal.
  EXPECT_EQ(device.Open(file.c_str(), 230400), 0);
  EXPECT_EQ(device.IsOpen(), 0);
  unsigned char buffer[4];
  EXPECT_LT(device.Read(buffer, 4), 0);
}

TEST_F(SerialDevice, TheFirmwareUpdateDeviceReadsAndWrites) {
  iQvUSBDevice device("\\\\.\\COM0", 2, "Bx,Tx,vx,H2");
  EXPECT_STREQ(device.GetComName(), "\\\\.\\COM0");
  EXPECT_STREQ(device.GetFWVer(), "Bx,Tx,vx,H2");
  EXPECT_EQ(device.GetPartID(), 2);
  ASSERT_NE(device.Open(), 0);
  unsigned char buffer[256];
  // The count starts at 99 so that the zero below proves Read wrote it.
  unsigned long count = 99;
  // Unlike iQSerialPort, this class returns a success flag and hands the byte count back
  // separately. An empty line and a closed device both give 0 here.
  EXPECT_EQ(device.Read(buffer, 256, count), 0);
  EXPECT_EQ(count, 0u);
  unsigned char block[5] = {0xFE, 0x01, 0xBA, 0xEF, 0x00};
  unsigned long written = 0;
  EXPECT_NE(device.Write(block, 4, written), 0);
  EXPECT_EQ(written, 4u);
  sim_.SendBytes({0x43});
  for (int i = 0; i < 200 && count == 0; ++i) {
    if (device.Read(buffer, 256, count) == 0) usleep(1000);
  }
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(buffer[0], 0x43);
  sim_.HangUp();
  EXPECT_EQ(device.Write(block, 4, written), 0);
  device.Close();
  EXPECT_EQ(device.Read(buffer, 256, count), 0);
}

TEST(SerialDeviceTexts, FirmwareDeviceTextsAreCutToTheirFields) {
  const std::string longName(100, 'n');
  const std::string longVersion(400, 'v');
  iQvUSBDevice device(longName.c_str(), 1, longVersion.c_str());
  // A 100-character name keeps its first 63 characters and a 400-character version its first 255.
  EXPECT_EQ(std::string(device.GetComName()), longName.substr(0, 63));
  EXPECT_EQ(std::string(device.GetFWVer()), longVersion.substr(0, 255));
  iQvUSBDevice empty(nullptr, 1, nullptr);
  EXPECT_STREQ(empty.GetComName(), "");
}

// The probe on two ptys: a silent one first, then a hub port.
class SerialProbe : public ::testing::Test {
 protected:
  // The order in the list fixes the indices the tests use: the silent port is COM0 and the hub
  // port COM1. The pause is set to 0 so that a probe does not wait the default second.
  SerialProbe()
      : silent_(Silent()), hub_(HubPortConfig{}), list_(silent_.DevicePath() + ":" + hub_.DevicePath()) {
    savedSleep_ = qvSerialProbeSleepMs;
    qvSerialProbeSleepMs = 0;
  }
  ~SerialProbe() override { qvSerialProbeSleepMs = savedSleep_; }
  static HubPortConfig Silent() {
    HubPortConfig c;
    c.answer = quvo::hubsim::Answer::kSilent;
    return c;
  }
  // Lets the hub port answer what it received so far.
  void Answer() {
    // All 50 rounds run even after a command has come in, because the probe's commands may arrive
    // separately. The fixed time also lets a test show that nothing was sent.
    for (int i = 0; i < 50; ++i) {
      hub_.OnReadable();
      usleep(1000);
    }
  }
  // Returns the first outcome other than "nothing yet", dropped frames included, so that the tests
  // can count the drops. It gives up after about half a second.
  int Collect(iQSerialPort& probe, unsigned char* reply, int* length) {
    for (int i = 0; i < 500; ++i) {
      const int got = QVCollectSerialProbeReply(&probe, reply, length);
      if (got != kQVProbeNothing) return got;
      usleep(1000);
    }
    return kQVProbeNothing;
  }

  // list_ follows both ports because its initializer reads their paths.
  HubSimPort silent_;
  HubSimPort hub_;
  PortList list_;
  int savedSleep_;
};

TEST_F(SerialProbe, SendsTheStopsAndTheRequestAndCollectsTheReply) {
  iQSerialPort probe;
  char name[kQVSerialPortNameBytes];
  // The result is the index of the candidate that opened, and the last argument receives its name.
  // A null callback means that nothing can stop the probe.
  EXPECT_EQ(QVSendSerialProbe(&probe, 1, nullptr, name), 1);
  EXPECT_STREQ(name, "\\\\.\\COM1");
  Answer();
  // The order counts: calibration stop, capture stop, then the information request, so that a port
  // still streaming is told to stop before it is asked.
  EXPECT_EQ(hub_.Commands(), (std::vector<Bytes>{{0xFE, 0x02, 0x02, 0x05, 0xEF},
                                                 {0xFE, 0x02, 0x02, 0x02, 0xEF},
                                                 {0xFE, 0x01, 0xA1, 0xEF}}));
  unsigned char reply[kQVHubReplyMax + 1];
  int length = 0;
  EXPECT_EQ(Collect(probe, reply, &length), kQVProbeDropped);  // the two stop acknowledgements
  EXPECT_EQ(Collect(probe, reply, &length), kQVProbeDropped);
  ASSERT_EQ(Collect(probe, reply, &length), kQVProbeReply);
  const std::string expected = "B1.0,T2.0,v3.0,H1,S5,FW-A1\r\n";
  EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), expected);
  EXPECT_EQ(reply[length], 0);
}

TEST_F(SerialProbe, TheRequestWaitsForTheProbePause) {
  qvSerialProbeSleepMs = 120;
  iQSerialPort probe;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QVSendSerialProbe(&probe, 1, nullptr, nullptr), 1);
  // Only the lower bound is checked, since a busy machine may take longer.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));
}

TEST_F(SerialProbe, TheFirstCandidateThatOpensTakesTheRequest) {
  iQSerialPort probe;
  // Opening alone decides, not answering: the search ends at index 0 and the hub port at index 1
  // is not tried.
  EXPECT_EQ(QVSendSerialProbe(&probe, 0, nullptr, nullptr), 0);  // the silent pty opens too
  EXPECT_EQ(QVSendSerialProbe(&probe, 2, nullptr, nullptr), -1);  // past the list
}

TEST_F(SerialProbe, AStopRequestEndsTheProbeBeforeTheDeviceRequest) {
  qvSerialProbeSleepMs = 60000;
  iQSerialPort probe;
  // A callback that returns 0 asks the probe to stop. The result is -1, as when no candidate is
  // left, and not even the stop commands reach the port. Without the callback this test would last
  // the full minute.
  EXPECT_EQ(QVSendSerialProbe(&probe, 1, [] { return 0; }, nullptr), -1);
  Answer();
  EXPECT_TRUE(hub_.Commands().empty());
}

TEST_F(SerialProbe, HubFramesAheadOfTheAnswerAreDroppedWhole) {
  iQSerialPort probe;
  // The port is opened directly, without sending a probe, so no acknowledgements from the
  // simulator mix with the bytes sent below.
  ASSERT_EQ(probe.Open("\\\\.\\COM1", 230400, 0), 1);
  // This text has no line end, unlike the simulator's own answer, so a reply must be accepted
  // without one.
  const std::string text = "Bx,Tx,vx,H2";
  quvo::hubsim::SensorSample samples[5];
  for (int slot = 1; slot <= 5; ++slot) samples[slot - 1] = quvo::hubsim::SampleMotion(slot, 0.5);
  const struct {
    const char* name;
    Bytes ahead;
  } cases[] = {
      {"error key, length byte 0 (only the head goes)", {0x1E, 0x00}},
      {"error key, length byte 1", {0x1E, 0x01}},
      {"a stop acknowledgement", quvo::hubsim::ErrorFrame(0, 0)},
      {"a data frame of format 1", quvo::hubsim::DataFrame(1, 0, 0, 7, samples)},
      {"a data frame of format 2", quvo::hubsim::DataFrame(2, 0, 0, 8, samples)},
      {"a set-up pose report", quvo::hubsim::PoseFrame(0x2F)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = c.ahead;
    for (char ch : text) bytes.push_back(static_cast<uint8_t>(ch));
    // Frame and text go out in one write, so no gap on the line separates them and the probe has
    // to find the boundary itself.
    hub_.SendBytes(bytes);
    usleep(5000);  // the whole write has reached the line
    unsigned char reply[kQVHubReplyMax + 1];
    int length = 0;
    // Exactly one drop must come before the reply. For 0x1E 0x01 the length is less than the two
    // bytes of the head, yet both must go, or the text would start with a stray 0x01.
    EXPECT_EQ(Collect(probe, reply, &length), kQVProbeDropped);
    ASSERT_EQ(Collect(probe, reply, &length), kQVProbeReply);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), length), text);
  }
}

TEST_F(SerialProbe, ALongReplyIsCutTo256BytesAndTerminated) {
  iQSerialPort probe;
  ASSERT_EQ(probe.Open("\\\\.\\COM1", 230400, 0), 1);
  hub_.SendBytes(Bytes(300, 'B'));
  // Lets all 300 bytes arrive first; an early read could return a shorter piece as the reply and
  // the cut would not be tested.
  usleep(20000);
  unsigned char reply[kQVHubReplyMax + 1];
  int length = 0;
  ASSERT_EQ(Collect(probe, reply, &length), kQVProbeReply);
  EXPECT_EQ(length, 256);
  // The terminator follows the last kept byte and is not counted in the length, which is why the
  // buffer has one byte more than the longest reply.
  EXPECT_EQ(reply[256], 0);
}

}  // namespace
