// Thread pools and their registry: ids and slot reuse, worker hand-out, the job queue,
// WaitRunning, jobs dropped unrun, shutdown (including workers that outlive their pool) and
// worker names.
#include <dirent.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;

// A public id is this base with the pool's slot number in the low bits: slot 0 gives 0x21000000
// and slot 1 gives 0x21000001.
constexpr unsigned kFirstId = 0x21000000u;
constexpr int kBoundMs = 5000;  // generous upper bound for anything that should happen "soon"

// Polls pred every 1 ms for at most ms milliseconds.
template <typename Pred>
bool WaitUntil(Pred pred, int ms = kBoundMs) {
  // The condition is tested before the clock, so one that already holds succeeds whatever the
  // limit, and one that comes true during the last sleep still gets a final test after the
  // deadline.
  const auto end = Clock::now() + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (Clock::now() > end) return false;
    usleep(1000);
  }
  return true;
}

double MsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Linux lists one entry per thread of the process in this directory, so the count includes the
// calling thread. The names "." and ".." are skipped, and a directory that cannot be opened gives
// 0.
int ThreadCount() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count;
}

// A joined thread can still be listed for a moment after the join returns; wait until the
// count holds still.
int SettledThreadCount() {
  // Two equal readings 2 ms apart count as settled. After 500 tries, about a second, the latest
  // reading is returned even if the count is still moving.
  int count = ThreadCount();
  for (int tries = 0; tries < 500; ++tries) {
    usleep(2000);
    const int again = ThreadCount();
    if (again == count) break;
    count = again;
  }
  return count;
}

// A job that blocks until released.
struct Gate {
  // These are counters, not flags, so several jobs can share one gate: a test waits for started ==
  // 2 to know that both workers are held, and a single store to release lets both go.
  std::atomic<int> started{0};
  std::atomic<int> release{0};
  std::atomic<int> finished{0};
};

// The started count goes up before the job blocks, so a test that sees it knows the worker is
// occupied. The finished count is the job's last access to the gate, which usually lives on a
// test's stack.
void GateJob(void* argument) {
  Gate* gate = static_cast<Gate*>(argument);
  gate->started.fetch_add(1);
  while (gate->release.load() == 0) usleep(200);
  gate->finished.fetch_add(1);
}

void CountJob(void* argument) { static_cast<std::atomic<int>*>(argument)->fetch_add(1); }

// Records the order in which jobs start.
struct OrderLog {
  // Guards order, which a worker appends to while the test thread may be polling its size.
  std::mutex mutex;
  std::vector<int> order;
};
// The pool is handed a bare pointer to this, so both the job and its log must live until the job
// has run.
struct OrderedJob {
  OrderLog* log;
  int tag;
};
void OrderedJobProc(void* argument) {
  OrderedJob* job = static_cast<OrderedJob*>(argument);
  std::lock_guard<std::mutex> hold(job->log->mutex);
  job->log->order.push_back(job->tag);
}

// Every test starts and ends with an empty registry and default tuning values.
class ThreadPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Sanitizer runtimes start a helper thread with the first thread; start it now so that
    // thread counts taken in a test see only the pools' workers.
    std::thread([] {}).join();
    // The registry is global to the process, so a pool left by an earlier test would shift the
    // slots and ids expected here. A fatal failure in SetUp makes gtest skip the test body.
    ASSERT_EQ(qvThreadPool, nullptr);
    ASSERT_EQ(qvNumThreadPool, 0);
    ASSERT_EQ(qvMaxThreadPool, 0);
  }
  void TearDown() override {
    // Deletes pools a test left behind, so tests need not clean up on every path. Passing 0 keeps
    // the table in place while the loop still walks it; the call with a null pool and 1 then drops
    // it, as the next SetUp checks.
    for (int slot = 0; qvThreadPool != nullptr && slot < qvNumThreadPool; ++slot)
      if (qvThreadPool[slot] != nullptr) QVDeleteThreadPool(qvThreadPool[slot], 0);
    QVDeleteThreadPool(nullptr, 1);
    // Tests overwrite these globals to reach limits or shorten waits, so they go back to their
    // defaults for the next test.
    qvMP = 4;
    qvNumJob = 0;
    qvThreadPoolShutdownWaitMs = 2001;
  }

  // A registered pool whose workers have all entered their loop.
  iQSyThreadPool* StartedPool(int workers) {
    // Waiting for the workers here keeps start-up timing out of later thread counts and worker
    // choices. The pool is registered, so TearDown deletes it if the test does not. The checks are
    // EXPECT because gtest's ASSERT needs a function returning void.
    iQSyThreadPool* pool = QVCreateThreadPool(workers);
    EXPECT_NE(pool, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return pool->IsAllThreadsActive() == 1; }));
    return pool;
  }
};

// ---------------------------------------------------------------------------------------
// Registry

