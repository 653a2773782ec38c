// The stream's calls as a host makes them: the default bone map, what a start refuses and
// with which result, the host's bone names, stopping, and a destination that takes nothing
// (counted, logged once). Runs in a private network namespace.
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <string>
#include <vector>

#include "StreamHost.h"
#include "support/PrivateNetwork.h"

namespace quvo::test {
namespace {

// Lines of a command's output.
std::vector<std::string> CommandLines(const std::string& command) {
  // A command that can't be started gives an empty list, the same as one that prints nothing. Each
  // entry keeps its newline, and a line longer than the buffer comes back in pieces of up to 4095
  // characters.
  std::vector<std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) lines.emplace_back(line);
  pclose(pipe);
  return lines;
}

// Checks the built libraries themselves through the dynamic section and the symbol table, so an
// accidental export or a new link dependency shows up even when every call still works.
TEST(StreamLibrary, ExportsItsCallsAloneAndTheCoreLibraryNeedsNoLiblo) {
  for (const std::string& line : CommandLines(std::string("readelf -d '") + QUVO_SHARED_LIBRARY + "'")) {
    EXPECT_EQ(line.find("liblo"), std::string::npos) << "libquvo.so needs " << line;
  }
  int calls = 0;
  for (const std::string& line : CommandLines(std::string("nm -D --defined-only '") + QUVO_STREAM_LIBRARY + "'")) {
    char type = 0;
    char name[1024] = {};
    // A defined symbol prints as address, type, name. The address is read but not stored, so
    // "0000000000001139 T QvSStopStream" yields 2 conversions. Only global functions (T) count;
    // names with a leading underscore, such as _init and _fini, belong to the toolchain.
    if (sscanf(line.c_str(), "%*s %c %1023s", &type, name) != 2 || type != 'T' || name[0] == '_') continue;
    EXPECT_EQ(strncmp(name, "QvS", 3), 0) << "libquvo_stream.so exports " << name;
    ++calls;
  }
  // The prefix check alone would let a new or missing QvS function pass, so the count is pinned
  // too. Adding a public call means changing both the number and the list.
  EXPECT_EQ(calls, 6) << "QvSStartStream, QvSStopStream, QvSSetBoneName, QvSGetBoneName, QvSDefaultBoneName, "
                         "QvSGetStreamCounts";
}

// The table covers alternative names for one bone (LeftArm and LeftUpperArm), matching regardless
// of case (HIPS, rightforearm), and end joints, empty and null names, which map to nothing.
TEST(StreamBoneMap, CommonJointNamesMapToHumanoidBones) {
  const struct {
    const char* joint;
    const char* bone;  // null: not in the map
  } cases[] = {
      {"Hips", "Hips"},           {"Spine", "Spine"},           {"Chest", "Chest"},
      {"Neck", "Neck"},           {"Head", "Head"},             {"LeftShoulder", "LeftShoulder"},
      {"LeftArm", "LeftUpperArm"}, {"LeftUpperArm", "LeftUpperArm"}, {"LeftForeArm", "LeftLowerArm"},
      {"LeftLowerArm", "LeftLowerArm"}, {"LeftHand", "LeftHand"}, {"LeftUpLeg", "LeftUpperLeg"},
      {"LeftUpperLeg", "LeftUpperLeg"}, {"LeftLeg", "LeftLowerLeg"}, {"LeftLowerLeg", "LeftLowerLeg"},
      {"LeftFoot", "LeftFoot"},   {"LeftToe", "LeftToes"},      {"LeftToes", "LeftToes"},
      {"RightArm", "RightUpperArm"}, {"RightForeArm", "RightLowerArm"}, {"RightUpLeg", "RightUpperLeg"},
      {"RightLeg", "RightLowerLeg"}, {"RightToe", "RightToes"},  {"rightforearm", "RightLowerArm"},
      {"HIPS", "Hips"},           {"HeadEnd", nullptr},         {"LeftToeEnd", nullptr},
      {"Reference", nullptr},     {"", nullptr},                {nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const char* bone = QvSDefaultBoneName(c.joint);
    if (c.bone == nullptr) {
      EXPECT_EQ(bone, nullptr) << (c.joint ? c.joint : "(null)");
    } else {
      // Must be an ASSERT: a null result ends the test here instead of reaching the string
      // comparison.
      ASSERT_NE(bone, nullptr) << c.joint;
      EXPECT_STREQ(bone, c.bone) << c.joint;
    }
  }
}

TEST(StreamStart, BadDestinationsAreRefusedAtStart) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  StreamHost host;
  // Ports are tried on both sides of the valid range: 0 and 65536 are the nearest values outside
  // it. The hosts cover IPv4, IPv6, a resolvable name, names that don't resolve, and the broadcast
  // address.
  const struct {
    const char* host;
    int port;
    int expected;
  } cases[] = {
      {"127.0.0.1", 39539, 1},      {"localhost", 39539, 1},       {"::1", 40000, 1},
      {"127.0.0.1", 0, 0},          {"127.0.0.1", -1, 0},          {"127.0.0.1", 65536, 0},
      {nullptr, 39539, 0},          {"", 39539, 0},                {"no such host", 39539, 0},
      {"255.255.255.255", 39539, 0}, {"host.invalid", 39539, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QvSStartStream(host.id(), c.host, c.port), c.expected) << (c.host ? c.host : "(null)") << ":" << c.port;
    // Ends the stream of an accepted case so the next one starts from a stopped instance. The
    // result is not checked, since after a refusal there is nothing to stop.
    QvSStopStream(host.id());
  }
  // Results differ by cause: -1 for an unknown instance, 0 for a known one that can't stream to
  // this destination or has no skeleton yet.
  EXPECT_EQ(QvSStartStream(0x2000abcd, "127.0.0.1", 39539), -1) << "an id that names no instance";
  const int bare = QvCStartMocap(-1);
  EXPECT_EQ(QvSStartStream(bare, "127.0.0.1", 39539), 0) << "an instance without a skeleton";
  QvCFinishMocap(bare);
}

TEST(StreamStart, StopEndsTheFramesAndSaysWhetherAStreamRan) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  StreamHost host;
  EXPECT_EQ(QvSStopStream(host.id()), 0);
  EXPECT_EQ(QvSGetStreamCounts(host.id(), nullptr), 0) << "never started";
  // FreeLoopbackPort closes its socket before returning, so nothing listens on this port. The
  // frames must count as sent all the same.
  ASSERT_EQ(QvSStartStream(host.id(), "127.0.0.1", FreeLoopbackPort()), 1);
  for (int f = 0; f < 5; ++f) ASSERT_TRUE(host.Solve(f));
  QvSStreamCounts counts;
  // Read straight after the last solve, with no waiting: the exact count below relies on a frame
  // being counted by the time its solve returns.
  ASSERT_EQ(QvSGetStreamCounts(host.id(), &counts), 1);
  EXPECT_EQ(counts.frames, 5);
  EXPECT_EQ(counts.dropped, 0);
  // Only a lower bound, because a frame may be split over several datagrams.
  EXPECT_GE(counts.datagrams, 5);
  EXPECT_EQ(QvSStopStream(host.id()), 1);
  EXPECT_EQ(QvSStopStream(host.id()), 0);
  EXPECT_EQ(QvSGetStreamCounts(host.id(), &counts), 0) << "a stopped stream is forgotten";
  // The instance's frame-solved callback went with the stream.
  for (int f = 5; f < 8; ++f) ASSERT_TRUE(host.Solve(f));
  EXPECT_EQ(QvSGetStreamCounts(0x2000abcd, &counts), -1);
}

