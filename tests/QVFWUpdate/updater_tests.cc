// The firmware updater end to end over pseudo-terminals with simulated devices: image
// loading, detection and the slots it fills, the waiting and the non-waiting update, the
// status and its query through the C API, the refusal while an update runs, the bounded
// wait, and releases while the detection or the transfers run.
#include <gtest/gtest.h>
#include <stdio.h>

#include <chrono>
#include <string>

#include "QVFWUpdate/FirmwareTestSupport.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "quvo/QvCApi.h"
#include "runtime/QvMemory.h"
#include "runtime/QvThreadPool.h"

namespace quvo::test {
namespace {

using blsim::Fault;
using blsim::Identity;

class FirmwareUpdate : public FirmwareTest {
 protected:
  // Ends the update and forgets the devices, so that one test can try several layouts.
  void ResetDevices() {
    QVReleaseFirmwareUpdater();
    devices_.clear();
    portList_.clear();
    qvSerialPortPaths = nullptr;
  }
  // An update of one device whose answer to the EOT takes 1.5 s; true once the EOT is sent.
  bool StartTransferHeldAtEot() {
    blsim::BootloaderConfig slow = Device(Identity::kUpper);
    slow.eotAckDelayMs = 1500;
    qvFWUEotAckWaitMs = 5000;
    blsim::BootloaderPort* upper = AddDevice(slow);
    return upper != nullptr && QvUpdateDeviceFirmware(ImageFile(MakeImage(1000)).c_str(), "fw.bin", 0) == 1 &&
           WaitUntil([&] { return upper->Snapshot().eots > 0; }, 5000);
  }
  static bool WaitForEnd(int ms) {
    return WaitUntil([] { return QVIsFirmwareUpdateRunning() == 0; }, ms);
  }
  static int PartOf(int slot) {
    iQvUSBDevice* device = iFWUDivices[slot].load();
    return device != nullptr ? device->GetPartID() : -100;
  }
  static std::string ComName(int slot) {
    const char* name = QVGetQvDeviceComName(slot);
    return name != nullptr ? name : "(none)";
  }
};

// A missing file and an empty one (no image: sent, it would leave the devices without
// firmware) fail both parts before any device is probed.
TEST_F(FirmwareUpdate, AMissingOrEmptyFileFailsBothPartsAndProbesNothing) {
  blsim::BootloaderPort* upper = AddDevice(Device(Identity::kUpper));
  ASSERT_NE(upper, nullptr);
  // Opening for writing and closing at once leaves a file of zero bytes.
  fclose(fopen((dir_.path() + "/empty.bin").c_str(), "wb"));
  for (const char* file : {"missing.bin", "empty.bin"}) {
    SCOPED_TRACE(file);
    // The log is not cleared between the two files, so the errors are counted as a difference: two
    // for each file, one per part.
    const int errorsBefore = FirmwareLog::Get().Count("[src/QVFWUpdate][QVFWUOnError]");
    EXPECT_EQ(QvCUpdateDeviceFirmware((dir_.path() + "/" + file).c_str(), "fw.bin", 1), 0);
    // 9 is none of the expected states, so a query that wrote nothing would be noticed.
    int status[2] = {9, 9};
    float progress[2] = {0.25f, 0.75f};
    QvCQueryFirmwareUpdateStatus(status, progress);
    EXPECT_EQ(status[0], -1);
    EXPECT_EQ(status[1], -1);
    // No device: the progress values are the caller's.
    EXPECT_FLOAT_EQ(progress[0], 0.25f);
    EXPECT_FLOAT_EQ(progress[1], 0.75f);
    EXPECT_EQ(QVIsFirmwareUpdateRunning(), 0);
    // The port does have a working device behind it; zero probes shows that the update ended
    // before it looked for one.
    EXPECT_EQ(upper->Snapshot().probes, 0);
    EXPECT_EQ(FirmwareLog::Get().Count("[src/QVFWUpdate][QVFWUOnError]") - errorsBefore, 2);
  }
}

TEST_F(FirmwareUpdate, NoDeviceFailsBothParts) {
  for (unsigned wait : {1u, 0u}) {
    SCOPED_TRACE(wait);
    ResetDevices();
    FirmwareLog::Get().Clear();
    // Covers two ways of finding nothing: a port that cannot be opened and one that opens but
    // never answers.
    AddMissingPort();
    ASSERT_NE(AddDevice(Device(Identity::kSilent)), nullptr);
    const std::string image = ImageFile(MakeImage(500));
    // The waiting call knows the outcome and returns 0. The other returns 1 because the update was
    // started; its failure shows only in the status afterwards.
    EXPECT_EQ(QvCUpdateDeviceFirmware(image.c_str(), "fw.bin", wait), wait == 1 ? 0 : 1);
    // Needed for the call that does not wait: its states are final only after the end.
    ASSERT_TRUE(WaitForEnd(5000));
    int status[2] = {9, 9};
    QvCQueryFirmwareUpdateStatus(status, nullptr);
    EXPECT_EQ(status[0], -2);
    EXPECT_EQ(status[1], -2);
    EXPECT_EQ(FirmwareLog::Get().Count("[src/QVFWUpdate][QVFWUOnDetected]"), 1);
    EXPECT_EQ(FirmwareLog::Get().Count("QUVO USB Device Detection Failed."), 1);
  }
}

TEST_F(FirmwareUpdate, TwoDevicesAreUpdatedThroughTheCApi) {
  blsim::BootloaderPort* upper = AddDevice(Device(Identity::kUpper));
  blsim::BootloaderPort* lower = AddDevice(Device(Identity::kLower));
  ASSERT_NE(upper, nullptr);
  ASSERT_NE(lower, nullptr);
  const std::vector<uint8_t> image = MakeImage(5000);
  EXPECT_EQ(QvCUpdateDeviceFirmware(ImageFile(image, "image.bin").c_str(), "fw.bin", 1), 1);
  int status[2] = {};
  float progress[2] = {};
  QvCQueryFirmwareUpdateStatus(status, progress);
  EXPECT_EQ(status[0], 3);
  EXPECT_EQ(status[1], 3);
  EXPECT_FLOAT_EQ(progress[0], 1.0f);
  EXPECT_FLOAT_EQ(progress[1], 1.0f);
  for (blsim::BootloaderPort* device : {upper, lower}) {
    // The record is read only after the simulated device has seen its line closed, for which it
    // gets up to 2 seconds.
    ASSERT_TRUE(device->WaitClosed(2000));
    const blsim::Received got = device->Snapshot();
    EXPECT_EQ(got.probes, 1);
    EXPECT_EQ(got.fileName, "fw.bin");
    EXPECT_TRUE(got.File() == image);
  }
  // The text spans two lines but is found by Count, so it reached the sink in a single log call.
  EXPECT_EQ(FirmwareLog::Get().Count("Detect Result:\n    Upper Body Part: TRUE, Lower Body Part: TRUE"), 1);
  EXPECT_TRUE(WaitForEnd(2000));
}

// Only the last component of the path is announced, not the temporary directory in front of it.
TEST_F(FirmwareUpdate, AnEmptyNameAnnouncesTheFilesOwnName) {
  blsim::BootloaderPort* upper = AddDevice(Device(Identity::kUpper));
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(QvUpdateDeviceFirmware(ImageFile(MakeImage(10), "unit.img").c_str(), "", 1), 1);
  EXPECT_EQ(upper->Snapshot().fileName, "unit.img");
}

// Upper and lower devices go to their own slots whatever the port order, and a bootloader, which
// cannot tell its part, takes a free one and that slot's part id. For "bootloader, upper" the
// upper device from port 1 holds slot 0, so the bootloader from port 0 ends in slot 1 as part 2:
// owners {1, 0}. With "upper twice" the second upper device gets no slot, so the owners are {0,
// 2}.
TEST_F(FirmwareUpdate, DevicesTakeTheSlotsOfTheirParts) {
  struct Case {
    const char* what;
    std::vector<Identity> ports;  // in port-list order
    int parts[2];                 // part id in slot 0 and 1 (-100: empty)
    int owners[2];                // index of the device in each slot (-1: empty)
    int states[2];
    int result;
  };
  const Case cases[] = {
      {"upper, lower", {Identity::kUpper, Identity::kLower}, {1, 2}, {0, 1}, {3, 3}, 1},
      {"lower, upper", {Identity::kLower, Identity::kUpper}, {1, 2}, {1, 0}, {3, 3}, 1},
      {"lower only", {Identity::kLower}, {-100, 2}, {-1, 0}, {-2, 3}, 1},
      {"bootloader, upper", {Identity::kBootloader, Identity::kUpper}, {1, 2}, {1, 0}, {3, 3}, 1},
      {"bootloader, lower", {Identity::kBootloader, Identity::kLower}, {1, 2}, {0, 1}, {3, 3}, 1},
      {"lower, bootloader", {Identity::kLower, Identity::kBootloader}, {1, 2}, {1, 0}, {3, 3}, 1},
      {"bootloader only", {Identity::kBootloader}, {1, -100}, {0, -1}, {3, -2}, 1},
      {"two bootloaders", {Identity::kBootloader, Identity::kBootloader}, {1, 2}, {0, 1}, {3, 3}, 1},
      {"upper twice", {Identity::kUpper, Identity::kUpper, Identity::kLower}, {1, 2}, {0, 2}, {3, 3}, 1},
  };
  const std::vector<uint8_t> image = MakeImage(700);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without this the ports of the previous case would stay in the list and shift every owner
    // index.
    ResetDevices();
    for (Identity identity : c.ports) ASSERT_NE(AddDevice(Device(identity)), nullptr);
    EXPECT_EQ(QvUpdateDeviceFirmware(ImageFile(image).c_str(), "fw.bin", 1), c.result);
    ASSERT_TRUE(WaitForEnd(5000));
    // A start value that no finished part reports, so an untouched entry can be told from a
    // written one.
    float progress[2] = {0.5f, 0.5f};
    int states[2] = {};
    Status(states, progress);
    for (int slot = 0; slot < 2; ++slot) {
      SCOPED_TRACE(slot);
      EXPECT_EQ(PartOf(slot), c.parts[slot]);
      EXPECT_EQ(states[slot], c.states[slot]);
      // An empty slot has no port, version or received file to compare, so only the absence of a
      // device and the untouched progress are checked.
      if (c.owners[slot] < 0) {
        EXPECT_EQ(QVBeDetectedQvDeviceByPartID(slot), 0);
        EXPECT_FLOAT_EQ(progress[slot], 0.5f);  // left as it was
        continue;
      }
      blsim::BootloaderPort* owner = devices_[static_cast<size_t>(c.owners[slot])].get();
      // The port's standard name: its index in the port list.
      EXPECT_EQ(ComName(slot), "\\\\.\\COM" + std::to_string(c.owners[slot]));
      const std::string version = QVGetQvDeviceFirmwareVer(slot);
      const bool bootloader = c.ports[static_cast<size_t>(c.owners[slot])] == Identity::kBootloader;
      // A bootloader's version is just the first line of its answer, while the other devices'
      // whole answer is the version.
      EXPECT_EQ(version, bootloader ? "BL-1.4 READY" : blsim::BootloaderPort::DefaultAnswer(c.ports[static_cast<size_t>(c.owners[slot])]));
      EXPECT_FLOAT_EQ(progress[slot], 1.0f);
      EXPECT_TRUE(owner->Snapshot().File() == image);
    }
  }
}

// One part that succeeds is enough for a result of 1, so a caller must read the status to learn
// whether the other failed.
TEST_F(FirmwareUpdate, TheWaitingUpdateReturnsZeroOnlyWhenBothPartsFailed) {
  struct Case {
    const char* what;
    Fault upper;
    Fault lower;
    int states[2];
    int result;
  };
  const Case cases[] = {
      {"both refuse", Fault::kRefuse, Fault::kRefuse, {-4, -4}, 0},
      {"lower fails", Fault::kNone, Fault::kDataNak, {3, -6}, 1},
      {"upper fails", Fault::kClosingNak, Fault::kNone, {-8, 3}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDevices();
    ASSERT_NE(AddDevice(Device(Identity::kUpper, c.upper)), nullptr);
    ASSERT_NE(AddDevice(Device(Identity::kLower, c.lower)), nullptr);
    EXPECT_EQ(QvCUpdateDeviceFirmware(ImageFile(MakeImage(1000)).c_str(), "fw.bin", 1), c.result);
    ASSERT_TRUE(WaitForEnd(5000));
    int status[2] = {};
    float progress[2] = {};
    QvCQueryFirmwareUpdateStatus(status, progress);
    EXPECT_EQ(status[0], c.states[0]);
    EXPECT_EQ(status[1], c.states[1]);
    // A failed part also ends at 1.0: progress tells that a part is finished, not that it
    // succeeded.
    EXPECT_FLOAT_EQ(progress[0], 1.0f);
    EXPECT_FLOAT_EQ(progress[1], 1.0f);
  }
}

TEST_F(FirmwareUpdate, AnUpdateIsRefusedWhileOneRuns) {
  blsim::BootloaderConfig slow = Device(Identity::kUpper);
  // The device holds back its EOT answer for 300 ms, which keeps the update running long enough
  // for the second refusal. The sender's wait is raised from the fixture's 150 ms to 2000, or the
  // transfer would fail before the answer came.
  slow.eotAckDelayMs = 300;
  qvFWUEotAckWaitMs = 2000;
  blsim::BootloaderPort* upper = AddDevice(slow);
  ASSERT_NE(upper, nullptr);
  const std::vector<uint8_t> first = MakeImage(3000, 1);
  const std::vector<uint8_t> second = MakeImage(2000, 2);
  const std::string firstFile = ImageFile(first, "first.bin");
  const std::string secondFile = ImageFile(second, "second.bin");
  ASSERT_EQ(QvUpdateDeviceFirmware(firstFile.c_str(), "first.bin", 0), 1);
  // While detecting, and while sending.
  EXPECT_EQ(QvUpdateDeviceFirmware(secondFile.c_str(), "second.bin", 0), 0);
  // Once an EOT has been counted, the sender is waiting for the delayed answer, so the next call
  // surely meets a transfer and not the detection.
  ASSERT_TRUE(WaitUntil([&] { return upper->Snapshot().eots > 0; }, 5000));
  // This attempt asks to wait, yet it is refused at once instead of waiting for the running
  // update.
  EXPECT_EQ(QvUpdateDeviceFirmware(secondFile.c_str(), "second.bin", 1), 0);
  int states[2] = {};
  float progress[2] = {};
  Status(states, progress);
  EXPECT_EQ(states[0], 2);  // the refusals changed nothing
  EXPECT_EQ(FirmwareLog::Get().Count("firmware update refused"), 2);
  ASSERT_TRUE(WaitForEnd(5000));
  Status(states, progress);
  EXPECT_EQ(states[0], 3);
  // The running transfer kept its own image; the refused calls did not replace it with the second
  // one.
  EXPECT_TRUE(upper->Snapshot().File() == first);
  // Once it has ended, the next update runs.
  EXPECT_EQ(QvUpdateDeviceFirmware(secondFile.c_str(), "second.bin", 1), 1);
  // The simulated device now reports the file of the latest transfer.
  EXPECT_TRUE(upper->Snapshot().File() == second);
}

// The EOT answer takes 800 ms and the caller waits at most 200, so the call gives up in the middle
// of the transfer. The sender itself may wait 3000 ms and still succeeds.
TEST_F(FirmwareUpdate, TheWaitIsBounded) {
  blsim::BootloaderConfig slow = Device(Identity::kUpper);
  slow.eotAckDelayMs = 800;
  qvFWUEotAckWaitMs = 3000;
  qvFWUUpdateWaitLimitMs = 200;
  blsim::BootloaderPort* upper = AddDevice(slow);
  ASSERT_NE(upper, nullptr);
  // Here 0 does not mean that both parts failed: the limit passed first, and the update goes on in
  // the background.
  EXPECT_EQ(QvUpdateDeviceFirmware(ImageFile(MakeImage(1000)).c_str(), "fw.bin", 1), 0);
  EXPECT_EQ(QVIsFirmwareUpdateRunning(), 1);
  EXPECT_EQ(FirmwareLog::Get().Count("firmware update still running after 200 ms"), 1);
  ASSERT_TRUE(WaitForEnd(5000));
  int states[2] = {};
  float progress[2] = {};
  Status(states, progress);
  EXPECT_EQ(states[0], 3);
  // No lower device was added, so its part ends without one while the upper part succeeds.
  EXPECT_EQ(states[1], -2);
}

TEST_F(FirmwareUpdate, AReleaseWhileDetectingStopsTheDetectionFirst) {
  struct Case {
    const char* what;
    int probeSleepMs;
    int replyTimeoutMs;
  };
  // Each case stretches one of the two waits to 10 seconds, so that the release 50 ms later finds
  // the detection inside that wait.
  for (const Case& c : {Case{"in the probe's pause", 10000, 300}, Case{"waiting for an answer", 5, 10000}}) {
    SCOPED_TRACE(c.what);
    ResetDevices();
    // Set after ResetDevices, so that the release of the previous case is over before the waits
    // change.
    qvSerialProbeSleepMs = c.probeSleepMs;
    qvSerialReplyTimeoutMs = c.replyTimeoutMs;
    ASSERT_NE(AddDevice(Device(Identity::kSilent)), nullptr);
    ASSERT_NE(AddDevice(Device(Identity::kSilent)), nullptr);
    ASSERT_EQ(QvUpdateDeviceFirmware(ImageFile(MakeImage(100)).c_str(), "fw.bin", 0), 1);
    usleep(50000);
    EXPECT_EQ(QVIsFirmwareUpdateRunning(), 1);
    QVReleaseFirmwareUpdater();
    EXPECT_EQ(QVIsFirmwareUpdateRunning(), 0);
    // The log is not cleared between the cases, so the check in the second one covers both.
    EXPECT_EQ(FirmwareLog::Get().Count("not finished"), 0);
    EXPECT_EQ(iFWUSerialPortChecker, nullptr);
  }
}

TEST_F(FirmwareUpdate, AReleaseWhileSendingEndsTheTransfers) {
  ASSERT_TRUE(StartTransferHeldAtEot());
  QVReleaseFirmwareUpdater();
  EXPECT_EQ(QVIsFirmwareUpdateRunning(), 0);
  EXPECT_EQ(FirmwareLog::Get().Count("not finished"), 0);
  int states[2] = {};
  float progress[2] = {};
  Status(states, progress);
  EXPECT_EQ(states[0], -7);  // ended in its EOT step
}

// A release that gives up on a transfer (held in its last status report, which waits for
// the status lock the test holds) leaves it the devices and the image; once it has ended, the
// next update frees them (the address sanitizer's leak check sees that nothing was lost).
TEST_F(FirmwareUpdate, AReleaseThatGivesUpOnATransferLeavesItWhatItUses) {
  ASSERT_TRUE(StartTransferHeldAtEot());
  const unsigned char* image = iFWFileContent;
  iQvUSBDevice* device = iFWUDivices[0].load();
  ASSERT_NE(device, nullptr);
  const int poolWait = qvThreadPoolShutdownWaitMs;
  qvFWUFinishWaitMs = 50;
  qvThreadPoolShutdownWaitMs = 50;
  ASSERT_EQ(QVEnterCriticalSection(&iFWUStateUpdate_CS, 99), 1);
  QVReleaseFirmwareUpdater();
  const int running = QVIsFirmwareUpdateRunning();
  const unsigned char* imageAfter = iFWFileContent;
  iQvUSBDevice* deviceAfter = iFWUDivices[0].load();
  QVLeaveCriticalSection(&iFWUStateUpdate_CS);
  qvThreadPoolShutdownWaitMs = poolWait;
  EXPECT_EQ(running, 1);
  EXPECT_EQ(FirmwareLog::Get().Count("firmware update threads not finished"), 1);
  EXPECT_EQ(FirmwareLog::Get().Count("left to the firmware update threads"), 1);
  EXPECT_EQ(imageAfter, image) << "the image was freed or forgotten under the transfer";
  EXPECT_EQ(deviceAfter, device) << "the device was deleted or forgotten under the transfer";
  ASSERT_TRUE(WaitForEnd(5000));
  int states[2] = {};
  float progress[2] = {};
  Status(states, progress);
  EXPECT_EQ(states[0], -7);  // it ended in its EOT step, after the release
  // The next update takes the place of what was left.
  EXPECT_EQ(QvUpdateDeviceFirmware(ImageFile(MakeImage(500, 2), "next.bin").c_str(), "next.bin", 0), 1);
}

TEST_F(FirmwareUpdate, TheImageOutlivesAStopOfTheMemorySystem) {
  // The library's stop ends its memory system; a transfer that runs on must still read its
  // image.
  ASSERT_EQ(QvBeginMemorySystem(8.0f), 1);
  blsim::BootloaderConfig slow = Device(Identity::kUpper);
  // The delayed EOT answer keeps the transfer alive for at least 100 ms, so the memory system is
  // ended while the update still runs.
  slow.eotAckDelayMs = 100;
  qvFWUEotAckWaitMs = 1000;
  blsim::BootloaderPort* upper = AddDevice(slow);
  ASSERT_NE(upper, nullptr);
  const std::vector<uint8_t> image = MakeImage(40000);
  ASSERT_EQ(QvUpdateDeviceFirmware(ImageFile(image).c_str(), "fw.bin", 0), 1);
  // Called straight after the start, before the 40,000 bytes can have gone out; the comparison at
  // the end shows that the image stayed intact.
  QvEndMemorySystem();
  ASSERT_TRUE(WaitForEnd(10000));
  int states[2] = {};
  float progress[2] = {};
  Status(states, progress);
  EXPECT_EQ(states[0], 3);
  EXPECT_TRUE(upper->Snapshot().File() == image);
}

// The object lives only inside its braces, so its destructor has run before the checks. The long
// reply timeout makes sure that the detection is still waiting at that moment.
TEST_F(FirmwareUpdate, TheAutoReleaseEndsARunningUpdate) {
  qvSerialReplyTimeoutMs = 10000;
  ASSERT_NE(AddDevice(Device(Identity::kSilent)), nullptr);
  ASSERT_EQ(QvUpdateDeviceFirmware(ImageFile(MakeImage(100)).c_str(), "fw.bin", 0), 1);
  usleep(20000);
  { iQvAutoReleaseFWUpdater unload; }
  // The release has to leave the globals as if no update had ever been started: no pool id, no
  // image and the initialised mark cleared.
  EXPECT_EQ(iBeInitializedFWUpdater, 0);
  EXPECT_EQ(QVIsFirmwareUpdateRunning(), 0);
  EXPECT_EQ(iFWUThreadPoolID, 0);
  EXPECT_EQ(iFWFileContent, nullptr);
}

// The child exits with 7 when the update was still running at the call of exit, and with 8 when it
// had already ended, which would prove nothing. A crash during the exit would not give 7 either.
TEST_F(FirmwareUpdate, AProgramMayEndWhileAnUpdateRuns) {
  // In this style gtest starts the test program anew for the child instead of only forking, so the
  // child has its own working threads. It runs this test from the top and sets up its own device
  // and image.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  qvSerialReplyTimeoutMs = 10000;
  ASSERT_NE(AddDevice(Device(Identity::kSilent)), nullptr);
  const std::string image = ImageFile(MakeImage(100));
  // The static auto-release object stops the detection at exit.
  EXPECT_EXIT(
      {
        QvUpdateDeviceFirmware(image.c_str(), "fw.bin", 0);
        usleep(20000);
        exit(QVIsFirmwareUpdateRunning() == 1 ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(FirmwareUpdate, ReportsChangeOnlyParts1And2) {
  // Starts from zeroed states, so that a slot which must stay untouched can be checked against 0.
  QVFWUResetStatus();
  // Part p writes slot p - 1, so this one lands in slot 1. Parts 3 and 0 in the next two calls
  // have no slot and must be dropped.
  QVFWUOnError(2, -6);
  QVFWUOnError(3, -5);
  QVFWUOnUpdate(0, 2, 0.5f);
  int states[2] = {};
  QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
  EXPECT_EQ(states[0], 0);
  EXPECT_EQ(states[1], -6);
  // Read from the globals, because without a device the query leaves the caller's progress values
  // alone. The error alone has set this one to 1.0.
  EXPECT_FLOAT_EQ(iFWUProgressRate[1], 1.0f);
  EXPECT_FLOAT_EQ(iFWUProgressRate[0], 0.0f);
  EXPECT_EQ(FirmwareLog::Get().Count("QVFWUOnError: -6"), 1);
  // A report for an unknown part is dropped before it is logged.
  EXPECT_EQ(FirmwareLog::Get().Count("QVFWUOnError: -5"), 0);
  // The C query takes null for either output.
  int status[2] = {};
  QvCQueryFirmwareUpdateStatus(status, nullptr);
  EXPECT_EQ(status[1], -6);
  // There is no output to compare; the call only has to return.
  QvCQueryFirmwareUpdateStatus(nullptr, nullptr);
}

}  // namespace
}  // namespace quvo::test