TEST_F(ThreadPoolTest, RegistryIdsAreSlotsAndFreedSlotsAreReused) {
  const unsigned first = QvCreateThreadPool(1);
  const unsigned second = QvCreateThreadPool(1);
  EXPECT_EQ(first, kFirstId);
  EXPECT_EQ(second, kFirstId | 1u);
  // GetID gives the bare slot number, while QVGetThreadPoolID gives the public id with the base
  // included.
  EXPECT_EQ(QVGetThreadPool(first)->GetID(), 0);
  EXPECT_EQ(QVGetThreadPool(second)->GetID(), 1);
  EXPECT_EQ(static_cast<unsigned>(QVGetThreadPoolID(QVGetThreadPool(second))), second);

  QvDeleteThreadPool(first);
  EXPECT_EQ(QVGetThreadPool(first), nullptr);
  EXPECT_NE(qvThreadPool, nullptr) << "the table stays while a pool is left";
  EXPECT_EQ(qvNumThreadPool, 2) << "the high-water mark does not shrink";

  const unsigned third = QvCreateThreadPool(1);
  EXPECT_EQ(third, kFirstId) << "the freed slot 0 is reused";
  EXPECT_EQ(qvNumThreadPool, 2);

  // Slot 1 is emptied first, so the table has to survive this call and go with the next one, which
  // empties the last used slot.
  QvDeleteThreadPool(second);
  QvDeleteThreadPool(third);
  EXPECT_EQ(qvThreadPool, nullptr) << "the last public delete drops the table";
  EXPECT_EQ(qvNumThreadPool, 0);
  EXPECT_EQ(qvMaxThreadPool, 0);
}

TEST_F(ThreadPoolTest, RegistryTableGrowsByEightOnTheSeventeenthPool) {
  std::vector<iQSyThreadPool*> pools;
  // Sixteen pools fill the table exactly, so the next one has to enlarge it, from 16 to 24 slots.
  for (int i = 0; i < 16; ++i) pools.push_back(QVCreateThreadPool(1));
  EXPECT_EQ(qvMaxThreadPool, 16);
  EXPECT_EQ(qvNumThreadPool, 16);
  pools.push_back(QVCreateThreadPool(1));
  EXPECT_EQ(qvMaxThreadPool, 24);
  EXPECT_EQ(qvNumThreadPool, 17);
  EXPECT_EQ(static_cast<unsigned>(QVGetThreadPoolID(pools[16])), kFirstId | 16u);
  // Growth must keep every pool in its slot, otherwise ids handed out before it would stop
  // resolving or name another pool.
  for (int i = 0; i < 17; ++i) EXPECT_EQ(QVGetThreadPool(kFirstId | static_cast<unsigned>(i)), pools[i]);

  // Without releaseTable the emptied table stays, and so does the high-water mark.
  for (iQSyThreadPool* pool : pools) QVDeleteThreadPool(pool, 0);
  EXPECT_NE(qvThreadPool, nullptr);
  EXPECT_EQ(qvMaxThreadPool, 24);
  EXPECT_EQ(qvNumThreadPool, 17);
  // The high-water mark is still 17, yet the new pool gets slot 0, so free slots below the mark
  // are used first. The public delete that follows releases the table, unlike the calls above.
  EXPECT_EQ(QvCreateThreadPool(1), kFirstId);
  QvDeleteThreadPool(kFirstId);
  EXPECT_EQ(qvThreadPool, nullptr);
}

TEST_F(ThreadPoolTest, RegistryLookupRejectsForeignAndUnusedIds) {
  EXPECT_EQ(QVGetThreadPool(kFirstId), nullptr) << "no table yet";
  const unsigned id = QvCreateThreadPool(1);
  ASSERT_EQ(id, kFirstId);
  // The first five values lack the 0x21 prefix, including the neighbours just below and just above
  // the range. The last three have it but name slots without a pool: 1, 15 and 16,777,215, the
  // last far beyond the table.
  const unsigned rejected[] = {0u, 0x20000000u, 0x20FFFFFFu, 0x22000000u, 0xFFFFFFFFu,
                               kFirstId | 1u, kFirstId | 15u, 0x21FFFFFFu};
  for (unsigned bad : rejected) EXPECT_EQ(QVGetThreadPool(bad), nullptr) << std::hex << bad;

  // A pool constructed directly never enters the registry, so it has neither a slot nor a public
  // id. The 7 is a tag for its workers' names and does not turn into a slot number.
  iQSyThreadPool unregistered(1, 7);
  EXPECT_EQ(QVGetThreadPoolID(&unregistered), 0);
  EXPECT_EQ(unregistered.GetID(), -1);
  EXPECT_EQ(QVGetThreadPoolID(nullptr), 0) << "a null pool must not match an empty slot";
  QvDeleteThreadPool(0x22000000u);  // unknown ids do nothing
  QvDeleteThreadPool(kFirstId | 3u);
  EXPECT_NE(QVGetThreadPool(id), nullptr);
}

// Before the library was ever started, as a host's own pools may be.
TEST_F(ThreadPoolTest, RegistryIsSafeFromManyThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        iQSyThreadPool* pool = QVCreateThreadPool(1);
        const unsigned id = static_cast<unsigned>(QVGetThreadPoolID(pool));
        // An id below the base covers the 0 returned for an unregistered pool. Failures are
        // counted and checked after the joins.
        if (id < kFirstId || QVGetThreadPool(id) != pool) failures.fetch_add(1);
        // Passing 0 keeps the emptied table, and with it the high-water mark that is checked at
        // the end. Each thread holds one pool at a time, so no more than slots 0 to 3 are ever
        // needed.
        QVDeleteThreadPool(pool, 0);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(qvNumThreadPool, 4) << "at most four pools were alive at once";
}

