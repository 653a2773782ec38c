// Heap sorts with companion arrays and the floor-contact sigmoid.
#include "math/QvSort.h"

#include <gtest/gtest.h>
#include <math.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(HeapSortDescending, WorkedExample) {
  float keys[3] = {0.2f, 0.9f, 0.5f};
  int companion[3] = {0, 1, 2};
  float companion2[3] = {20, 90, 50};
  QVHeapSortDescending(3, keys, companion, companion2);
  EXPECT_EQ(0.9f, keys[0]);
  EXPECT_EQ(0.5f, keys[1]);
  EXPECT_EQ(0.2f, keys[2]);
  // The int companion started as 0, 1, 2, so afterwards it names the old index of each key: 0.9
  // came from index 1.
  EXPECT_EQ(1, companion[0]);
  EXPECT_EQ(2, companion[1]);
  EXPECT_EQ(0, companion[2]);
  EXPECT_EQ(90.0f, companion2[0]);
  EXPECT_EQ(50.0f, companion2[1]);
  EXPECT_EQ(20.0f, companion2[2]);
}

// Equal keys may end up in any order among themselves, so the checks ask only that each companion
// still belongs to its key. Keys are multiples of 0.25, exact in float, and can be compared
// without tolerance.
TEST(HeapSortDescending, RandomArraysCarryTheirCompanions) {
  std::mt19937 rng(7);
  for (int n : {2, 3, 4, 5, 7, 8, 16, 51, 100, 1000}) {
    std::vector<float> keys(n), original(n), companion2(n);
    std::vector<int> companion(n);
    std::uniform_int_distribution<int> pick(0, n / 2);  // plenty of equal keys
    for (int i = 0; i < n; ++i) {
      keys[i] = original[i] = static_cast<float>(pick(rng)) * 0.25f;
      companion[i] = i;
      companion2[i] = -keys[i];
    }
    QVHeapSortDescending(n, keys.data(), companion.data(), companion2.data());
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend())) << "n = " << n;
    // Sorted, the companions must read 0 to n - 1 again. Looking up original keys alone would miss
    // an index that was duplicated in place of another with an equal key.
    std::vector<int> seen(companion);
    std::sort(seen.begin(), seen.end());
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(i, seen[i]) << "companion is a permutation, n = " << n;
      EXPECT_EQ(original[companion[i]], keys[i]) << "n = " << n << " i = " << i;
      EXPECT_EQ(-keys[i], companion2[i]) << "n = " << n << " i = " << i;
    }
  }
}

TEST(HeapSortDescending, NothingToDo) {
  float keys[3] = {0.1f, 0.3f, 0.2f};
  int companion[3] = {0, 1, 2};
  float companion2[3] = {0, 1, 2};
  // Counts below 2, negative ones included, must return without touching the arrays.
  QVHeapSortDescending(1, keys, companion, companion2);
  QVHeapSortDescending(0, keys, companion, companion2);
  QVHeapSortDescending(-3, keys, companion, companion2);
  // A missing float companion cancels the whole sort, keys included; otherwise 0.3 would have
  // moved to the front. A missing int companion, by contrast, is just left out of the swaps.
  QVHeapSortDescending(3, keys, companion, nullptr);  // no float companion: untouched
  EXPECT_EQ(0.1f, keys[0]);
  EXPECT_EQ(0.3f, keys[1]);
  EXPECT_EQ(0.2f, keys[2]);
  EXPECT_EQ(1, companion[1]);
}

TEST(HeapSortDescending, NullIntCompanionIsSkipped) {
  float keys[4] = {1, 4, 2, 3};
  float companion2[4] = {10, 40, 20, 30};
  QVHeapSortDescending(4, keys, nullptr, companion2);
  const float expected[4] = {4, 3, 2, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i], keys[i]);
    EXPECT_EQ(10 * expected[i], companion2[i]);
  }
}

