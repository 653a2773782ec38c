// The controllers the pose solve visits: the entries of the order that name an attached
// controller, in the order's sequence, taken again whenever the order, the number of
// controllers or the attached set changes.
#include "engine/QvDriveOrder.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdint.h>

#include <vector>

namespace {

constexpr int kLength = kQVTransformDependencyLength;

std::vector<int> Visited(QvDriveOrder& order, const std::vector<int>& table, int numControllers,
                         uint64_t attached) {
  int full[kLength] = {};
  for (size_t k = 0; k < table.size() && k < static_cast<size_t>(kLength); ++k) full[k] = table[k];
  int count = -1;
  const unsigned char* list = order.Controllers(full, numControllers, attached, &count);
  return std::vector<int>(list, list + count);
}

uint64_t Bits(std::initializer_list<int> controllers) {
  uint64_t bits = 0;
  for (int c : controllers) bits |= uint64_t{1} << c;
  return bits;
}

TEST(DriveOrder, VisitsTheListedAttachedControllersInTheOrdersSequence) {
  const uint64_t all = ~uint64_t{0};
  struct Case {
    const char* what;
    std::vector<int> table;
    int numControllers;
    uint64_t attached;
    std::vector<int> expected;  // controller indices
  };
  const Case cases[] = {
      {"the order's sequence, not the ids'", {6, 1, 3, 2}, 51, all, {5, 0, 2, 1}},
      {"blanks and ids that are no sensor", {0, 4, -1, 52, INT_MIN, INT_MAX, 2}, 51, all, {3, 1}},
      {"unattached controllers", {6, 1, 3, 2}, 51, Bits({0, 1}), {0, 1}},
      {"an id past the controllers", {6, 1, 10}, 8, all, {5, 0}},
      {"entries past the controllers' number", {1, 2, 3, 4}, 2, all, {0, 1}},
      {"a repeated entry", {2, 2, 1}, 51, all, {1, 1, 0}},
      {"no controllers", {1, 2}, 0, all, {}},
      {"only blanks", std::vector<int>(kLength, 0), 51, all, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QvDriveOrder order;
    EXPECT_EQ(Visited(order, c.table, c.numControllers, c.attached), c.expected);
  }
  // The order's last entry is read too.
  std::vector<int> last(kLength, 0);
  last[kLength - 1] = 51;
  QvDriveOrder order;
  EXPECT_EQ(Visited(order, last, 51, all), std::vector<int>{50});
}

// One instance's list through a sequence of frames: each change of an input shows at once,
// and going back to earlier inputs gives the earlier list again.
TEST(DriveOrder, FollowsEveryChangeOfTheOrderTheCountAndTheAttachedSet) {
  struct Frame {
    const char* what;
    std::vector<int> table;
    int numControllers;
    uint64_t attached;
    std::vector<int> expected;
  };
  const Frame frames[] = {
      {"first", {6, 1, 3}, 51, Bits({0, 2, 5}), {5, 0, 2}},
      {"the same again", {6, 1, 3}, 51, Bits({0, 2, 5}), {5, 0, 2}},
      {"an entry rewritten", {6, 0, 3}, 51, Bits({0, 2, 5}), {5, 2}},
      {"the entry back", {6, 1, 3}, 51, Bits({0, 2, 5}), {5, 0, 2}},
      {"two entries swapped", {1, 6, 3}, 51, Bits({0, 2, 5}), {0, 5, 2}},
      {"a controller attached", {1, 6, 3, 4}, 51, Bits({0, 2, 3, 5}), {0, 5, 2, 3}},
      {"fewer controllers", {1, 6, 3, 4}, 3, Bits({0, 2, 3, 5}), {0, 2}},
      {"none attached", {1, 6, 3, 4}, 51, 0, {}},
  };
  QvDriveOrder order;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(Visited(order, f.table, f.numControllers, f.attached), f.expected);
  }
}

}  // namespace