TEST_F(ThreadPoolTest, DefaultSizeIsQvMPEvenBeforeLibraryStart) {
  EXPECT_EQ(qvMP, 4);
  // Zero or a negative request falls back to qvMP, and a positive one is taken as it is. The last
  // row changes qvMP to 2 and requests 0, which shows that the default is read when the pool is
  // created.
  struct Case {
    int mp;
    int requested;
    int expected;
  } cases[] = {{4, 0, 4}, {4, -3, 4}, {4, 3, 3}, {2, 0, 2}};
  for (const Case& c : cases) {
    qvMP = c.mp;
    iQSyThreadPool* pool = QVCreateThreadPool(c.requested);
    EXPECT_EQ(pool->GetPoolSize(), c.expected) << c.requested;
    EXPECT_EQ(pool->WaitAllThreadsActive(5000), 1) << c.requested;  // woken by the last worker
    EXPECT_TRUE(WaitUntil([&] { return pool->IsAllThreadsActive() == 1; })) << c.requested;
    EXPECT_EQ(pool->GetActiveThreadCount(), c.expected);
    EXPECT_EQ(pool->IsCreated(), 1);
    QVDeleteThreadPool(pool, 1);
  }
}

TEST_F(ThreadPoolTest, PoolWithoutWorkersIsNeverAllActive) {
  // With the default set to 0, a request for 0 gives a pool that has a job table but no workers.
  qvMP = 0;
  iQSyThreadPool* pool = QVCreateThreadPool(0);
  EXPECT_EQ(pool->GetPoolSize(), 0);
  EXPECT_EQ(pool->IsAllThreadsActive(), 0);
  EXPECT_EQ(pool->WaitAllThreadsActive(20), 0);  // bounded: no worker will ever wake it
  std::atomic<int> count{0};
  int worker = 0;
  // Run has three results: 1 when a worker was given the job, -1 when it was queued because none
  // was free, and 0 when it was refused. This job stays queued until TearDown deletes the pool.
  EXPECT_EQ(pool->Run(CountJob, &count, 1, &worker), -1);
  EXPECT_EQ(worker, -1);
  EXPECT_EQ(pool->CheckJobEmpty(), 0) << "queued, waiting for a worker that never comes";
}

TEST_F(ThreadPoolTest, CreateFailsWhenTheJobCounterIsFull) {
  // Creation fails with the counter at 1,024 and succeeds at 1,023, as the end of the test shows,
  // so 1,023 is the highest count that still admits a pool.
  qvNumJob = 1024;
  const unsigned id = QvCreateThreadPool(3);
  ASSERT_EQ(id, kFirstId) << "a failed pool is still registered";
  iQSyThreadPool* pool = QVGetThreadPool(id);
  EXPECT_EQ(pool->IsCreated(), 0);
  EXPECT_EQ(pool->GetActiveThreadCount(), 0);
  EXPECT_EQ(pool->IsAllThreadsActive(), 0);
  std::atomic<int> count{0};
  // Starts at 0, a valid worker index, so the -1 checked below proves that Run writes the output
  // even when it refuses the job.
  int worker = 0;
  EXPECT_EQ(pool->Run(CountJob, &count, 1, &worker), 0) << "refused: no job table";
  EXPECT_EQ(worker, -1);
  EXPECT_EQ(pool->CheckJobEmpty(), 1) << "no job table, nothing queued";

  qvNumJob = 1023;
  iQSyThreadPool* next = QVCreateThreadPool(1);
  EXPECT_EQ(next->IsCreated(), 1);
}

// ---------------------------------------------------------------------------------------
// Handing out jobs

TEST_F(ThreadPoolTest, RunPicksFreeWorkersInOrderAndQueuesTheRest) {
  // Gates hold the three workers one by one, so each Run has to choose the lowest index still
  // free: 0, then 1, then 2.
  iQSyThreadPool* pool = StartedPool(3);
  Gate gates[4];
  for (int i = 0; i < 3; ++i) {
    int worker = -1;
    EXPECT_EQ(pool->Run(GateJob, &gates[i], 1, &worker), 1);
    EXPECT_EQ(worker, i);
  }
  ASSERT_TRUE(WaitUntil([&] { return gates[0].started + gates[1].started + gates[2].started == 3; }));

  int none = 0;
  EXPECT_EQ(pool->Run(GateJob, &gates[3], 1, &none), -1) << "no worker is free";
  EXPECT_EQ(none, -1);
  EXPECT_EQ(pool->CheckJobEmpty(), 0) << "the fourth job waits in the table";
  EXPECT_EQ(gates[3].started.load(), 0);

  gates[1].release = 1;  // worker 1 finishes and must take the queued job by itself
  EXPECT_TRUE(WaitUntil([&] { return gates[3].started == 1; }));
  EXPECT_EQ(pool->CheckJobEmpty(), 1);

  for (Gate& gate : gates) gate.release = 1;
  pool->WaitRunning(kBoundMs);
  for (Gate& gate : gates) EXPECT_EQ(gate.finished.load(), 1);
  std::atomic<int> count{0};
  int first = -1;
  // After WaitRunning the workers must be marked free, not merely done with their jobs, so this
  // call is handed over at once and goes to worker 0 again.
  EXPECT_EQ(pool->Run(CountJob, &count, 1, &first), 1) << "every worker is free again";
  EXPECT_EQ(first, 0);
}