TEST(StreamBoneNames, TheHostNamesOrLeavesOutJoints) {
  // No stream is started here: bone names belong to the instance and can be read and set
  // beforehand, so this test needs no private network.
  StreamHost host;
  const HumanoidJoints& j = host.joints();
  char bone[64];
  ASSERT_EQ(QvSGetBoneName(host.id(), j.leftForeArm, bone), 1);
  EXPECT_STREQ(bone, "LeftLowerArm") << "the default map";
  EXPECT_EQ(QvSGetBoneName(host.id(), j.headEnd, bone), 0) << "HeadEnd is in no map";
  // A joint without a bone also clears the buffer, which still held LeftLowerArm from the call
  // above.
  EXPECT_STREQ(bone, "");

  EXPECT_EQ(QvSSetBoneName(host.id(), j.headEnd, "Jaw"), 1);
  // An empty name and a null one both take a joint out of the stream, overriding the default map.
  EXPECT_EQ(QvSSetBoneName(host.id(), j.leftForeArm, ""), 1);
  EXPECT_EQ(QvSSetBoneName(host.id(), j.rightForeArm, nullptr), 1);
  ASSERT_EQ(QvSGetBoneName(host.id(), j.headEnd, bone), 1);
  EXPECT_STREQ(bone, "Jaw");
  EXPECT_EQ(QvSGetBoneName(host.id(), j.leftForeArm, bone), 0) << "left out by the host";
  EXPECT_EQ(QvSGetBoneName(host.id(), j.rightForeArm, bone), 0) << "left out by the host";
  // Of the 24 joints, HeadEnd and the two toe ends have no default, leaving 21; Jaw adds one and
  // the two forearms go, so 21 + 1 - 2 = 20.
  EXPECT_EQ(host.MappedBones().size(), 20u) << "21 mapped by default, one added, two left out";

  // The nearest indices outside the valid range 0 to count - 1.
  for (int invalid : {-1, j.count}) {
    EXPECT_EQ(QvSSetBoneName(host.id(), invalid, "Hips"), -1) << invalid;
    EXPECT_EQ(QvSGetBoneName(host.id(), invalid, bone), -1) << invalid;
  }
  EXPECT_EQ(QvSSetBoneName(0x2000abcd, 0, "Hips"), -1);
}

