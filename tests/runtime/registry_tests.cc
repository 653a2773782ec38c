// The lookup by id: every registered id gives its instance and every other id null, across
// the index's growth, slot reuse and a library restart; without the registry lock; and from
// one thread while another creates and finishes instances.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "api/QvLibraryContext.h"
#include "engine/iQuvoManager.h"
#include "quvo/QvCApi.h"
#include "runtime/QvLock.h"
#include "runtime/QvRegistry.h"

namespace {

constexpr unsigned kBase = 0x20000000u;

// The first slots of the index's blocks and the last slots before them.
const int kBoundarySlots[] = {0, 1, 63, 64, 65, 127, 128, 255, 256, 299};

TEST(InstanceLookup, EveryIdGivesItsInstanceAcrossGrowthReuseAndRestart) {
  constexpr int kInstances = 300;  // beyond the fixed part and two grown blocks of the index
  std::vector<unsigned> ids;
  std::set<iQuvoManager*> seen;
  for (int i = 0; i < kInstances; ++i) {
    ids.push_back(QVStartMocap(-2));
    ASSERT_EQ(ids.back(), kBase | static_cast<unsigned>(i));
    iQuvoManager* instance = QVGetQuvoDevice(ids.back());
    ASSERT_NE(instance, nullptr) << i;
    EXPECT_TRUE(seen.insert(instance).second) << "slot " << i << " gives another slot's instance";
    EXPECT_EQ(QVGetQuvoDeviceID(instance), ids.back());
  }
  for (unsigned slot : {300u, 511u, 512u, 4096u, 0xFFFFFFu}) {
    EXPECT_EQ(QVGetQuvoDevice(kBase | slot), nullptr) << "unused slot " << slot;
  }

  // Finished ids give null at once; every other id keeps its instance.
  std::vector<iQuvoManager*> before;
  for (unsigned id : ids) before.push_back(QVGetQuvoDevice(id));
  for (int slot : kBoundarySlots) QVFinishMocap(ids[slot]);
  std::set<int> finished(std::begin(kBoundarySlots), std::end(kBoundarySlots));
  for (int i = 0; i < kInstances; ++i) {
    EXPECT_EQ(QVGetQuvoDevice(ids[i]), finished.count(i) != 0 ? nullptr : before[i]) << i;
  }

  // New instances take the freed slots, lowest first, and their ids give them.
  for (int slot : kBoundarySlots) {
    const unsigned id = QVStartMocap(-2);
    ASSERT_EQ(id, kBase | static_cast<unsigned>(slot));
    iQuvoManager* instance = QVGetQuvoDevice(id);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(QVGetQuvoDeviceID(instance), id);
  }

  // The last finish stops the library: no old id names anything, and after a restart only
  // the new instance's does.
  for (unsigned id : ids) QVFinishMocap(id);
  ASSERT_EQ(qvBeInit, 0);
  for (unsigned id : ids) EXPECT_EQ(QVGetQuvoDevice(id), nullptr) << std::hex << id;
  const unsigned again = QVStartMocap(1);
  ASSERT_EQ(again, kBase);
  EXPECT_NE(QVGetQuvoDevice(again), nullptr);
  for (int slot : kBoundarySlots) {
    if (slot != 0) {
      EXPECT_EQ(QVGetQuvoDevice(kBase | static_cast<unsigned>(slot)), nullptr) << slot;
    }
  }
  QVFinishMocap(again);
  EXPECT_EQ(qvBeInit, 0);
}

TEST(InstanceLookup, TakesNoRegistryLock) {
  const unsigned id = QVStartMocap(1);
  iQuvoManager* instance = QVGetQuvoDevice(id);
  ASSERT_NE(instance, nullptr);
  // A receive thread scanning the registry holds its lock; the host's lookups go on.
  ASSERT_EQ(QVEnterCriticalSection(&qvQuvoDeviceTableCS, 99), 1);
  auto lookups = std::async(std::launch::async, [id, instance] {
    return QVGetQuvoDevice(id) == instance && QVGetQuvoDevice(id + 1) == nullptr;
  });
  const bool finished = lookups.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  QVLeaveCriticalSection(&qvQuvoDeviceTableCS);
  ASSERT_TRUE(finished) << "the lookup waited for the registry lock";
  EXPECT_TRUE(lookups.get());
  QVFinishMocap(id);
}

// One thread drives its instance through the C API while another creates and finishes
// instances all the time (growing the index and reusing slots): every call on the first
// instance sees it, unknown ids stay unknown, and lookups of the churning ids give null or
// an instance (read only, as the host-thread rule allows no more), with no data race.
TEST(InstanceLookup, OneThreadLooksUpWhileAnotherCreatesAndFinishes) {
  const int host = QvCStartMocap(1);
  ASSERT_EQ(host, static_cast<int>(kBase));
  QvCBeginSkeleton(host, 3);
  iQuvoManager* hostInstance = QVGetQuvoDevice(static_cast<unsigned>(host));
  ASSERT_NE(hostInstance, nullptr);

  constexpr int kRounds = 20;
  constexpr int kChurn = 100;  // slots 1-100: the fixed part and the first grown block
  std::atomic<bool> done{false};
  std::atomic<int> churnFaults{0};
  std::thread churn([&] {
    std::vector<unsigned> ids;
    for (int round = 0; round < kRounds; ++round) {
      for (int i = 0; i < kChurn; ++i) {
        const unsigned id = QVStartMocap(-2);
        iQuvoManager* instance = QVGetQuvoDevice(id);
        if (id == 0 || instance == nullptr || QVGetQuvoDeviceID(instance) != id) churnFaults.fetch_add(1);
        ids.push_back(id);
      }
      // Finished in an order that leaves holes, so that later rounds reuse slots.
      for (size_t i = round % 2; i < ids.size(); i += 2) QVFinishMocap(ids[i]);
      for (size_t i = 1 - round % 2; i < ids.size(); i += 2) QVFinishMocap(ids[i]);
      ids.clear();
    }
    done.store(true);
  });

  int hostFaults = 0;
  long lookups = 0;
  while (!done.load()) {
    if (QvCGetBoneJointCount(host) != 3 || QVGetQuvoDevice(static_cast<unsigned>(host)) != hostInstance) {
      ++hostFaults;
    }
    if (QvCGetBoneJointCount(static_cast<int>(kBase | 4096u)) != -1 || QVGetQuvoDevice(kBase | 0xFFFFFFu) != nullptr) {
      ++hostFaults;
    }
    for (unsigned slot = 1; slot <= kChurn; ++slot) (void)QVGetQuvoDevice(kBase | slot);
    ++lookups;
  }
  churn.join();
  EXPECT_EQ(churnFaults.load(), 0);
  EXPECT_EQ(hostFaults, 0) << "over " << lookups << " rounds of lookups";
  for (unsigned slot = 1; slot <= kChurn; ++slot) EXPECT_EQ(QVGetQuvoDevice(kBase | slot), nullptr) << slot;
  EXPECT_EQ(QvCGetBoneJointCount(host), 3);
  QvCFinishMocap(host);
  EXPECT_EQ(qvBeInit, 0);
}

}  // namespace