TEST_F(ThreadPoolTest, RunRightAfterCreationStillRuns) {
  // The workers may not have reached their loop when Run is called, so a job given to one that is
  // still starting must not be lost. Repeating it gives that race more chances to show.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> count{0};
    iQSyThreadPool* pool = QVCreateThreadPool(2);
    EXPECT_EQ(pool->Run(CountJob, &count, 1), 1) << round;
    EXPECT_TRUE(WaitUntil([&] { return count == 1; })) << round;
    QVDeleteThreadPool(pool, 1);
  }
}

TEST_F(ThreadPoolTest, WorkerIsReusedForConsecutiveJobs) {
  iQSyThreadPool* pool = StartedPool(1);
  std::atomic<int> count{0};
  for (int i = 0; i < 100; ++i) {
    // A result of -1 here would mean that WaitRunning returned after the job's work but before its
    // worker was free again.
    ASSERT_EQ(pool->Run(CountJob, &count, 1), 1) << "job " << i;
    pool->WaitRunning(kBoundMs);
    ASSERT_EQ(count.load(), i + 1);
  }
}

TEST_F(ThreadPoolTest, QueuedJobsDrainWithoutFurtherRuns) {
  struct Case {
    int workers;
    // Both cases have far more jobs than workers but fewer than the 1,024 slots of the table, so
    // Run may queue a job but never has to refuse one.
    int jobs;
  } cases[] = {{1, 300}, {4, 800}};
  for (const Case& c : cases) {
    iQSyThreadPool* pool = StartedPool(c.workers);
    std::atomic<int> count{0};
    for (int i = 0; i < c.jobs; ++i) {
      // Neither a worker index nor the -1 for "none", so a Run that leaves the output unwritten is
      // caught.
      int worker = -2;
      const int result = pool->Run(CountJob, &count, 1, &worker);
      EXPECT_TRUE(result == 1 || result == -1) << "every job is queued";
      if (result == 1) {
        EXPECT_GE(worker, 0);
        EXPECT_LT(worker, c.workers);
      } else {
        EXPECT_EQ(worker, -1);
      }
    }
    // No Run follows the loop, so the workers must fetch the remaining jobs themselves; a queue
    // that moved only on new calls would stall here.
    EXPECT_TRUE(WaitUntil([&] { return count == c.jobs; })) << count << " of " << c.jobs;
    pool->WaitRunning(kBoundMs);
    EXPECT_EQ(pool->CheckJobEmpty(), 1);
    EXPECT_EQ(count.load(), c.jobs);
    QVDeleteThreadPool(pool, 1);
  }
}

TEST_F(ThreadPoolTest, FrontJobsRunInQueueOrderEvenAfterSlotsWereReused) {
  iQSyThreadPool* pool = StartedPool(1);
  OrderLog log;
  Gate first, second;
  OrderedJob c{&log, 3}, d{&log, 4};
  // While this gate holds the only worker, the second gate and then c queue up behind it. Once the
  // second gate is taken, its slot ahead of c is free, and a search for the first free slot from
  // the head would put d there and give 4, 3.
  ASSERT_EQ(pool->Run(GateJob, &first, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return first.started == 1; }));
  pool->Run(GateJob, &second, 1);
  pool->Run(OrderedJobProc, &c, 1);
  first.release = 1;  // the worker takes the second gate and frees the head slot
  ASSERT_TRUE(WaitUntil([&] { return second.started == 1; }));
  pool->Run(OrderedJobProc, &d, 1);  // queued after c: must not jump ahead of it
  second.release = 1;
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> hold(log.mutex);
    return log.order.size() == 2;
  }));
  EXPECT_EQ(log.order, (std::vector<int>{3, 4}));
}

TEST_F(ThreadPoolTest, BackJobsRunAfterFrontJobs) {
  iQSyThreadPool* pool = StartedPool(1);
  OrderLog log;
  Gate gate;
  OrderedJob jobs[] = {{&log, 1}, {&log, 2}, {&log, 3}, {&log, 4}};
  // Job 1 goes to the head, 2 to the tail, 3 behind 1, and 4 just ahead of 2. Read from the head,
  // the table holds 1, 3, 4, 2.
  const unsigned fronts[] = {1, 0, 1, 0};
  ASSERT_EQ(pool->Run(GateJob, &gate, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return gate.started == 1; }));
  for (int i = 0; i < 4; ++i) pool->Run(OrderedJobProc, &jobs[i], fronts[i]);
  gate.release = 1;
  // The order is read right after this without polling, so the wait has to cover queued jobs as
  // well as the one running.
  pool->WaitRunning(kBoundMs);
  // Front jobs fill from the head in order; back jobs fill from the tail, so the later one
  // sits nearer the head.
  EXPECT_EQ(log.order, (std::vector<int>{1, 3, 4, 2}));
}

