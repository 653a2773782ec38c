// Library start and stop, and the instance registry with its id scheme and growth rules.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "engine/QvBoneNameHash.h"
#include "engine/QvInstanceLookup.h"
#include "engine/iQuvoManager.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvMemory.h"
#include "runtime/QvRegistry.h"

namespace {

// Registry and library state are process-wide globals, so an instance left over from one test
// would shift the ids and counts of the next. Start therefore records each id, and TearDown
// finishes what is still recorded, then checks that the library has stopped.
class Lifecycle : public ::testing::Test {
 protected:
  void TearDown() override {
    for (unsigned id : ids_) QVFinishMocap(id);
    ASSERT_EQ(qvBeInit, 0) << "a test left the library started";
  }
  unsigned Start(int channel) {
    unsigned id = QVStartMocap(channel);
    ids_.push_back(id);
    return id;
  }
  // Zeroes the recorded id so that TearDown does not finish the same instance twice. TearDown then
  // passes 0 to QVFinishMocap, which matches no instance.
  void Finish(unsigned id) {
    QVFinishMocap(id);
    for (auto& kept : ids_) {
      if (kept == id) kept = 0;
    }
  }
  std::vector<unsigned> ids_;
};

TEST_F(Lifecycle, FirstStartStartsEverySubsystem) {
  ASSERT_EQ(qvBeInit, 0);
  unsigned id = Start(1);
  // An id is 0x20000000 with the slot number in the low bits, so slot 0 gives exactly this value.
  EXPECT_EQ(id, 0x20000000u);
  EXPECT_EQ(qvBeInit, 1);
  EXPECT_EQ(qvUseCustomMemFunction, 1);
  EXPECT_NE(qvNameHash, nullptr);
  EXPECT_EQ(qvMaxDevice, 8);
  EXPECT_EQ(qvNumDevice, 1);
  EXPECT_NE(QVGetQuvoDevice(id), nullptr);
}

TEST_F(Lifecycle, LastFinishStopsEverythingAndARestartBeginsAgain) {
  unsigned a = Start(1);
  unsigned b = Start(2);
  EXPECT_EQ(b, 0x20000001u);
  Finish(a);
  EXPECT_EQ(qvBeInit, 1);                 // b keeps the library started
  EXPECT_EQ(QVGetQuvoDevice(a), nullptr);  // freed slot
  unsigned again = Start(3);
  EXPECT_EQ(again, 0x20000000u);  // the freed slot is reused lowest first
  Finish(again);
  Finish(b);

  EXPECT_EQ(qvBeInit, 0);
  EXPECT_EQ(qvQuvoD, nullptr);
  EXPECT_EQ(qvNumDevice, 0);
  EXPECT_EQ(qvMaxDevice, 0);
  EXPECT_EQ(qvNameHash, nullptr);
  EXPECT_EQ(qvUseCustomMemFunction, 0);

  EXPECT_EQ(Start(1), 0x20000000u);
  EXPECT_EQ(qvUseCustomMemFunction, 1);
}

TEST_F(Lifecycle, TableGrowsBy16WhenTheLastSpareSlotIsTaken) {
  // The seventh start finds 6 slots used, and 6 + 1 is still below 8, so the capacity stays as it
  // is.
  for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(Start(1), 0x20000000u | i);
  EXPECT_EQ(qvMaxDevice, 8);
  EXPECT_EQ(Start(1), 0x20000007u);  // 7 used + 1 >= 8
  // 8 + 16 = 24; the ids handed out before the growth must still resolve afterwards.
  EXPECT_EQ(qvMaxDevice, 24);
  for (unsigned i = 0; i < 8; ++i) EXPECT_NE(QVGetQuvoDevice(0x20000000u | i), nullptr) << i;
}

TEST_F(Lifecycle, LookupRejectsIdsOutsideTheRangeWithoutTheLock) {
  Start(1);
  // Holding the (non-recursive) registry lock here: a lookup that took it would block.
  ASSERT_EQ(QVEnterCriticalSection(&qvQuvoDeviceTableCS, 99), 1);
  // The lookups need a thread of their own: on this one, a blocked lookup would hang the test
  // instead of failing it. With std::launch::async the task cannot be deferred, which wait_for
  // would never report as ready.
  auto lookups = std::async(std::launch::async, [] {
    return QVGetQuvoDevice(0x1FFFFFFF) == nullptr && QVGetQuvoDevice(0x21000000) == nullptr &&
           QVGetQuvoDevice(0) == nullptr;
  });
  bool finished = lookups.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  // Release the lock before the assertion can return, because the future's destructor waits for
  // the task and a blocked lookup would never end.
  QVLeaveCriticalSection(&qvQuvoDeviceTableCS);
  ASSERT_TRUE(finished);
  EXPECT_TRUE(lookups.get());
}

TEST_F(Lifecycle, LookupOfSlotsBeyondTheUsedOnesIsNull) {
  Start(1);
  EXPECT_EQ(QVGetQuvoDevice(0x20000001), nullptr);  // below capacity, above the used slots
  // Slot 0xFFFFFF, far beyond the capacity of 8.
  EXPECT_EQ(QVGetQuvoDevice(0x20FFFFFF), nullptr);
}

TEST_F(Lifecycle, IdOfAnInstanceAndLookupByChannel) {
  unsigned file = Start(-1);
  unsigned hub = Start(0);
  unsigned first = Start(5);
  unsigned second = Start(5);
  unsigned none = Start(-7);  // below -1: the channel stays unassigned

  iQuvoManager* hubInstance = QVGetQuvoDevice(hub);
  EXPECT_EQ(QVGetQuvoDeviceID(hubInstance), hub);
  EXPECT_EQ(QVGetQuvoDeviceByChannel(-1), QVGetQuvoDevice(file));
  EXPECT_EQ(QVGetQuvoDeviceByChannel(0), hubInstance);
  EXPECT_EQ(QVGetQuvoDeviceByChannel(5), QVGetQuvoDevice(first));  // the lowest slot wins
  EXPECT_EQ(QVGetQuvoDeviceByChannel(-2), QVGetQuvoDevice(none));
  EXPECT_EQ(QVGetQuvoDeviceByChannel(9), nullptr);

  // The slots are file 0, hub 1, first 2, second 3 and none 4; with slot 2 empty, the search for
  // channel 5 ends at slot 3.
  Finish(first);  // a freed slot is skipped
  EXPECT_EQ(QVGetQuvoDeviceByChannel(5), QVGetQuvoDevice(second));
  EXPECT_EQ(QVGetQuvoDeviceID(nullptr), 0u);
}

TEST_F(Lifecycle, FinishingAnUnknownIdDestroysNothing) {
  unsigned id = Start(1);
  QVFinishMocap(0);
  // Slot 5 lies within the capacity of 8 but holds no instance.
  QVFinishMocap(0x20000005);
  EXPECT_EQ(qvBeInit, 1);
  EXPECT_NE(QVGetQuvoDevice(id), nullptr);
}

// With the registry lock unusable every registry function that takes it refuses: nothing is
// registered (the new instance is not kept), searched, removed or destroyed, and the library
// is not stopped under a live instance. The lookup by id takes no lock and still answers.
TEST_F(Lifecycle, AnUnusableRegistryLockRefusesInsteadOfRunningUnlocked) {
  const unsigned id = Start(1);
  iQuvoManager* instance = QVGetQuvoDevice(id);
  ASSERT_NE(instance, nullptr);
  const int16_t identifier = qvQuvoDeviceTableCS.sectionId;
  qvQuvoDeviceTableCS.sectionId = 0;
  EXPECT_EQ(QVStartMocap(2), 0u);
  EXPECT_EQ(QVGetQuvoDevice(id), instance);
  EXPECT_EQ(QVGetQuvoDeviceID(instance), 0u);
  EXPECT_EQ(QVGetQuvoDeviceByChannel(1), nullptr);
  EXPECT_EQ(QVUnregisterQuvoDevice(instance), 0);
  QVFinishMocap(id);
  qvQuvoDeviceTableCS.sectionId = identifier;
  EXPECT_EQ(qvBeInit, 1);
  EXPECT_EQ(qvNumDevice, 1) << "an instance was registered without the lock";
  EXPECT_EQ(QVGetQuvoDevice(id), instance) << "the instance was removed without the lock";
  EXPECT_EQ(QVGetQuvoDeviceID(instance), id);
}

TEST(Registry, UnregisteringAnUnknownInstanceChangesNothing) {
  iQuvoManager stranger;
  EXPECT_EQ(QVUnregisterQuvoDevice(&stranger), 0);
  EXPECT_EQ(qvQuvoD, nullptr);
  EXPECT_EQ(QVGetQuvoDeviceByChannel(-2), nullptr);
}

}  // namespace
