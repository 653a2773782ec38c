// Stopping the port checker while the host's connected function holds its thread: the
// bounded wait for the thread's finish flag runs out, sees the flag once the thread ends,
// and a release that gives up waiting logs it and still frees everything once the thread
// has gone. No port is probed: the candidate list is empty.
#include <gtest/gtest.h>

#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "support/ThreadGate.h"

namespace {

quvo::test::ThreadGate* gate = nullptr;

unsigned HeldConnected(int, iQSerialPort**) {
  gate->Hold();
  return 0;
}

class CheckerStop : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = &gate_;
    qvSerialPortPaths = "";
    QVInitializeSerialPortChecker();
    QVBindSerialPortFunction(&HeldConnected, nullptr);
    ASSERT_EQ(QVBeginSerialPortChecker(), 1);
    ASSERT_TRUE(gate_.WaitHeld(5000));
    ASSERT_EQ(QVEndSerialPortChecker(), 1);
  }
  void TearDown() override {
    gate_.Open();
    QVReleaseSerialPortChecker();
    QVBindSerialPortFunction(nullptr, nullptr);
    qvSerialFinishWaitMs = 1001;
    qvSerialPortPaths = nullptr;
    gate = nullptr;
  }
  quvo::test::ThreadGate gate_;
};

TEST_F(CheckerStop, TheWaitRunsOutWhileTheThreadIsHeldAndSeesItsEndAfterwards) {
  qvSerialFinishWaitMs = 20;
  EXPECT_EQ(QVWaitSerialThreadFinish(&QVIsFinishCheckerThread), 0);
  EXPECT_EQ(QVIsCheckingSerialPort(), 1);
  gate_.Open();
  qvSerialFinishWaitMs = 5000;
  EXPECT_EQ(QVWaitSerialThreadFinish(&QVIsFinishCheckerThread), 1);
  EXPECT_EQ(QVIsFinishCheckerThread(), 1);
  EXPECT_EQ(QVIsCheckingSerialPort(), 0);  // a finished thread no longer counts as running
  // A new check starts at once, with its own flag down until it ends in turn.
  ASSERT_EQ(QVBeginSerialPortChecker(), 1);
  QVEndSerialPortChecker();  // 0 when the check, with no port to probe, has ended already
  EXPECT_EQ(QVWaitSerialThreadFinish(&QVIsFinishCheckerThread), 1);
  EXPECT_EQ(QVIsCheckingSerialPort(), 0);
  // The receiver never ran: its flag is up, the wait returns at once.
  EXPECT_EQ(QVWaitSerialThreadFinish(&QVIsFinishReceiverThread), 1);
}

TEST_F(CheckerStop, AReleaseThatGivesUpWaitingLogsItAndFreesTheTableOnceTheThreadHasGone) {
  qvSerialFinishWaitMs = 20;
  {
    quvo::test::OpenGateOnLog log(&gate_, "QVIsFinishCheckerThread not finished");
    QVReleaseSerialPortChecker();
    EXPECT_EQ(log.Seen(), 1);
  }
  EXPECT_EQ(QVGetCurrentActivePorts(), nullptr);
  EXPECT_EQ(QVIsCheckingSerialPort(), 0);
}

}  // namespace