TEST_F(ThreadPoolTest, CleanJobsDropsQueuedButNotRunningJobs) {
  iQSyThreadPool* pool = StartedPool(1);
  Gate gate;
  std::atomic<int> count{0};
  ASSERT_EQ(pool->Run(GateJob, &gate, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return gate.started == 1; }));
  for (int i = 0; i < 5; ++i) EXPECT_EQ(pool->Run(CountJob, &count, 1), -1);
  EXPECT_EQ(pool->CheckJobEmpty(), 0);

  // The gate is still closed, so the worker cannot take one of the five jobs before they are
  // dropped.
  pool->CleanJobs();
  EXPECT_EQ(pool->CheckJobEmpty(), 1);
  gate.release = 1;
  pool->WaitRunning(kBoundMs);
  EXPECT_EQ(gate.finished.load(), 1) << "the running job was not affected";
  EXPECT_EQ(count.load(), 0) << "dropped jobs never run";
}

// A job whose argument was handed to it, with a drop function that hands it back.
struct Handed {
  std::atomic<int> ran{0};
  std::atomic<int> dropped{0};
};
void HandedJob(void* argument) { static_cast<Handed*>(argument)->ran.fetch_add(1); }
void HandedDrop(void* argument) { static_cast<Handed*>(argument)->dropped.fetch_add(1); }

// Queued jobs that are discarded unrun, by CleanJobs or by the pool's deletion, have their
// drop functions called by the time the discarding call returns; a job that ran is not
// dropped, and jobs without a drop function are just discarded.
TEST_F(ThreadPoolTest, JobsDiscardedUnrunHaveTheirDropFunctionCalled) {
  // The gate job keeps its worker blocked during deletion, which would otherwise wait about two
  // seconds before giving up.
  qvThreadPoolShutdownWaitMs = 20;
  for (const bool deletePool : {false, true}) {
    SCOPED_TRACE(deletePool ? "pool deleted" : "CleanJobs");
    iQSyThreadPool* pool = StartedPool(1);
    Handed early;
    ASSERT_EQ(pool->Run(HandedJob, &early, 1, nullptr, HandedDrop), 1);
    ASSERT_TRUE(WaitUntil([&] { return early.ran == 1; }));
    Gate gate;
    ASSERT_EQ(pool->Run(GateJob, &gate, 1), 1);
    ASSERT_TRUE(WaitUntil([&] { return gate.started == 1; }));
    Handed queued;
    std::atomic<int> count{0};
    // The front argument runs 0, 1, 0, so jobs waiting at both ends of the table must be dropped.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pool->Run(HandedJob, &queued, i % 2, nullptr, HandedDrop), -1);
    EXPECT_EQ(pool->Run(CountJob, &count, 1), -1);

    if (deletePool) {
      QVDeleteThreadPool(pool, 1);  // gives up on the gate job and leaves it its worker
    } else {
      pool->CleanJobs();
    }
    // Checked while the gate is still closed, so the three drops must have happened inside the
    // discarding call and not later on the worker.
    EXPECT_EQ(queued.dropped.load(), 3);
    EXPECT_EQ(early.dropped.load(), 0) << "a job that ran was dropped";
    gate.release = 1;
    // Needed in both cases before the scope ends, because the gate is a local that the worker
    // still uses, even after its pool has been deleted.
    ASSERT_TRUE(WaitUntil([&] { return gate.finished == 1; }));
    if (!deletePool) pool->WaitRunning(kBoundMs);
    EXPECT_EQ(queued.ran.load(), 0);
    EXPECT_EQ(count.load(), 0);
    if (!deletePool) QVDeleteThreadPool(pool, 1);
    // In the CleanJobs case the pool is deleted only now, and that must not drop the jobs a second
    // time.
    EXPECT_EQ(queued.dropped.load(), 3) << "dropped twice";
  }
}

TEST_F(ThreadPoolTest, RunRefusesWhenEverySlotIsTaken) {
  iQSyThreadPool* pool = StartedPool(1);
  Gate gate;
  std::atomic<int> count{0};
  ASSERT_EQ(pool->Run(GateJob, &gate, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return gate.started == 1; }));
  // All 1,024 jobs fit while the gate job runs, so a running job no longer takes up a slot in the
  // table.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(pool->Run(CountJob, &count, 1), -1) << "queued " << i;
  for (unsigned front : {1u, 0u}) {
    int worker = 0;
    EXPECT_EQ(pool->Run(CountJob, &count, front, &worker), 0) << "refused, front " << front;
    EXPECT_EQ(worker, -1);
  }
  gate.release = 1;
  // A refused job that had been stored anyway would push the final count above 1,024.
  EXPECT_TRUE(WaitUntil([&] { return count == 1024; })) << "exactly the 1,024 queued jobs ran";
  pool->WaitRunning(kBoundMs);
  EXPECT_EQ(count.load(), 1024);
}

