// iQCriticalSection's calling convention and the clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "runtime/QvClock.h"
#include "runtime/QvLock.h"

namespace {

// Exercises the two kinds of lock and the millisecond clock. Entering gives 1 when the lock was
// taken and 0 for a null, zeroed or deleted one, so the result decides whether there is anything
// to leave. The holder field keeps the number passed to enter until leave sets it back to -1, and
// deletion sets the identifier to 0.
TEST(CriticalSection, UnusableLocksAreNotEntered) {
  EXPECT_EQ(QVEnterCriticalSection(nullptr, 1), 0);
  iQCriticalSection never{};
  EXPECT_EQ(QVEnterCriticalSection(&never, 1), 0);  // never initialised: identifier 0

  iQCriticalSection cs;
  QVInitializeCriticalSection(&cs, 101);
  EXPECT_EQ(cs.sectionId, 101);
  EXPECT_EQ(cs.holder, -1);
  ASSERT_EQ(QVEnterCriticalSection(&cs, 7), 1);
  EXPECT_EQ(cs.holder, 7);
  QVLeaveCriticalSection(&cs);
  EXPECT_EQ(cs.holder, -1);
  QVDeleteCriticalSection(&cs);
  EXPECT_EQ(cs.sectionId, 0);
  EXPECT_EQ(QVEnterCriticalSection(&cs, 7), 0);  // deleted
  QVInitializeCriticalSection(nullptr, 5);         // ignored
}

TEST(CriticalSection, SerialisesThreads) {
  iQCriticalSection cs;
  QVInitializeCriticalSection(&cs, 1);
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      QVLockGuard lock(&cs, 2);
      // A plain increment loses updates when threads overlap, so 2 x 20,000 rounds reach 40,000
      // only if the guard covers it.
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 40000);
  QVDeleteCriticalSection(&cs);
}

TEST(PlainMutex, ReturnsThePosixResults) {
  pthread_mutex_t m;
  EXPECT_EQ(QVInitThreadCriticalSection(&m), 0);
  EXPECT_EQ(QVEnterThreadCriticalSection(&m), 0);
  EXPECT_EQ(QVLeaveThreadCriticalSection(&m), 0);
  EXPECT_EQ(QVDeleteThreadCriticalSection(&m), 0);
}

TEST(Clock, MonotonicWholeMillisecondsAt1000TicksPerSecond) {
  EXPECT_EQ(QVGetCurrentSystemTickFreq(), 1000.0);
  EXPECT_EQ(qvFreq, 1000.0);
  double a = QVGetCurrentSystemTick();
  usleep(20000);
  double b = QVGetCurrentSystemTick();
  EXPECT_EQ(a, static_cast<double>(static_cast<long long>(a)));  // whole milliseconds
  EXPECT_GE(b - a, 19.0);
  EXPECT_LT(b - a, 5000.0);

  // Moving the reset time back 50 ms gives a known minimum elapsed time without sleeping.
  QVSetResetTime(QVGetCurrentSystemTick() - 50.0);
  EXPECT_GE(QVTimerCheckTime(), 50.0);
}

}  // namespace
