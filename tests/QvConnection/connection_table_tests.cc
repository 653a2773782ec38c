// The connection table: which device connection the library's threads find for a channel.
#include <gtest/gtest.h>

#include "QvConnection/QvConnectionTable.h"
#include "support/QvScriptedConnection.h"

namespace quvo::test {
namespace {

// Hands the connection it was given out through context, which must point at an iQDataConnection
// pointer. Its return value comes back as the result of QVWithConnection, so Find can check the
// two against one another.
int Found(iQDataConnection* connection, void* context) {
  *static_cast<iQDataConnection**>(context) = connection;
  return connection != nullptr ? 1 : 0;
}

iQDataConnection* Find(int channel) {
  iQDataConnection* found = nullptr;
  const int result = QVWithConnection(channel, &Found, &found);
  EXPECT_EQ(result, found != nullptr ? 1 : 0);
  return found;
}

class ConnectionTable : public ::testing::Test {
 protected:
  // The table is reached through free functions and not through the fixture, so it is set up and
  // released around every test to keep entries from leaking into the next.
  void SetUp() override { QVInitializeConnectionTable(); }
  void TearDown() override { QVReleaseConnectionTable(); }
  QvScriptedConnection a, b, c;
};

TEST_F(ConnectionTable, FindsTheFirstConnectionEnteredForAChannelUntilItLeaves) {
  EXPECT_EQ(Find(0), nullptr);
  QVEnterConnection(3, &a);
  QVEnterConnection(3, &b);
  QVEnterConnection(0, &c);
  EXPECT_EQ(Find(3), &a);
  EXPECT_EQ(Find(0), &c);
  EXPECT_EQ(Find(4), nullptr);
  QVLeaveConnection(&a);
  EXPECT_EQ(Find(3), &b);
  QVLeaveConnection(&a);  // not in the table: nothing
  EXPECT_EQ(Find(3), &b);
}

TEST_F(ConnectionTable, AConnectionEnteredAgainMovesToItsNewChannel) {
  QVEnterConnection(1, &a);
  QVEnterConnection(1, &b);
  // Entering a under channel 2 also takes it off channel 1, where b, entered second, is now the
  // first one found.
  QVEnterConnection(2, &a);
  EXPECT_EQ(Find(1), &b);
  EXPECT_EQ(Find(2), &a);
  QVEnterConnection(1, &a);  // behind b now
  EXPECT_EQ(Find(1), &b);
  QVEnterConnection(5, nullptr);
  EXPECT_EQ(Find(5), nullptr);
}

}  // namespace
}  // namespace quvo::test
