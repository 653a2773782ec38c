// The capture instance object: defaults, channel rules and the small accessors.
#include <gtest/gtest.h>

#include "engine/iQuvoManager.h"

namespace {

TEST(Instance, NewInstanceDefaults) {
  iQuvoManager m;
  EXPECT_EQ(m.ChannelID(), -2);
  EXPECT_EQ(m.GetMocapStep(), -1);
  EXPECT_EQ(m.GetDataConnection(), nullptr);
  EXPECT_FLOAT_EQ(m.GetSpineMotionWeight(), 1.0f);
  EXPECT_FLOAT_EQ(m.GetMotionRecordFPS(), 60.0f);
  EXPECT_EQ(m.GetNumBoneJoints(), 0);
}

TEST(Instance, ChannelRules) {
  struct Case {
    int assigned;
    int expected;
  } cases[] = {{-5, -2}, {-2, -2}, {-1, -1}, {0, 0}, {7, 7}};
  for (const auto& c : cases) {
    iQuvoManager m;
    m.AssignChannelID(c.assigned);
    EXPECT_EQ(m.ChannelID(), c.expected) << c.assigned;
  }
  iQuvoManager m;
  m.AssignChannelID(3);
  m.AssignChannelID(-4);
  EXPECT_EQ(m.ChannelID(), 3);         // a smaller value leaves the previous channel
  EXPECT_EQ(m.ChannelID(-9), -9);      // the unconditional store
  EXPECT_EQ(m.ChannelID(), -9);
}

TEST(Instance, Accessors) {
  iQuvoManager m;
  m.SetSpineMotionWeight(0.25f);
  EXPECT_FLOAT_EQ(m.GetSpineMotionWeight(), 0.25f);
  EXPECT_EQ(m.TwiddleFloorContact(0), 0);
  EXPECT_EQ(m.TwiddleFloorContact(3), 3);
}

}  // namespace