// ---------------------------------------------------------------------------------------
// Worker flags and handles

struct SelfNotify {
  iQSyThreadPool* pool;
  Gate gate;
  std::atomic<int> ownHandleMatches{0};
};

void GiveWorkerBackJob(void* argument) {
  SelfNotify* self = static_cast<SelfNotify*>(argument);
  const long me = static_cast<long>(pthread_self());
  // A long argument names a worker by its thread and an unsigned one by its index. The pool has
  // one worker, so this thread and index 0 must lead to the same handle.
  if (self->pool->GetWaitHandle(me) == self->pool->GetWaitHandle(0u)) self->ownHandleMatches = 1;
  self->pool->FinishNotify(me);  // wants its worker back while it keeps running
  GateJob(&self->gate);
}

TEST_F(ThreadPoolTest, NotifyCallsControlWhetherAWorkerIsFree) {
  iQSyThreadPool* pool = StartedPool(2);
  std::atomic<int> count{0};
  // Marks worker 0 busy without giving it a job, so Run must pass over it although its thread is
  // idle.
  pool->BusyNotify(0u);
  int worker = -1;
  EXPECT_EQ(pool->Run(CountJob, &count, 1, &worker), 1);
  EXPECT_EQ(worker, 1) << "worker 0 was marked busy";
  pool->WaitRunning(kBoundMs);
  pool->FinishNotify(0u);
  EXPECT_EQ(pool->Run(CountJob, &count, 1, &worker), 1);
  EXPECT_EQ(worker, 0);
  pool->WaitRunning(kBoundMs);
  EXPECT_EQ(count.load(), 2);

  EXPECT_NE(pool->GetWaitHandle(0u), nullptr);
  EXPECT_NE(pool->GetWaitHandle(0u), pool->GetWaitHandle(1u));
  // Two workers have indices 0 and 1, so 2 is out of range; the next check uses the test's own
  // thread, which is not a worker.
  EXPECT_EQ(pool->GetWaitHandle(2u), nullptr);
  EXPECT_EQ(pool->GetWaitHandle(static_cast<long>(pthread_self())), nullptr);
  ASSERT_NE(pool->GetShutdownHandle(), nullptr);
  EXPECT_EQ(*pool->GetShutdownHandle(), 0);
}

TEST_F(ThreadPoolTest, JobCanGiveItsWorkerBackWhileStillRunning) {
  iQSyThreadPool* pool = StartedPool(1);
  SelfNotify self;
  self.pool = pool;
  std::atomic<int> count{0};
  ASSERT_EQ(pool->Run(GiveWorkerBackJob, &self, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return self.gate.started == 1; }));
  EXPECT_EQ(self.ownHandleMatches.load(), 1);
  // The worker's thread is still inside the gate, so the job is accepted but cannot start; it runs
  // once the first job returns.
  EXPECT_EQ(pool->Run(CountJob, &count, 1), 1) << "FinishNotify made the worker free";
  EXPECT_EQ(count.load(), 0);
  self.gate.release = 1;
  EXPECT_TRUE(WaitUntil([&] { return count == 1; }));
  pool->WaitRunning(kBoundMs);
  EXPECT_EQ(pool->Run(CountJob, &count, 1), 1);
}

// ---------------------------------------------------------------------------------------
// WaitRunning

TEST_F(ThreadPoolTest, WaitRunningReturnsAtOnceWhenQuiet) {
  iQSyThreadPool* pool = QVCreateThreadPool(3);
  const auto start = Clock::now();
  pool->WaitRunning(2.0f);
  pool->WaitRunning(0.0f);  // no limit, but nothing to wait for
  EXPECT_LT(MsSince(start), 1000.0);
}

// Two threads wait on the same busy pool, the second starting half-way through the first's
// limit: each wait ends after its own limit, counted from its own start.
TEST_F(ThreadPoolTest, ConcurrentWaitsCountFromTheirOwnStart) {
  iQSyThreadPool* pool = StartedPool(1);
  Gate gate;
  ASSERT_EQ(pool->Run(GateJob, &gate, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return gate.started == 1; }));
  // The first wait should end at about 1,000 ms and the second, begun at 500 ms, at about 1,500
  // ms. If the second moved a shared start time, the first would last about 1,500 ms and miss its
  // 1,400 ms bound.
  constexpr double kLimitMs = 1000.0;
  double firstMs = 0.0, secondMs = 0.0;
  std::thread first([&] {
    const auto start = Clock::now();
    pool->WaitRunning(static_cast<float>(kLimitMs));
    firstMs = MsSince(start);
  });
  usleep(static_cast<useconds_t>(kLimitMs / 2 * 1000));
  const auto start = Clock::now();
  pool->WaitRunning(static_cast<float>(kLimitMs));
  secondMs = MsSince(start);
  first.join();
  EXPECT_EQ(gate.finished.load(), 0);
  gate.release = 1;
  pool->WaitRunning(kBoundMs);
  EXPECT_GE(firstMs, kLimitMs - 1.0);
  EXPECT_LT(firstMs, kLimitMs * 1.4) << "the second wait stretched the first";
  EXPECT_GE(secondMs, kLimitMs - 1.0);
}

