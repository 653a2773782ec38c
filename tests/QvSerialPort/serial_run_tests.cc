// One start of the serial system (QvSerialRun): a job's ticket carries a reference that the
// job takes up when it starts, or that the release takes back from a job that has not
// started, whose ticket is then void; and a check's report hands its ports over only while
// it is current -- not after the host closed the ports, not after the system was released.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "QvSerialPort/HubSessionFixture.h"
#include "QvSerialPort/QvSerialRun.h"
#include "QvSerialPort/iQSerialPort.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"
#include "support/ThreadGate.h"

namespace {

quvo::test::ThreadGate* gate = nullptr;

// ---------------------------------------------------------------------------------------
// Tickets

std::atomic<QvSerialRun*> claimed{nullptr};
std::atomic<int> jobsRun{0};

void ClaimingJob(void* ticket) {
  QvSerialRun* run = QvSerialRun::Claim(ticket);
  claimed.store(run);
  jobsRun.fetch_add(1);
  QvSerialRun::Drop(run);
}

void HoldingJob(void*) { gate->Hold(); }

class SerialRunTickets : public ::testing::Test {
 protected:
  void SetUp() override {
    gate = &gate_;
    claimed.store(nullptr);
    jobsRun.store(0);
    run_ = QvSerialRun::Make(2);
    ASSERT_NE(run_, nullptr);
    pool_ = QVCreateThreadPool(1);
    ASSERT_NE(pool_, nullptr);
    ASSERT_EQ(pool_->WaitAllThreadsActive(5000), 1);
  }
  void TearDown() override {
    gate_.Open();
    if (pool_ != nullptr) QVDeleteThreadPool(pool_, 1);
    if (run_ != nullptr) QvSerialRun::Drop(run_);
    gate = nullptr;
    EXPECT_EQ(QvSerialRun::LiveCount(), 0);
  }
  quvo::test::ThreadGate gate_;
  QvSerialRun* run_ = nullptr;
  iQSyThreadPool* pool_ = nullptr;
};

TEST_F(SerialRunTickets, AStartedJobTakesUpItsReferenceAndTheReleaseHasNothingToTakeBack) {
  ASSERT_EQ(run_->Queue(pool_, kQVSerialCheckerJob, &ClaimingJob), 1);
  pool_->WaitRunning(5000);
  EXPECT_EQ(jobsRun.load(), 1);
  EXPECT_EQ(claimed.load(), run_);
  EXPECT_EQ(run_->ReclaimUnstarted(), 0);
  EXPECT_EQ(run_->references.load(), 1);  // the job let go of its own
  EXPECT_EQ(QvSerialRun::Drop(run_), 1);
  run_ = nullptr;
}

TEST_F(SerialRunTickets, AJobThatHadNotStartedIsTakenBackAndFindsItsTicketVoidWhenItDoesStart) {
  ASSERT_EQ(pool_->Run(&HoldingJob, nullptr, 1), 1);  // the only worker is busy
  ASSERT_TRUE(gate_.WaitHeld(5000));
  run_->checkerRunning.store(1);
  run_->checkerFinished.store(0);
  ASSERT_EQ(run_->Queue(pool_, kQVSerialCheckerJob, &ClaimingJob), -1);  // queued behind it
  EXPECT_EQ(run_->references.load(), 2);

  EXPECT_EQ(run_->ReclaimUnstarted(), 1);
  EXPECT_EQ(run_->references.load(), 1);
  EXPECT_EQ(run_->checkerRunning.load(), 0);
  EXPECT_EQ(run_->checkerFinished.load(), 1);

  gate_.Open();
  pool_->WaitRunning(5000);
  EXPECT_EQ(jobsRun.load(), 1);
  EXPECT_EQ(claimed.load(), nullptr);
  EXPECT_EQ(QvSerialRun::Drop(run_), 1);  // the only reference left was the system's
  run_ = nullptr;
}

// ---------------------------------------------------------------------------------------
// Reports

std::atomic<int> reportTaken{-1};  // what QVTakeSerialReport returned, -1 before it was called
std::atomic<int> portTypes{0};     // sum of 1 + port type of the ports that take saw

int SeePorts(void* context) {
  auto* ports = static_cast<iQSerialPort**>(context);
  for (int i = 0; i < 2; ++i) portTypes.fetch_add(1 + ports[i]->GetPortType());
  return 1;
}

unsigned HeldThenTaking(int count, iQSerialPort** ports) {
  gate->Hold();
  reportTaken.store(count == 2 ? QVTakeSerialReport(&SeePorts, ports) : -2);
  return 0;
}

bool WaitForLog(const char* text) {
  for (int i = 0; i < 5000 && !quvo::test::LogRecorder::Get().Contains(text); ++i) usleep(1000);
  return quvo::test::LogRecorder::Get().Contains(text);
}

enum class WhileHeld { kNothing, kCloseThePorts, kRelease };

struct ReportCase {
  const char* name;
  WhileHeld action;
  int taken;  // what QVTakeSerialReport returns
};

class SerialReport : public quvo::test::HubSessionTest,
                     public ::testing::WithParamInterface<ReportCase> {
 protected:
  void SetUp() override {
    HubSessionTest::SetUp();
    gate = &gate_;
    reportTaken.store(-1);
    portTypes.store(0);
    savedFinishWait_ = qvSerialFinishWaitMs;
    savedPoolWait_ = qvThreadPoolShutdownWaitMs;
  }
  void TearDown() override {
    gate_.Open();
    QVReleaseSerialPortChecker();
    EXPECT_EQ(QvSerialRun::LiveCount(), 0);
    QVBindSerialPortFunction(nullptr, nullptr);
    qvSerialFinishWaitMs = savedFinishWait_;
    qvThreadPoolShutdownWaitMs = savedPoolWait_;
    HubSessionTest::TearDown();
    gate = nullptr;
  }
  quvo::test::ThreadGate gate_;
  int savedFinishWait_ = 0;
  int savedPoolWait_ = 0;
};

TEST_P(SerialReport, HandsItsPortsOverOnlyWhileItIsCurrent) {
  const ReportCase& c = GetParam();
  AddPort(HubPort(0));
  AddPort(HubPort(1));
  ASSERT_TRUE(sim_.Start());
  paths_ = sim_.PortList();
  qvSerialPortPaths = paths_.c_str();
  QVInitializeSerialPortChecker();
  QVBindSerialPortFunction(&HeldThenTaking, nullptr);
  ASSERT_EQ(QVBeginSerialPortChecker(), 1);
  ASSERT_TRUE(gate_.WaitHeld(5000));  // the check found both ports and is reporting

  switch (c.action) {
    case WhileHeld::kNothing:
      break;
    case WhileHeld::kCloseThePorts:
      EXPECT_EQ(QVCloseAllSerialPorts(), 1);
      break;
    case WhileHeld::kRelease:
      qvSerialFinishWaitMs = 20;
      qvThreadPoolShutdownWaitMs = 20;
      QVReleaseSerialPortChecker();
      EXPECT_TRUE(quvo::test::LogRecorder::Get().Contains("its ports are freed when it ends"));
      break;
  }
  gate_.Open();
  if (c.action == WhileHeld::kRelease) {
    EXPECT_TRUE(WaitForLog("serial port checker ended after its release"));
  } else {
    qvSerialFinishWaitMs = 5000;
    EXPECT_EQ(QVWaitSerialThreadFinish(&QVIsFinishCheckerThread), 1);
  }
  EXPECT_EQ(reportTaken.load(), c.taken);
  EXPECT_EQ(portTypes.load(), c.taken == 1 ? 3 : 0);  // types 0 and 1, seen only when taken
}

INSTANTIATE_TEST_SUITE_P(
    WhileTheReportIsHeld, SerialReport,
    ::testing::Values(ReportCase{"TheHostDoesNothing", WhileHeld::kNothing, 1},
                      ReportCase{"TheHostClosesThePorts", WhileHeld::kCloseThePorts, 0},
                      ReportCase{"TheSerialSystemIsReleased", WhileHeld::kRelease, 0}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

TEST(SerialReportOutside, TakingOutsideAReportCallsNothing) {
  EXPECT_EQ(QVTakeSerialReport(&SeePorts, nullptr), 0);  // SeePorts would dereference null
}

}  // namespace
