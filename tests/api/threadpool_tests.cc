// Thread pools as hosts see them: QvCreateThreadPool, FnQuvoThreadPool, QvDeleteThreadPool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quvo/FnQuvoManager.h"
#include "quvo/QvTuning.h"

namespace quvo::test {
namespace {

// A pool of n workers, deleted at the end of the scope.
class HostPool {
 public:
  // The facade is built from id_, which works because id_ is declared before pool_ and members are
  // initialised in declaration order.
  explicit HostPool(int n) : id_(QvCreateThreadPool(n)), pool_(id_) {}
  ~HostPool() { QvDeleteThreadPool(id_); }
  // A copy would delete the same pool id a second time and could end the pool while the other
  // object still uses it.
  HostPool(const HostPool&) = delete;
  HostPool& operator=(const HostPool&) = delete;
  unsigned id() const { return id_; }
  FnQuvoThreadPool& operator*() { return pool_; }
  FnQuvoThreadPool* operator->() { return &pool_; }

  // Waits (up to 5 s) until every worker has entered its loop.
  bool WaitAllActive() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (pool_.IsAllThreadsActive() == 0 && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Asks once more instead of reporting how the loop ended, so workers that become active right
    // at the deadline still count.
    return pool_.IsAllThreadsActive() == 1;
  }

 private:
  unsigned id_;
  FnQuvoThreadPool pool_;
};

// A job that holds its worker until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool open = false;

  // Runs on the worker. The wait gives up the mutex, so WaitEntered and Open can take it
  // meanwhile, and the test on open means that an early Open is not missed. The Gate has to
  // outlive the job, which holds only a raw pointer to it.
  static void Hold(void* data) {
    Gate* g = static_cast<Gate*>(data);
    std::unique_lock<std::mutex> lock(g->mutex);
    g->entered = true;
    g->changed.notify_all();
    g->changed.wait(lock, [g] { return g->open; });
  }
  bool WaitEntered() {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    changed.notify_all();
  }
};

// Jobs that note the order in which they ran.
struct OrderLog {
  std::mutex mutex;
  std::vector<int> order;
};
// The pool gets a bare pointer to this object, so it and its log must stay alive until the job has
// run.
struct Tagged {
  OrderLog* log;
  int tag;
  static void Run(void* data) {
    Tagged* t = static_cast<Tagged*>(data);
    std::lock_guard<std::mutex> lock(t->log->mutex);
    t->log->order.push_back(t->tag);
  }
};

void CountUp(void* data) { static_cast<std::atomic<int>*>(data)->fetch_add(1); }

TEST(HostThreadPool, PoolsHaveTheAskedOrTheDefaultSize) {
  HostPool three(3);
  // The top byte of a pool id is fixed at 0x21 and the lower 24 bits are free to tell pools apart.
  EXPECT_EQ(three.id() & 0xFF000000u, 0x21000000u);
  EXPECT_EQ(three->ThreadNumber(), 3);
  ASSERT_TRUE(three.WaitAllActive());
  EXPECT_EQ(three->GetActiveThreadCount(), 3);

  HostPool byDefault(0);
  EXPECT_NE(byDefault.id(), three.id());
  EXPECT_EQ(byDefault->ThreadNumber(), qvMP);
}

TEST(HostThreadPool, EveryQueuedJobRuns) {
  HostPool pool(2);
  ASSERT_TRUE(pool.WaitAllActive());
  std::atomic<int> count{0};
  for (int i = 0; i < 50; ++i) pool->Run(CountUp, &count, 1);
  // The jobs write to count, which is destroyed before pool, so they have to be finished before
  // the scope ends.
  pool->WaitRunning(5000.0f);
  EXPECT_EQ(count.load(), 50);
}

TEST(HostThreadPool, TheThirdRunArgumentIsTheQueuePosition) {
  HostPool pool(1);
  ASSERT_TRUE(pool.WaitAllActive());
  Gate gate;
  // Run answers with the index of the idle worker that takes the job, here 0, and with -1 when the
  // job has to queue.
  EXPECT_EQ(pool->Run(Gate::Hold, &gate, 1), 0) << "the only worker takes the job";
  ASSERT_TRUE(gate.WaitEntered());

  OrderLog log;
  Tagged jobs[] = {{&log, 1}, {&log, 2}, {&log, 3}, {&log, 4}};
  // Traced through the queue: tag 1 gives 1; tag 2 with zero goes last, 1 2; tag 3 goes ahead of
  // the zero jobs, 1 3 2; tag 4 goes after the non-zero jobs but before the earlier zero one, 1 3
  // 4 2.
  const unsigned positions[] = {1, 0, 1, 0};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pool->Run(Tagged::Run, &jobs[i], positions[i]), -1) << "worker busy";
  gate.Open();
  pool->WaitRunning(5000.0f);
  // Non-zero: first in, first out; zero: after all of them, the later one first.
  EXPECT_EQ(log.order, (std::vector<int>{1, 3, 4, 2}));
}

TEST(HostThreadPool, CleanJobsDropsWhatIsQueued) {
  HostPool pool(1);
  ASSERT_TRUE(pool.WaitAllActive());
  Gate gate;
  pool->Run(Gate::Hold, &gate, 1);
  ASSERT_TRUE(gate.WaitEntered());
  std::atomic<int> count{0};
  for (int i = 0; i < 3; ++i) pool->Run(CountUp, &count, 1);
  // The result reports success, not the number of jobs dropped, which is three here. The job
  // already held by the worker is not affected and ends once the gate opens.
  EXPECT_EQ(pool->CleanJobs(), 1);
  gate.Open();
  pool->WaitRunning(5000.0f);
  EXPECT_EQ(count.load(), 0);
}

TEST(HostThreadPool, AFacadeWithoutItsPoolDoesNothing) {
  unsigned deleted = QvCreateThreadPool(1);
  ASSERT_NE(deleted, 0u);
  QvDeleteThreadPool(deleted);
  QvDeleteThreadPool(deleted);      // twice: unknown by now
  QvDeleteThreadPool(0x21FFFFFFu);  // never issued
  std::atomic<int> count{0};
  // Three ids without a pool: zero, one already deleted, and one with a different top byte.
  for (unsigned id : {0u, deleted, 0x20000000u}) {
    FnQuvoThreadPool pool(id);
    EXPECT_EQ(pool.ThreadNumber(), 0);
    // This 0 equals the index of a first worker, so the result alone does not show that the job
    // was turned down. The count at the end does.
    EXPECT_EQ(pool.Run(CountUp, &count, 1), 0);
    EXPECT_EQ(pool.CleanJobs(), 0);
    EXPECT_EQ(pool.IsAllThreadsActive(), 0);
    EXPECT_EQ(pool.GetActiveThreadCount(), 0);
    pool.WaitRunning(1.0f);
  }
  // Gives a job that was wrongly accepted time to run before the count is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(count.load(), 0);
}

}  // namespace
}  // namespace quvo::test