TEST_F(ThreadPoolTest, WaitRunningGivesUpAfterTheTimeoutWhileJobsRun) {
  iQSyThreadPool* pool = StartedPool(2);
  Gate gate;
  pool->Run(GateJob, &gate, 1);
  pool->Run(GateJob, &gate, 1);
  ASSERT_TRUE(WaitUntil([&] { return gate.started == 2; }));
  const auto start = Clock::now();
  pool->WaitRunning(2.0f);
  const double waited = MsSince(start);
  // The lower bound shows that the call really waited, and the wide upper one that it gave up
  // while both jobs were still blocked, without depending on exact scheduling.
  EXPECT_GE(waited, 0.5);
  EXPECT_LT(waited, 1000.0);
  EXPECT_EQ(gate.finished.load(), 0);
  gate.release = 1;
  pool->WaitRunning(kBoundMs);
  EXPECT_EQ(gate.finished.load(), 2);
}

TEST_F(ThreadPoolTest, WaitRunningEndsWhenJobsHaveReturned) {
  iQSyThreadPool* pool = StartedPool(2);
  Gate gate;
  pool->Run(GateJob, &gate, 1);
  pool->Run(GateJob, &gate, 1);
  ASSERT_TRUE(WaitUntil([&] { return gate.started == 2; }));
  std::thread releaser([&] {
    usleep(20000);
    gate.release = 1;
  });
  const auto start = Clock::now();
  // The limit is 20 s and the check allows 10 s, so a wait that ended by timeout instead of by the
  // jobs returning would fail.
  pool->WaitRunning(static_cast<float>(4 * kBoundMs));
  EXPECT_LT(MsSince(start), 2.0 * kBoundMs) << "the pool went quiet once the jobs returned";
  EXPECT_EQ(gate.finished.load(), 2);
  releaser.join();
}

// ---------------------------------------------------------------------------------------
// Shutdown

TEST_F(ThreadPoolTest, DeletingAnIdlePoolEndsEveryWorker) {
  // Threads from earlier tests may still be listed, and counting them would spoil the exact
  // comparison with five new workers below.
  const int before = SettledThreadCount();
  iQSyThreadPool* pool = StartedPool(5);
  EXPECT_EQ(ThreadCount(), before + 5);
  const auto start = Clock::now();
  QVDeleteThreadPool(pool, 1);
  EXPECT_LT(MsSince(start), 1500.0) << "idle workers end at once, well before the 2 s limit";
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }));

  // Deleting before the workers have even started must not hang or leak threads either.
  for (int round = 0; round < 10; ++round) QVDeleteThreadPool(QVCreateThreadPool(4), 1);
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }));
}

struct Straggler {
  Gate gate;
  // Both handles point into state that the pool and its workers share, so that state has to last
  // until the final worker has left, not just until the pool is deleted.
  int* shutdownHandle = nullptr;
  int* waitHandle = nullptr;
  std::atomic<int> shutdownSeen{-1};
};

void StragglerJob(void* argument) {
  Straggler* job = static_cast<Straggler*>(argument);
  job->gate.started.fetch_add(1);
  while (job->gate.release.load() == 0) usleep(200);
  // The pool is gone by now; the handles it gave out must still be valid.
  job->shutdownSeen = __atomic_load_n(job->shutdownHandle, __ATOMIC_ACQUIRE);
  // The handle is a plain int that other threads may access as well, hence the atomic store.
  __atomic_store_n(job->waitHandle, 0, __ATOMIC_RELEASE);
  job->gate.finished.fetch_add(1);  // the last touch of the test's data
}

TEST_F(ThreadPoolTest, WorkerStillInAJobOutlivesItsPoolSafely) {
  qvThreadPoolShutdownWaitMs = 20;
  const int before = SettledThreadCount();
  iQSyThreadPool* pool = StartedPool(2);
  Straggler job;
  // Fetched before the deletion, since the pool cannot be asked afterwards. Handle 0 is the right
  // one because Run gives the first job to the lowest free worker.
  job.shutdownHandle = pool->GetShutdownHandle();
  job.waitHandle = pool->GetWaitHandle(0u);
  ASSERT_EQ(pool->Run(StragglerJob, &job, 1), 1);
  ASSERT_TRUE(WaitUntil([&] { return job.gate.started == 1; }));

  QvDeleteThreadPool(static_cast<unsigned>(QVGetThreadPoolID(pool)));
  EXPECT_EQ(qvThreadPool, nullptr);
  EXPECT_EQ(job.gate.finished.load(), 0) << "deletion gave up waiting for the running job";
  // One thread above the starting count is the worker still held in its job.
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before + 1; })) << "the idle worker ended";

  job.gate.release = 1;  // the job returns, touches the pool's handles, its worker cleans up
  EXPECT_TRUE(WaitUntil([&] { return job.gate.finished == 1; }));
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; })) << "the straggler ended";
  // Deletion set the flag, which reads 0 while a pool is alive; the initial -1 would mean that the
  // job never got as far as reading it.
  EXPECT_EQ(job.shutdownSeen.load(), 1);
}

