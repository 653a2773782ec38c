// A serial system released while its checker thread is stuck (held in the connected
// function): the library starts again at once and runs a whole Hub session on the
// simulator's pseudo-terminals, and the stuck thread, once let go, frees what it was left
// with -- under AddressSanitizer neither a use after free nor a leak.
#include <gtest/gtest.h>
#include <unistd.h>

#include "QvSerialPort/HubSessionFixture.h"
#include "QvSerialPort/QvSerialRun.h"
#include "runtime/QvThreadPool.h"
#include "support/ThreadGate.h"

namespace {

quvo::test::ThreadGate* gate = nullptr;

unsigned HeldConnected(int, iQSerialPort**) {
  gate->Hold();
  return 0;
}

bool WaitForLog(const char* text) {
  for (int i = 0; i < 5000 && !quvo::test::LogRecorder::Get().Contains(text); ++i) usleep(1000);
  return quvo::test::LogRecorder::Get().Contains(text);
}

class SerialRestart : public quvo::test::HubSessionTest {
 protected:
  void SetUp() override {
    HubSessionTest::SetUp();
    gate = &gate_;
    savedFinishWait_ = qvSerialFinishWaitMs;
    savedPoolWait_ = qvThreadPoolShutdownWaitMs;
  }
  void TearDown() override {
    gate_.Open();  // whatever failed, the held thread goes
    qvSerialFinishWaitMs = savedFinishWait_;
    qvThreadPoolShutdownWaitMs = savedPoolWait_;
    HubSessionTest::TearDown();
    gate = nullptr;
    EXPECT_EQ(QvSerialRun::LiveCount(), 0);  // nothing of either start is left
  }

  // Starts the library without ports, holds its checker in the connected function and
  // stops the library with short waits, so that the release gives up on the thread.
  void StopWithAStuckChecker() {
    StartInstance("");
    QVBindSerialPortFunction(&HeldConnected, nullptr);
    ASSERT_EQ(QVBeginSerialPortChecker(), 1);
    ASSERT_TRUE(gate_.WaitHeld(5000));
    qvSerialFinishWaitMs = 20;
    qvThreadPoolShutdownWaitMs = 20;
    QVFinishMocap(id_);
    id_ = 0;
    ASSERT_EQ(qvBeInit, 0);
    EXPECT_TRUE(quvo::test::LogRecorder::Get().Contains("QVIsFinishCheckerThread not finished"));
    EXPECT_EQ(QvSerialRun::LiveCount(), 1);  // the stuck thread's
    qvSerialFinishWaitMs = savedFinishWait_;
    qvThreadPoolShutdownWaitMs = savedPoolWait_;
  }

  quvo::test::ThreadGate gate_;
  int savedFinishWait_ = 0;
  int savedPoolWait_ = 0;
};

TEST_F(SerialRestart, TheLibraryStartsAgainBesideAStuckCheckerThatFreesItsPortsWhenLetGo) {
  AddPort(HubPort(0));
  AddPort(HubPort(1));
  ASSERT_TRUE(sim_.Start());
  StopWithAStuckChecker();
  if (HasFatalFailure()) return;

  // The new start has a serial system of its own: a check finds both hub ports and the
  // session reaches the passed sensor check.
  StartInstance(sim_.PortList());
  Connect();
  if (HasFatalFailure()) return;
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 2);
  EXPECT_EQ(connection_->IsAvailable(), 1);
  EXPECT_EQ(QvSerialRun::LiveCount(), 2);

  // Let go, the old checker reports to nobody, frees its run and leaves the new one alone.
  gate_.Open();
  EXPECT_TRUE(WaitForLog("serial port checker ended after its release"));
  EXPECT_EQ(QvSerialRun::LiveCount(), 1);
  PumpFor(50);
  EXPECT_EQ(Step(), kQVStepIdle);
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 2);
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{1});
  EXPECT_EQ(Send(iQSerialPortCommand::Cmd_LinkState), 3);
  ASSERT_EQ(calls_.checkDevice.size(), 1u);
  EXPECT_EQ(calls_.checkDevice[0].first, 3);
}

TEST_F(SerialRestart, AStuckCheckerLetGoBeforeTheNextStartFreesItsPortsAndTheStartSucceeds) {
  AddPort(HubPort(0));
  ASSERT_TRUE(sim_.Start());
  StopWithAStuckChecker();
  if (HasFatalFailure()) return;
  gate_.Open();
  EXPECT_TRUE(WaitForLog("serial port checker ended after its release"));
  EXPECT_EQ(QvSerialRun::LiveCount(), 0);

  StartInstance(sim_.PortList());
  Connect();
  if (HasFatalFailure()) return;
  EXPECT_EQ(QVGetCurrentActivePortNumber(), 1);
  EXPECT_EQ(calls_.connect, std::vector<unsigned>{1});
}

}  // namespace
