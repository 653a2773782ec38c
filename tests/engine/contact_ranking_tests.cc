// The contact ranking against the heap sort it stands for: every sort of a sequence of frames
// must leave keys and companions exactly as QVHeapSortDescending leaves them, whether the
// kept order was reused (the same order of keys again, equal keys included) or not (a change
// of order, a NaN, another length, no tables).
#include "engine/QvContactRanking.h"

#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "math/QvSort.h"
#include "runtime/QvMemory.h"

namespace {

class ContactRanking : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(QvBeginMemorySystem(1.0f), 1); }
  void TearDown() override { QvEndMemorySystem(); }
};

struct Frame {
  std::vector<float> keys;
  std::vector<int> companion;
  std::vector<float> companion2;
};

// Sorts the frame both ways; returns whether the ranking reused its kept order.
bool SortBothWays(QvContactRanking& ranking, const Frame& frame, bool withCompanion) {
  const int n = static_cast<int>(frame.keys.size());
  Frame expected = frame;
  Frame got = frame;
  QVHeapSortDescending(n, expected.keys.data(), withCompanion ? expected.companion.data() : nullptr,
                       expected.companion2.data());
  ranking.Sort(n, got.keys.data(), withCompanion ? got.companion.data() : nullptr, got.companion2.data());
  if (n > 0) {  // an empty vector's data may be null
    const size_t bytes = static_cast<size_t>(n) * 4;
    EXPECT_EQ(0, memcmp(expected.keys.data(), got.keys.data(), bytes));
    EXPECT_EQ(0, memcmp(expected.companion.data(), got.companion.data(), bytes));
    EXPECT_EQ(0, memcmp(expected.companion2.data(), got.companion2.data(), bytes));
  }
  return ranking.LastReused();
}

// A frame of n keys like a character's: most exactly 0 (or -0), a few near 1, some equal.
Frame CharacterFrame(std::mt19937& rng, int n) {
  Frame f;
  std::uniform_int_distribution<int> kind(0, 5);
  for (int i = 0; i < n; ++i) {
    const int k = kind(rng);
    f.keys.push_back(k <= 2 ? (k == 2 ? -0.0f : 0.0f) : (k == 3 ? 1.0f : std::uniform_real_distribution<float>(0.9f, 1.0f)(rng)));
    f.companion.push_back(100 + i);
    f.companion2.push_back(-static_cast<float>(i) - 0.5f);
  }
  return f;
}

// The frame a moment later: the keys strictly between 0 and 1 go through one increasing map
// (equal keys stay equal, none passes another), the companions change.
Frame SameOrder(const Frame& f) {
  Frame g = f;
  for (float& k : g.keys) {
    if (k > 0.0f && k < 1.0f) k = 0.5f * (k + 0.9f) + 0.05f;  // monotone on (0, 1)
  }
  for (int& c : g.companion) c += 1000;
  return g;
}

TEST_F(ContactRanking, EveryFrameSortsAsTheHeapSort) {
  std::mt19937 rng(11);
  const int n = 25;
  QvContactRanking ranking;
  ranking.Reserve(n);
  int reused = 0;
  for (int t = 0; t < 400; ++t) {
    Frame f = CharacterFrame(rng, n);
    if (t % 7 == 3) f.keys[t % n] = NAN;  // no order: sorted, and not kept
    const bool companion = t % 5 != 0;
    EXPECT_FALSE(SortBothWays(ranking, f, companion) && t % 7 == 3) << "frame " << t;
    // The same order again reuses the kept order, unless the first had a NaN.
    const bool again = SortBothWays(ranking, SameOrder(f), companion);
    EXPECT_EQ(again, t % 7 != 3) << "frame " << t;
    reused += again ? 1 : 0;
  }
  EXPECT_GT(reused, 300);
}

TEST_F(ContactRanking, ChangedTiesAndOrderAreSortedAgain) {
  QvContactRanking ranking;
  ranking.Reserve(4);
  const std::vector<std::vector<float>> frames = {
      {0.0f, 0.5f, 0.5f, 0.9f},   // kept
      {0.0f, 0.6f, 0.7f, 0.9f},   // a tie broken
      {0.0f, 0.6f, 0.7f, 0.95f},  // same order: reused
      {0.0f, 0.7f, 0.7f, 0.95f},  // a new tie
      {0.8f, 0.7f, 0.7f, 0.95f},  // a key passes another
  };
  const bool expectReuse[] = {false, false, true, false, false};
  for (size_t t = 0; t < frames.size(); ++t) {
    Frame f{frames[t], {0, 1, 2, 3}, {10.0f, 11.0f, 12.0f, 13.0f}};
    EXPECT_EQ(SortBothWays(ranking, f, true), expectReuse[t]) << "frame " << t;
  }
}

TEST_F(ContactRanking, OtherLengthsAndNoTablesGoToTheHeapSort) {
  std::mt19937 rng(5);
  QvContactRanking unreserved;
  QvContactRanking reserved;
  reserved.Reserve(8);
  for (int n : {0, 1, 2, 7, 9, 30}) {
    const Frame f = CharacterFrame(rng, n);
    EXPECT_FALSE(SortBothWays(unreserved, f, true)) << n;
    EXPECT_FALSE(SortBothWays(unreserved, f, true)) << n;
    EXPECT_FALSE(SortBothWays(reserved, f, true)) << n;
  }
  // A null float companion: nothing moves, as with the heap sort.
  float keys[8] = {0.1f, 0.9f, 0.5f, 0.0f, 0.0f, 0.3f, 0.2f, 0.7f};
  float copy[8];
  memcpy(copy, keys, sizeof(keys));
  int companion[8] = {};
  reserved.Sort(8, keys, companion, nullptr);
  EXPECT_EQ(0, memcmp(keys, copy, sizeof(keys)));
}

}  // namespace