struct SelfDelete {
  unsigned id = 0;
  std::atomic<int> done{0};
};

void DeleteOwnPoolJob(void* argument) {
  SelfDelete* job = static_cast<SelfDelete*>(argument);
  // This runs on one of the pool's own workers, so a deletion that waited for every worker would
  // wait for itself until the time limit. The job struct belongs to the test and can still be
  // written afterwards.
  QvDeleteThreadPool(job->id);
  job->done = 1;
}

TEST_F(ThreadPoolTest, PoolCanBeDeletedFromItsOwnJob) {
  const int before = SettledThreadCount();
  SelfDelete job;
  job.id = QvCreateThreadPool(3);
  iQSyThreadPool* pool = QVGetThreadPool(job.id);
  ASSERT_TRUE(WaitUntil([&] { return pool->IsAllThreadsActive() == 1; }));
  const auto start = Clock::now();
  pool->Run(DeleteOwnPoolJob, &job, 1);
  EXPECT_TRUE(WaitUntil([&] { return job.done == 1; }));
  // The bound lies below the default shutdown limit of 2,001 ms, so running into that limit would
  // show.
  EXPECT_LT(MsSince(start), 1500.0) << "the deleting worker is not waited for";
  EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }));
  EXPECT_EQ(QVGetThreadPool(job.id), nullptr);
}

// ---------------------------------------------------------------------------------------
// Worker names

TEST(ThreadPoolNames, NameIsCutToTheBuffer) {
  // "QV_T_2147483647" is 15 characters, which with the terminating null fills the buffer, so the
  // index is lost. INT_MIN needs one more for its sign and loses its last digit. Size 1 leaves
  // room for the null alone.
  struct Case {
    int tag;
    int index;
    size_t size;
    const char* expected;
  } cases[] = {
      {3, 0, kQVThreadNameSize, "QV_T_3_0"},
      {16, 64, kQVThreadNameSize, "QV_T_16_64"},
      {2147483647, 64, kQVThreadNameSize, "QV_T_2147483647"},
      {INT_MIN, INT_MIN, kQVThreadNameSize, "QV_T_-214748364"},
      {12, 34, 8, "QV_T_12"},
      {12, 34, 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // The filler makes any write at or beyond the given size visible in the loop below.
    memset(buffer, '#', sizeof buffer);
    QVMakeThreadName(buffer, c.size, c.tag, c.index);
    EXPECT_STREQ(buffer, c.expected);
    for (size_t i = c.size; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], '#') << "wrote past the buffer";
  }
}

// Records the worker's thread name, then holds the worker until released (so that two
// jobs cannot end up on the same worker).
struct NameProbe {
  std::mutex mutex;
  std::vector<std::string> names;
  Gate gate;
};

void NameJob(void* argument) {
  NameProbe* probe = static_cast<NameProbe*>(argument);
  char name[kQVThreadNameSize] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  {
    // The lock is released before the job enters the gate; held any longer, it would keep the
    // second worker from recording its name and the test would never see two jobs started.
    std::lock_guard<std::mutex> hold(probe->mutex);
    probe->names.push_back(name);
  }
  GateJob(&probe->gate);
}

TEST_F(ThreadPoolTest, WorkersCarryTheirPoolTagAndIndex) {
  QVCreateThreadPool(1);  // takes slot 0, so the next pool has tag 1
  iQSyThreadPool* pool = StartedPool(2);
  NameProbe probe;
  EXPECT_EQ(pool->Run(NameJob, &probe, 1), 1);
  EXPECT_EQ(pool->Run(NameJob, &probe, 1), 1);
  // Names are stored before started goes up, so at 2 both are in the list. Either worker may have
  // been first, so the checks accept both orders.
  ASSERT_TRUE(WaitUntil([&] { return probe.gate.started == 2; }));
  probe.gate.release = 1;
  pool->WaitRunning(kBoundMs);
  ASSERT_EQ(probe.names.size(), 2u);
  for (const std::string& name : probe.names) EXPECT_TRUE(name == "QV_T_1_0" || name == "QV_T_1_1") << name;
  EXPECT_NE(probe.names[0], probe.names[1]);
}

TEST_F(ThreadPoolTest, TagsBeyondTheNameLimitAreCutNotRefused) {
  // Constructed directly to choose the tag, which for a registered pool is its slot number. Linux
  // rejects thread names longer than 15 characters, so without the cut the worker would not get
  // this name.
  iQSyThreadPool wide(1, 2147483647);
  NameProbe probe;
  probe.gate.release = 1;
  EXPECT_EQ(wide.Run(NameJob, &probe, 1), 1);
  EXPECT_TRUE(WaitUntil([&] { return probe.gate.finished == 1; }));
  // The probe is declared after the pool and so is destroyed before it; the worker must be done
  // with it by then.
  wide.WaitRunning(kBoundMs);
  ASSERT_EQ(probe.names.size(), 1u);
  EXPECT_EQ(probe.names[0], "QV_T_2147483647");
}

}  // namespace