std::mutex gLogLock;
// Global because the log callback is a plain function that receives only the line, with no pointer
// to the test's own data.
std::vector<std::string> gLog;
void KeepLogLine(const char* line) {
  std::lock_guard<std::mutex> hold(gLogLock);
  gLog.emplace_back(line);
}

TEST(StreamErrors, DatagramsThatCannotGoAreCountedAndLoggedOnce) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  StreamHost host;
  QvCBindDebugLogCallback(KeepLogLine);
  // The namespace has loopback alone: the system refuses every datagram to this address
  // (no route) without sending anything.
  ASSERT_EQ(QvSStartStream(host.id(), "192.0.2.1", 39539), 1);
  const int frames = 20;
  for (int f = 0; f < frames; ++f) ASSERT_TRUE(host.Solve(f)) << "the host's solve must go on";
  QvSStreamCounts counts;
  ASSERT_EQ(QvSGetStreamCounts(host.id(), &counts), 1);
  // The stream is stopped and the callback unbound before the log is examined, so later messages
  // don't reach gLog.
  QvSStopStream(host.id());
  QvCBindDebugLogCallback(nullptr);
  // A frame whose datagrams were all refused is not counted as a frame.
  EXPECT_EQ(counts.frames, 0);
  EXPECT_EQ(counts.datagrams, 0);
  EXPECT_GE(counts.dropped, frames);
  // Each frame has the same bones and so splits the same way: 2 datagrams a frame would give 40,
  // while 41 would mean a frame was only partly counted.
  EXPECT_EQ(counts.dropped % frames, 0) << "every datagram of every frame is counted";
  int notSent = 0;
  std::lock_guard<std::mutex> hold(gLogLock);
  // Picks out the send failure by its text, since the library may log other lines too. Twenty
  // failing frames must still leave a single match.
  for (const std::string& line : gLog) notSent += line.find("was not sent") != std::string::npos ? 1 : 0;
  EXPECT_EQ(notSent, 1) << "the failure is logged once";
}

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