TEST(HeapSortAscendingI, WithAndWithoutCompanion) {
  std::mt19937 rng(11);
  for (int n : {2, 3, 6, 9, 33, 500}) {
    std::vector<int> keys(n), original(n), companion(n);
    std::uniform_int_distribution<int> pick(-n, n);
    for (int i = 0; i < n; ++i) {
      keys[i] = original[i] = pick(rng);
      companion[i] = i;
    }
    // Copied before the first sort, so both calls start from the same unsorted keys and a null
    // companion must not change the key order.
    std::vector<int> alone(keys);
    QVHeapSortAscendingI(n, keys.data(), companion.data());
    QVHeapSortAscendingI(n, alone.data(), nullptr);
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << "n = " << n;
    EXPECT_EQ(keys, alone) << "n = " << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(original[companion[i]], keys[i]);
  }
}

TEST(HeapSortAscendingI, TinyInputs) {
  int keys[2] = {5, 1};
  int companion[2] = {0, 1};
  QVHeapSortAscendingI(1, keys, companion);
  EXPECT_EQ(5, keys[0]);
  // The call with a count of 1 left both arrays alone, so this one still starts from 5, 1 and has
  // to swap the keys together with their companions.
  QVHeapSortAscendingI(2, keys, companion);
  EXPECT_EQ(1, keys[0]);
  EXPECT_EQ(5, keys[1]);
  EXPECT_EQ(1, companion[0]);
  EXPECT_EQ(0, companion[1]);
}

TEST(Sigmoid, ShapeAndParameters) {
  struct Case {
    float a, b, c, d, expected;
  } cases[] = {
      {4.5f, 4.5f, 1.0f, 1.0f, 0.5f},                       // at the offset
      {100.0f, 4.5f, 1.0f, 1.0f, 1.0f},                     // far above
      {-100.0f, 4.5f, 1.0f, 1.0f, 0.0f},                    // far below
      {5.0f, 4.5f, 1.0f, 1.0f, 0.73105858f},  // c * (a - b) = 0.5
      {5.0f, 4.5f, 2.0f, 1.0f, 0.88079708f},  // scale multiplies
      {5.0f, 4.5f, 1.0f, -1.0f, 0.26894142f}, // negative amplitude flips
      {100.0f, 0.0f, 1.0f, 0.5f, 0.75f},                    // amplitude bounds the range
  };
  // The expected values follow (d * tanh(c * (a - b)) + 1) / 2. For a = 5, b = 4.5 and c = 2 the
  // tanh of 1 is 0.76159, which gives 0.88080. With d = 0.5 the far side stops at (0.5 + 1) / 2 =
  // 0.75.
  for (const Case& c : cases) {
    EXPECT_NEAR(c.expected, QVSigmoid(c.a, c.b, c.c, c.d), 1e-6)
        << c.a << " " << c.b << " " << c.c << " " << c.d;
  }
}

// The far sides skip tanhf: the sigmoid must still be exactly the formula's value there and
// around the point where it stops calling, for every float in a band around it, both signs.
TEST(Sigmoid, FarSidesEqualTheFormulaBitForBit) {
  auto formula = [](float a, float b, float c, float d) { return (d * tanhf(c * (a - b)) + 1.0f) * 0.5f; };
  // Floats between 8 and 16 lie 2^-20 apart, so this visits about 3.7 million values, each with
  // both signs. Near 9 the float tanh rounds to 1, which puts that point inside the band.
  for (float x = 8.5f; x < 12.0f; x = nextafterf(x, 100.0f)) {
    for (const float v : {x, -x}) {
      // ASSERT stops at the first mismatch; EXPECT could print millions of them.
      ASSERT_EQ(formula(v, 0.0f, 1.0f, 1.0f), QVSigmoid(v, 0.0f, 1.0f, 1.0f)) << v;
    }
  }
  // With d = 0.9 the limits are 0.95 and 0.05, so a shortcut that returned plain 1 or 0 and
  // ignored the amplitude would fail.
  const float far[] = {25.0f, 1e6f, INFINITY};
  for (const float v : far) {
    EXPECT_EQ(formula(v, 0.5f, 2.0f, 0.9f), QVSigmoid(v, 0.5f, 2.0f, 0.9f)) << v;
    EXPECT_EQ(formula(-v, 0.5f, 2.0f, 0.9f), QVSigmoid(-v, 0.5f, 2.0f, 0.9f)) << v;
  }
  // NaN must pass through instead of being taken for a far side. It is unequal even to itself, so
  // EXPECT_EQ against the formula could not check this.
  EXPECT_TRUE(isnan(QVSigmoid(NAN, 0.0f, 1.0f, 1.0f)));
}

}  // namespace
