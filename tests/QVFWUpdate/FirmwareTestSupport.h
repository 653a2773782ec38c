// Support for the firmware-update tests: firmware images, a log recorder, and a fixture that
// shortens every firmware and probe wait, points the serial port list at the simulated
// devices and releases the updater afterwards.
#ifndef QUVO_TESTS_QVFWUPDATE_FIRMWARETESTSUPPORT_H
#define QUVO_TESTS_QVFWUPDATE_FIRMWARETESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "BootloaderPort.h"
#include "QVFWUpdate/FirmwareImages.h"
#include "QVFWUpdate/QvFWUTuning.h"
#include "QVFWUpdate/QvFWUpdater.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "runtime/QvLog.h"
#include "support/TempDir.h"

namespace quvo::test {

// Log lines from whatever thread logged.
class FirmwareLog {
 public:
  // Created on first use and shared by every test in the process, so lines of an earlier test stay
  // until Clear is called.
  static FirmwareLog& Get() {
    static FirmwareLog log;
    return log;
  }
  // Static, because the log callback is a plain function pointer without a context argument; it
  // reaches the recorder through Get and locks, since worker threads log too.
  static void Sink(const char* line) {
    std::lock_guard<std::mutex> lock(Get().mutex_);
    Get().lines_.emplace_back(line);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }
  // Counts lines, not occurrences: a line that holds the text twice adds 1. A message logged in
  // one call is one entry even when it contains newlines.
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    int count = 0;
    for (const std::string& line : lines_) count += line.find(text) != std::string::npos ? 1 : 0;
    return count;
  }
  // Returns copies, so the result stays valid while other threads go on logging.
  std::vector<std::string> Matching(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> found;
    for (const std::string& line : lines_) {
      if (line.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// Shortened waits: every test here runs in well under a second of waiting, except where a
// test sets the documented defaults on purpose.
struct FirmwareTiming {
  // The initialisers read the globals when the object is constructed. It must therefore be built
  // before Shorten runs, or Restore would bring back the short values.
  int probeSleep = qvSerialProbeSleepMs;
  int replyTimeout = qvSerialReplyTimeoutMs;
  int receiver = qvFWUReceiverWaitMs;
  int headerAck = qvFWUHeaderAckWaitMs;
  int dataRequest = qvFWUDataRequestWaitMs;
  int blockAck = qvFWUBlockAckWaitMs;
  int eotAck = qvFWUEotAckWaitMs;
  int closingRequest = qvFWUClosingRequestWaitMs;
  int closingAck = qvFWUClosingAckWaitMs;
  int statusPoll = qvFWUStatusPollMs;
  int waitLimit = qvFWUUpdateWaitLimitMs;
  // Saved and restored although Shorten leaves it alone, so a test may change it without affecting
  // the next one.
  int finishWait = qvFWUFinishWaitMs;

  void Shorten() const {
    qvSerialProbeSleepMs = 5;
    qvSerialReplyTimeoutMs = 300;
    qvFWUReceiverWaitMs = 30;
    qvFWUHeaderAckWaitMs = 60;
    qvFWUDataRequestWaitMs = 60;
    qvFWUBlockAckWaitMs = 150;
    qvFWUEotAckWaitMs = 150;
    qvFWUClosingRequestWaitMs = 150;
    qvFWUClosingAckWaitMs = 100;
    qvFWUStatusPollMs = 1000;
    qvFWUUpdateWaitLimitMs = 20000;
  }
  void Restore() const {
    qvSerialProbeSleepMs = probeSleep;
    qvSerialReplyTimeoutMs = replyTimeout;
    qvFWUReceiverWaitMs = receiver;
    qvFWUHeaderAckWaitMs = headerAck;
    qvFWUDataRequestWaitMs = dataRequest;
    qvFWUBlockAckWaitMs = blockAck;
    qvFWUEotAckWaitMs = eotAck;
    qvFWUClosingRequestWaitMs = closingRequest;
    qvFWUClosingAckWaitMs = closingAck;
    qvFWUStatusPollMs = statusPoll;
    qvFWUUpdateWaitLimitMs = waitLimit;
    qvFWUFinishWaitMs = finishWait;
  }
};

class FirmwareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timing_.Shorten();
    FirmwareLog::Get().Clear();
    QvBindDebugLogCallback(&FirmwareLog::Sink);
  }
  // The order matters. The updater is released while the simulated devices still exist and the log
  // sink is still bound; the waits are restored last, so the release runs with the test's own
  // values.
  void TearDown() override {
    QVReleaseFirmwareUpdater();
    devices_.clear();
    // The global points into portList_, which dies with the fixture; it is set to null before the
    // paths are loaded again.
    qvSerialPortPaths = nullptr;
    QVLoadSerialPortPaths();
    QvBindDebugLogCallback(nullptr);
    timing_.Restore();
  }

  // Adds a simulated device; the serial port list follows the order of the calls.
  blsim::BootloaderPort* AddDevice(const blsim::BootloaderConfig& config) {
    devices_.push_back(std::make_unique<blsim::BootloaderPort>(config));
    // A device that failed to open stays in devices_ but gets no port list entry, so the list
    // index and the devices_ index agree only while each call succeeds and no missing port is
    // added.
    if (!devices_.back()->IsOpen()) return nullptr;
    // Entries are joined by colons with none in front: "a", then "a:b".
    portList_ += (portList_.empty() ? "" : ":") + devices_.back()->DevicePath();
    // Set again after each append, because growing the string may move its characters.
    qvSerialPortPaths = portList_.c_str();
    return devices_.back().get();
  }
  static blsim::BootloaderConfig Device(blsim::Identity identity, blsim::Fault fault = blsim::Fault::kNone) {
    blsim::BootloaderConfig config;
    config.identity = identity;
    config.fault = fault;
    return config;
  }
  // A port list entry that never opens.
  void AddMissingPort() {
    // The path lies in the test's own temporary directory, where nothing creates that name.
    portList_ += (portList_.empty() ? "" : ":") + dir_.path() + "/no-such-device";
    qvSerialPortPaths = portList_.c_str();
  }
  std::string ImageFile(const std::vector<uint8_t>& image, const std::string& name = "fw.bin") {
    const std::string path = dir_.path() + "/" + name;
    // EXPECT rather than ASSERT, since a gtest ASSERT cannot be used in a function that returns a
    // value; the path is returned even when the write failed.
    EXPECT_TRUE(WriteFile(path, image));
    return path;
  }
  // Polls about once a millisecond. The condition is tested before the deadline, so it is tried at
  // least once even with ms = 0.
  static bool WaitUntil(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      usleep(1000);
    }
    return true;
  }
  static void Status(int* states, float* progress) {
    QvQueryFirmwareUpdateStatus(&states[0], &states[1], &progress[0], &progress[1]);
  }

  // Takes its copy of the waits when the fixture is constructed, which gtest does before it calls
  // SetUp.
  FirmwareTiming timing_;
  TempDir dir_;
  std::vector<std::unique_ptr<blsim::BootloaderPort>> devices_;
  std::string portList_;
};

}  // namespace quvo::test

#endif
