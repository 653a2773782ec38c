// The log line format, its cuts, the sink binding, the platform log and the debug file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/QvLog.h"
#include "runtime/QvPath.h"
#include "support/TempDir.h"

namespace {

// The sink is a plain function pointer that receives only the line, so its destination has to be a
// global. CollectLine dereferences it unchecked: set it before binding the callback.
std::vector<std::string>* gLines = nullptr;
void CollectLine(const char* line) { gLines->push_back(line); }

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines = &lines_;
    QvBindDebugLogCallback(CollectLine);
  }
  void TearDown() override {
    // Unbind first, then clear the pointer; in the other order a line logged in between would go
    // through null.
    QvBindDebugLogCallback(nullptr);
    gLines = nullptr;
  }
  std::vector<std::string> lines_;
};

// asctime_r writes 24 characters, a newline and the terminator, 26 bytes in all, so 32 is enough.
std::string AsctimeOf(time_t t) {
  struct tm utc;
  char text[32];
  gmtime_r(&t, &utc);
  asctime_r(&utc, text);
  return text;
}

TEST_F(LogTest, LineIsPrefixMessageAndUtcTime) {
  // A zone far from UTC shows a local-time stamp at once.
  const char* oldTz = getenv("TZ");
  // Copied because the setenv below may invalidate the pointer getenv returned.
  std::string saved = oldTz ? oldTz : "";
  // POSIX zone strings count west of UTC as positive, so this one is 5 hours 45 minutes ahead of
  // UTC.
  setenv("TZ", "NPT-5:45", 1);
  tzset();
  // The clock may tick over during the call, so the stamp may match the second read before it or
  // the one read after.
  time_t before = time(nullptr);
  QVWriteLog("value %d", 42);
  time_t after = time(nullptr);
  // Restored before the first ASSERT, which returns early on failure and would leave the changed
  // zone to later tests.
  if (oldTz) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();

  ASSERT_EQ(lines_.size(), 1u);
  const std::string& line = lines_[0];
  const std::string head = "QUVO-DebugLog value 42 - ";
  ASSERT_EQ(line.compare(0, head.size(), head), 0) << line;
  std::string stamp = line.substr(head.size());
  EXPECT_TRUE(stamp == AsctimeOf(before) || stamp == AsctimeOf(after)) << stamp;
  EXPECT_EQ(stamp.size(), 25u);  // 24 characters and the newline
  EXPECT_EQ(line.back(), '\n');
}

TEST_F(LogTest, MessageIsCutTo127Characters) {
  std::string message(200, 'm');
  QVWriteLog("%s", message.c_str());
  ASSERT_EQ(lines_.size(), 1u);
  // The prefix of 14, the cut message of 127 and the separator of 3 give 144 characters; the stamp
  // is not cut with the message and brings the line to 169.
  const std::string expected = "QUVO-DebugLog " + std::string(127, 'm') + " - ";
  EXPECT_EQ(lines_[0].compare(0, expected.size(), expected), 0);
  EXPECT_EQ(lines_[0].size(), expected.size() + 25);
}

TEST_F(LogTest, LogMacroPrefixesFileFunctionAndLine) {
  // Must stay directly above the QV_LOG call, whose line number it predicts.
  int line = __LINE__ + 1;
  QV_LOG("text %s", "here");
  ASSERT_EQ(lines_.size(), 1u);
  std::ostringstream expected;
  expected << "QUVO-DebugLog [log_tests.cc][TestBody][" << line << "]: text here - ";
  EXPECT_EQ(lines_[0].compare(0, expected.str().size(), expected.str()), 0) << lines_[0];
}

// The log lock is usable before the library starts and after it stops: a line is written
// under it, and one that cannot take it is not written at all.
TEST_F(LogTest, LinesAreWrittenUnderTheLockOrNotAtAll) {
  EXPECT_EQ(qvLogCriticalSection.sectionId, 1);
  QVWriteLog("without the library");
  ASSERT_EQ(lines_.size(), 1u);
  const int16_t identifier = qvLogCriticalSection.sectionId;
  qvLogCriticalSection.sectionId = 0;  // unusable
  QVWriteLog("unlocked");
  qvLogCriticalSection.sectionId = identifier;
  EXPECT_EQ(lines_.size(), 1u) << "a line was written without the lock";
}

TEST(LogPlatform, UnboundSinkWritesOneTaggedLineToStderr) {
  QvBindDebugLogCallback(nullptr);
  testing::internal::CaptureStderr();
  QVWriteLog("to the platform");
  std::string err = testing::internal::GetCapturedStderr();
  // With a start position of 0, rfind can match only at the beginning, which makes this a prefix
  // test.
  EXPECT_EQ(err.rfind("QUVO: QUVO-DebugLog to the platform - ", 0), 0u) << err;
  // The stamp already ends in a newline, so an extra one from the platform log would make this 2.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);

  // A bound sink takes every line; binding null restores the platform log.
  std::vector<std::string> lines;
  // Points at a local vector, so the sink has to be unbound before this test returns.
  gLines = &lines;
  QvBindDebugLogCallback(CollectLine);
  testing::internal::CaptureStderr();
  QVWriteLog("to the sink");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  QvBindDebugLogCallback(nullptr);
  testing::internal::CaptureStderr();
  QVWriteLog("back");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("back"), std::string::npos);
  // Still one line: "back" did not reach the unbound sink.
  EXPECT_EQ(lines.size(), 1u);
  gLines = nullptr;
}

// CollectLine appends to the vector with no lock of its own and relies on the log lock to
// serialize the calls.
TEST_F(LogTest, ThreadsLoggingAtOnceProduceWholeLines) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) QVWriteLog("thread %d line %d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  ASSERT_EQ(lines_.size(), 800u);
  // The dot does not match a newline, so two lines run together or a torn stamp fails the full
  // match.
  std::regex shape("QUVO-DebugLog thread [0-3] line [0-9]+ - .{24}\n");
  for (const auto& l : lines_) ASSERT_TRUE(std::regex_match(l, shape)) << l;
}

TEST(DebugFile, WritesCutLinesIntoTheAppDataDirectory) {
  quvo::test::TempDir dir;
  QvSetAppDataPath(dir.path().c_str());
  QVDebugOpenFile("trace");
  QVDebugWriteFile("a=%d\n", 1);
  QVDebugWriteFile("%s", std::string(300, 'x').c_str());
  QVDebugCloseFile();
  QVDebugWriteFile("ignored once closed");
  QvSetAppDataPath(nullptr);

  std::ifstream in(dir.path() + "/QUVO/trace.txt");
  std::stringstream content;
  content << in.rdbuf();
  // The 300 characters are cut to 255 and get no newline; text written after the close would show
  // up here as well.
  EXPECT_EQ(content.str(), "a=1\n" + std::string(255, 'x'));
}

TEST(DebugFile, UnopenableFileLeavesNothingOpen) {
  quvo::test::TempDir dir;
  std::string missingParent = dir.path() + "/missing";
  QvSetAppDataPath(missingParent.c_str());  // its parent does not exist: nothing is created
  QVDebugOpenFile("trace");
  QVDebugWriteFile("dropped");
  QVDebugCloseFile();
  QvSetAppDataPath(nullptr);
  EXPECT_FALSE(std::filesystem::exists(missingParent));
}

}  // namespace
