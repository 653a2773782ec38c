// `quvo firmware update` against `quvo sim bootloader`, as a user runs them in two shells:
// the update succeeds only when both body parts took the image, and every unit that took it
// holds it byte for byte. The program runs in a network namespace of its own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::Field;
using quvo::test::Lines;
using quvo::test::ReadFile;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

struct UpdateCase {
  const char* name;
  std::vector<std::string> units;  // of `sim bootloader`, with its options
  int exitCode;
  const char* words;                // on stdout (0) or in the one error line
  std::vector<std::string> received;  // files the simulator must hold, each the image
};

TEST(FirmwareCommand, SucceedsOnlyWhenBothPartsTookTheImage) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  const UpdateCase cases[] = {
      {"both parts", {}, 0, "both parts updated", {"unit1-fw.bin", "unit2-fw.bin"}},
      {"only the upper body", {"upper"}, 1, "part 2 (lower body) not found", {"unit1-fw.bin"}},
      {"only the lower body", {"lower"}, 1, "part 1 (upper body) not found", {"unit1-fw.bin"}},
      {"both refuse", {"upper", "lower", "--fault", "refuse"}, 1, "refused by the device", {}},
      {"data not acknowledged", {"upper", "lower", "--fault", "data-nak"}, 1, "data not acknowledged", {}},
  };
  for (const UpdateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string image;
    for (int i = 0; i < 3000; ++i) image += static_cast<char>((i * 37 + 11) & 0xFF);
    std::ofstream(dir.path() + "/fw.bin", std::ios::binary) << image;
    const std::string out = dir.path() + "/units";
    std::vector<std::string> args = {"sim", "bootloader", "--out", out, "--seconds", "60"};
    args.insert(args.end(), c.units.begin(), c.units.end());
    ToolProcess sim(args, dir.path(), "sim");
    std::string ports;
    for (int i = 0; i < 500 && ports.empty(); ++i) {
      ports = Field(sim.OutputSoFar(), "QUVO_SERIAL_PORTS=");
      if (ports.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(ports.empty()) << sim.OutputSoFar();
    const ToolRun run = RunTool({"firmware", "update", dir.path() + "/fw.bin", "--serial-ports", ports, "--timeout", "60"},
                                dir.path(), 90.0);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    if (c.exitCode == 0) {
      EXPECT_NE(run.out.find(c.words), std::string::npos) << run.out;
      EXPECT_EQ(run.err, "");
    } else {
      ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
    // The simulator saves an image once its unit closed the transfer.
    for (const std::string& name : c.received) {
      for (int i = 0; i < 300 && !fs::exists(out + "/" + name); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(ReadFile(out + "/" + name), image) << name;
    }
    const ToolRun stopped = sim.Stop(10.0);
    EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
    size_t files = 0;
    if (fs::exists(out)) files = static_cast<size_t>(std::distance(fs::directory_iterator(out), {}));
    EXPECT_EQ(files, c.received.size()) << "the simulator saved other files";
  }
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
