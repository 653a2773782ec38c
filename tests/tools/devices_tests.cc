// `quvo devices` and `quvo firmware status` against the simulators, as a user runs them in
// separate shells: what answers on each serial port (the Hub simulator's pseudo-terminals,
// the bootloader simulator's units, paths that are no serial port) and which Transponders
// connect. The program runs in a network namespace of its own.
#include <gtest/gtest.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

using quvo::test::Lines;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;
using quvo::test::WaitForField;

// The serial ports a simulator printed, one by one.
std::vector<std::string> SplitPorts(const std::string& list) {
  std::vector<std::string> ports;
  size_t start = 0;
  // Each colon ends one piece and the search resumes just past it, so "a:b" gives "a" here and
  // leaves "b" for the code after the loop. Two colons in a row would yield an empty piece.
  for (size_t end; (end = list.find(':', start)) != std::string::npos; start = end + 1) {
    ports.push_back(list.substr(start, end - start));
  }
  // The last path has no colon after it and is added here. An empty list, or one that ends in a
  // colon, adds nothing, so the size checks in the tests count real paths.
  if (start < list.size()) ports.push_back(list.substr(start));
  return ports;
}

// The reverse of SplitPorts, building the colon-separated value for --serial-ports. The separator
// goes in only once the list has text, so there is no leading colon.
std::string Join(const std::vector<std::string>& paths) {
  std::string list;
  for (const std::string& p : paths) list += (list.empty() ? "" : ":") + p;
  return list;
}

// The text after "PATH: " on the line of the output that starts with "  PATH: ".
std::string LineOf(const std::string& out, const std::string& path) {
  for (const std::string& line : Lines(out)) {
    // The 4 skipped characters besides the path are the two leading spaces and the ": " after it.
    // Matching the colon too keeps a path from matching a longer one that begins with it.
    if (line.rfind("  " + path + ": ", 0) == 0) return line.substr(path.size() + 4);
  }
  // Searching this empty result for expected words fails, so a path absent from the output fails
  // the test as well.
  return "";
}

// GoogleTest builds a new fixture object for each test, so every test works in its own temporary
// directory.
class Devices : public ::testing::Test {
 protected:
  void SetUp() override { QUVO_REQUIRE_PRIVATE_NETWORK(); }
  TempDir dir_;
};

TEST_F(Devices, EverySerialCandidateSaysWhatAnswered) {
  ToolProcess hub({"sim", "hub", "--seconds", "60"}, dir_.path(), "hub");
  ToolProcess units({"sim", "bootloader", "bl", "upper", "silent", "--out", dir_.path() + "/units", "--seconds", "60"},
                    dir_.path(), "units");
  // The port paths are known only from what each simulator prints, so both lists are read before
  // the cases below are built.
  const std::vector<std::string> hubPorts = SplitPorts(WaitForField(hub, "QUVO_SERIAL_PORTS="));
  const std::vector<std::string> unitPorts = SplitPorts(WaitForField(units, "QUVO_SERIAL_PORTS="));
  ASSERT_EQ(hubPorts.size(), 2u) << hub.OutputSoFar();
  ASSERT_EQ(unitPorts.size(), 3u) << units.OutputSoFar();
  const std::string plain = dir_.path() + "/plain";
  // The unnamed stream closes at the end of this statement, so the file exists on disk before the
  // tool looks at it.
  std::ofstream(plain) << "no device";
  // What a port is called follows from the answer, not from its place in the list: the "upper"
  // unit is expected as hub port 0 although it is the fourth path, just like the Hub simulator's
  // first port.
  const struct {
    std::string path;
    const char* words;
  } cases[] = {
      {hubPorts[0], "hub port 0 (sensors 1-5, upper body), firmware \"H1,"},
      {hubPorts[1], "hub port 1 (sensors 6-10, lower body), firmware \"H2,"},
      {unitPorts[0], "a unit in bootloader mode, \"BL-1.4 READY\""},
      {unitPorts[1], "hub port 0 (sensors 1-5, upper body), firmware \"H1,KP-70412,B1.0\""},
      {unitPorts[2], "no answer"},
      {dir_.path() + "/missing", "not probed: No such file or directory"},
      {plain, "not probed: not a character device"},
      {"/dev/null", "not probed: does not open as a serial line"},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  const ToolRun run = RunTool({"devices", "--serial-ports", Join(paths), "--timeout", "1", "--listen", "0"}, dir_.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The 8 candidates are 2 Hub ports, 3 units and 3 paths that are no serial port.
  EXPECT_NE(run.out.find("serial ports (8 candidates, from --serial-ports)"), std::string::npos) << run.out;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_NE(LineOf(run.out, c.path).find(c.words), std::string::npos) << run.out;
  }
  EXPECT_EQ(run.out.find("Transponders"), std::string::npos) << "--listen 0 skips the Transponder port";
}

TEST_F(Devices, TranspondersThatConnectAreListedWithTheirVersions) {
  ToolProcess four({"sim", "transponder", "--channel", "4", "--seconds", "60"}, dir_.path(), "four");
  ToolProcess nine({"sim", "transponder", "--channel", "9", "--seconds", "60"}, dir_.path(), "nine");
  const ToolRun run = RunTool({"devices", "--serial-ports", "", "--listen", "3"}, dir_.path());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("serial ports (0 candidates"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Transponders that connected within 3.0 s (TCP port 6000): 2"), std::string::npos) << run.out;
  for (const char* channel : {"channel 4 from 127.0.0.1", "channel 9 from 127.0.0.1"}) {
    std::string line;
    // If no line names the channel, line stays empty and the check below fails with the whole
    // output.
    for (const std::string& l : Lines(run.out)) {
      if (l.find(channel) != std::string::npos) line = l;
    }
    EXPECT_NE(line.find("transponder \"QVSIM-TP 1.0\", hub \"QVSIM-HUB 1.0\", sensor units \"QVSIM-VEKI 1.0\""),
              std::string::npos)
        << channel << ": " << run.out;
  }
}

TEST_F(Devices, ATakenTransponderPortIsOneLine) {
  // The descriptor keeps the port occupied, so it must stay open until the tool has finished.
  const int fd = quvo::test::TakeTransponderPort();
  ASSERT_GE(fd, 0) << strerror(errno);
  const ToolRun run = RunTool({"devices", "--serial-ports", "", "--listen", "1"}, dir_.path());
  // Closed before the checks, because a failing ASSERT returns from the test at once and would
  // leave the port taken for later tests in this process.
  close(fd);
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("cannot listen on TCP port 6000"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Address already in use"), std::string::npos) << run.err;
}

// `firmware status` asks each unit for its device information: the version of each part,
// or the bootloader's text; it fails when no device answered with a version.
TEST_F(Devices, FirmwareStatusAsksTheUnitsForTheirVersions) {
  const struct {
    const char* name;
    std::vector<std::string> units;
    int exitCode;
    std::vector<std::string> words;  // per unit on stdout, or the one error line's
  } cases[] = {
      {"both parts and a bootloader",
       {"upper", "lower", "bl"},
       0,
       {"firmware \"H1,KP-70412,B1.0\"", "firmware \"H2,KP-70412,B1.0\"", "bootloader mode, \"BL-1.4 READY\""}},
      {"silent units", {"silent", "silent"}, 1, {"no device on the 2 serial ports answered with its version"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"sim", "bootloader", "--out", dir_.path() + "/units", "--seconds", "60"};
    args.insert(args.end(), c.units.begin(), c.units.end());
    ToolProcess units(args, dir_.path(), std::string("units-") + std::to_string(c.exitCode));
    const std::vector<std::string> ports = SplitPorts(WaitForField(units, "QUVO_SERIAL_PORTS="));
    ASSERT_EQ(ports.size(), c.units.size()) << units.OutputSoFar();
    const ToolRun run = RunTool({"firmware", "status", "--serial-ports", Join(ports)}, dir_.path());
    // The units were there all along: a simulator that had ended would have left its
    // pseudo-terminals' names to whichever program opens the next ones.
    EXPECT_TRUE(units.Running()) << units.OutputSoFar();
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(run.err, "");
      for (size_t i = 0; i < ports.size(); ++i) EXPECT_NE(LineOf(run.out, ports[i]).find(c.words[i]), std::string::npos) << run.out;
    } else {
      ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_NE(run.err.find(c.words[0]), std::string::npos) << run.err;
    }
  }
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
