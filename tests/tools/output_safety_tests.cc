// What the quvo tool leaves on disk when a command line is wrong or a write fails, run as a
// user runs it: each case gives the command line, the exit code, the key words of the one
// error line, and which files may change. Every other file of the directory must be left
// byte for byte, and no temporary file may stay behind. The program runs in a network
// namespace of its own (the commands start the library's TCP server).
#include <gtest/gtest.h>
#include <sched.h>
#include <stdint.h>
#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::Lines;
using quvo::test::ReadFile;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolRun;

const std::string kGolden = std::string(QUVO_FIXTURES_DIR) + "/capture/capture_v2007.qvm";

// Every regular file below dir (relative name -> bytes).
std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    const std::string name = fs::relative(entry.path(), dir).string();
    const std::string ext = entry.path().extension().string();
    if (name.find('/') == std::string::npos && (ext == ".out" || ext == ".err")) {
      continue;  // the runner's own capture of stdout and stderr
    }
    files[name] = ReadFile(entry.path().string());
  }
  return files;
}

struct Case {
  const char* name;
  std::vector<std::string> args;  // "@" stands for the case's directory
  int exitCode;
  std::vector<std::string> words;    // in the one error line (exit code not 0) or on stdout
  std::vector<std::string> changed;  // files that may be made or replaced; "prefix*" matches by prefix
};

bool Matches(const std::vector<std::string>& patterns, const std::string& name) {
  for (const std::string& p : patterns) {
    if (p == name || (!p.empty() && p.back() == '*' && name.rfind(p.substr(0, p.size() - 1), 0) == 0)) return true;
  }
  return false;
}

// The directory every case starts from: the capture file, a BVH played from it, and older
// outputs that must survive.
class OutputSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::copy_file(kGolden, dir_.path() + "/in.qvm");
    ASSERT_EQ(RunTool({"play", dir_.path() + "/in.qvm", "--bvh", dir_.path() + "/take.bvh", "--quiet"}, dir_.path()).exitCode, 0);
    std::ofstream(dir_.path() + "/old.csv") << "an older table\n";
    std::ofstream(dir_.path() + "/old.png") << "an older picture\n";
    std::ofstream(dir_.path() + "/old.qvm") << "an older take\n";
    std::ofstream(dir_.path() + "/notes.txt") << "not a serial port\n";
    std::ofstream(dir_.path() + "/empty.bin");
  }

  void Run(const Case& c) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    for (const std::string& a : c.args) args.push_back(a == "@" ? dir_.path() : a.rfind("@/", 0) == 0 ? dir_.path() + a.substr(1) : a);
    const std::map<std::string, std::string> before = Snapshot(dir_.path());
    const ToolRun run = RunTool(args, dir_.path(), 60.0);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::string& text = c.exitCode == 0 ? run.out : run.err;
    if (c.exitCode != 0) {
      ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_EQ(run.err.rfind("quvo: ", 0), 0u) << run.err;
    }
    for (const std::string& w : c.words) EXPECT_NE(text.find(w), std::string::npos) << "no \"" << w << "\" in " << text;
    const std::map<std::string, std::string> after = Snapshot(dir_.path());
    for (const auto& [name, bytes] : after) {
      const bool mayChange = Matches(c.changed, name);
      const auto old = before.find(name);
      if (old == before.end()) {
        EXPECT_TRUE(mayChange) << name << " was left behind";
      } else if (!mayChange) {
        EXPECT_EQ(bytes, old->second) << name << " was changed";
      }
    }
    for (const auto& entry : before) EXPECT_EQ(after.count(entry.first), 1u) << entry.first << " was removed";
    if (c.exitCode == 0) {
      for (const std::string& name : c.changed) {
        if (name.back() != '*') {
          EXPECT_EQ(after.count(name), 1u) << name << " was not written";
        }
      }
    }
  }

  TempDir dir_;
};

TEST_F(OutputSafety, PlayAndRenderNeverLoseOrMixFiles) {
  const Case cases[] = {
      {"the CSV is the input", {"play", "@/in.qvm", "--bvh", "@/o.bvh", "--csv", "@/in.qvm"}, 1, {"is the input"}, {}},
      {"the CSV is the BVH", {"play", "@/in.qvm", "--bvh", "@/o.bvh", "--csv", "@/o.bvh"}, 1, {"given twice"}, {}},
      {"the BVH is the input by another name", {"play", "@/in.qvm", "--bvh", "@/../" + fs::path(dir_.path()).filename().string() + "/in.qvm"}, 2, {"must end in .bvh"}, {}},
      {"the default BVH exists", {"play", "@/in.qvm", "--bvh", "@/take.bvh"}, 1, {"take.bvh exists", "--force"}, {}},
      {"an existing CSV", {"play", "@/in.qvm", "--bvh", "@/o.bvh", "--csv", "@/old.csv"}, 1, {"old.csv exists"}, {}},
      {"--force replaces both", {"play", "@/in.qvm", "--bvh", "@/take.bvh", "--csv", "@/old.csv", "--force"}, 0, {"wrote"}, {"take.bvh", "old.csv"}},
      {"a CSV to /dev/null, in place", {"play", "@/in.qvm", "--bvh", "@/null.bvh", "--csv", "/dev/null"}, 0, {"wrote /dev/null"}, {"null.bvh"}},
      {"a CSV on a full device", {"play", "@/in.qvm", "--bvh", "@/o.bvh", "--csv", "/dev/full", "--quiet"}, 1, {"/dev/full", "No space left on device"}, {}},
      {"a BVH into a missing directory", {"play", "@/in.qvm", "--bvh", "@/none/o.bvh"}, 1, {"none", "No such file or directory"}, {}},
      {"a picture over its BVH", {"render", "@/take.bvh", "--png", "@/take.bvh"}, 2, {"must end in .png"}, {}},
      {"a picture over the capture", {"render", "@/take.bvh", "--png", "@/in.qvm"}, 2, {"must end in .png"}, {}},
      {"a picture named .jpg", {"render", "@/take.bvh", "--png", "@/out.jpg"}, 2, {"must end in .png"}, {}},
      {"an existing picture", {"render", "@/take.bvh", "--png", "@/old.png"}, 1, {"old.png exists"}, {}},
      {"--force replaces the picture", {"render", "@/take.bvh", "--png", "@/old.png", "--force"}, 0, {"drawn into"}, {"old.png"}},
      {"a missing BVH", {"render", "@/missing.bvh", "--png", "@/m.png"}, 1, {"missing.bvh", "No such file or directory"}, {}},
      {"a picture into a missing directory", {"render", "@/take.bvh", "--png", "@/none/p.png"}, 1, {"No such file or directory"}, {}},
  };
  for (const Case& c : cases) Run(c);
  for (const auto& entry : fs::directory_iterator("/dev")) {
    EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos) << entry.path();
  }
}

TEST_F(OutputSafety, RecordAndFirmwareNameTheProblemBeforeTheyStart) {
  const Case cases[] = {
      {"an existing capture file", {"record", "--hub", "--out", "@/old.qvm"}, 1, {"old.qvm exists", "--force"}, {}},
      {"the BVH is the capture file", {"record", "--hub", "--out", "@/t.qvm", "--bvh", "@/t.qvm"}, 2, {"must end in .bvh"}, {}},
      {"a missing output directory", {"record", "--hub", "--out", "@/none/t.qvm"}, 1, {"none", "No such file or directory"}, {}},
      {"negative seconds", {"record", "--hub", "--out", "@/t.qvm", "--seconds", "-1"}, 2, {"above 0, not -1"}, {}},
      {"a take longer than the BVH holds", {"record", "--hub", "--out", "@/t.qvm", "--bvh", "@/t.bvh", "--seconds", "1e9"}, 2, {"longer than a BVH recording holds"}, {}},
      {"a missing serial port", {"record", "--hub", "--out", "@/t.qvm", "--serial-ports", "@/ttyNONE"}, 1, {"ttyNONE", "No such file or directory"}, {}},
      {"a plain file as serial port", {"record", "--hub", "--out", "@/t.qvm", "--serial-ports", "@/notes.txt"}, 1, {"notes.txt", "plain file"}, {}},
      {"no serial port named", {"record", "--hub", "--out", "@/t.qvm", "--serial-ports", ""}, 1, {"names no serial port"}, {}},
      {"an empty serial-port entry", {"record", "--hub", "--out", "@/t.qvm", "--serial-ports", "/dev/null:"}, 1, {"empty entry"}, {}},
      {"an empty firmware image", {"firmware", "update", "@/empty.bin", "--serial-ports", "/dev/null"}, 1, {"empty.bin is empty"}, {}},
      {"a missing firmware image", {"firmware", "update", "@/none.bin"}, 1, {"none.bin", "No such file or directory"}, {}},
  };
  for (const Case& c : cases) Run(c);
}

// A disk that fills up (a 4 KiB tmpfs) and a read-only one, in a mount namespace of this
// program's own (root only).
TEST_F(OutputSafety, AFullOrReadOnlyDiskFailsTheCommandAndLeavesNoPartialFile) {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  }
  const std::string full = dir_.path() + "/full";
  const std::string readOnly = dir_.path() + "/ro";
  fs::create_directory(full);
  fs::create_directory(readOnly);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4k"), 0) << strerror(errno);
  ASSERT_EQ(mount("tmpfs", readOnly.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_RDONLY, "size=4k"), 0)
      << strerror(errno);
  const Case cases[] = {
      {"a CSV", {"play", "@/in.qvm", "--bvh", "@/o.bvh", "--csv", "@/full/o.csv", "--quiet"}, 1, {"o.csv", "No space left on device"}, {}},
      {"a BVH", {"play", "@/in.qvm", "--bvh", "@/full/o.bvh", "--quiet"}, 1, {"cannot write", "o.bvh"}, {}},
      {"a picture", {"render", "@/take.bvh", "--png", "@/full/p.png"}, 1, {"p.png", "No space left on device"}, {}},
      {"a read-only BVH directory", {"play", "@/in.qvm", "--bvh", "@/ro/o.bvh"}, 1, {"ro", "Read-only file system"}, {}},
      {"a read-only capture directory", {"record", "--hub", "--out", "@/ro/t.qvm"}, 1, {"ro", "Read-only file system"}, {}},
      {"a read-only demo directory", {"demo", "--out", "@/ro"}, 1, {"ro", "Read-only file system"}, {}},
  };
  for (const Case& c : cases) Run(c);
  EXPECT_EQ(umount(full.c_str()), 0);
  EXPECT_EQ(umount(readOnly.c_str()), 0);
}

// A live take onto a disk that fills up: record stops at once, says why, and keeps the
// frames that reached the disk under the temporary name it gives.
TEST_F(OutputSafety, ARecordingOntoAFullDiskStopsAndKeepsWhatWasWritten) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  }
  const std::string full = dir_.path() + "/full";
  fs::create_directory(full);
  ASSERT_EQ(mount("tmpfs", full.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k"), 0) << strerror(errno);
  quvo::test::ToolProcess hub({"sim", "hub", "--seconds", "60"}, dir_.path(), "hub");
  std::string ports;
  for (int i = 0; i < 500 && ports.empty(); ++i) {
    ports = quvo::test::Field(hub.OutputSoFar(), "QUVO_SERIAL_PORTS=");
    if (ports.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ports.empty()) << "the Hub simulator did not print its ports";
  Run({"a capture file", {"record", "--hub", "--serial-ports", ports, "--out", "@/full/t.qvm", "--seconds", "20", "--timeout", "15"}, 1,
       {"cannot write", "t.qvm", "No space left on device", "t.partial-"}, {"full/t.partial-*"}});
  EXPECT_FALSE(fs::exists(full + "/t.qvm"));
  hub.Stop(10.0);
  EXPECT_EQ(umount(full.c_str()), 0);
}

// A long capture file: the golden file's three frames repeated (40-byte header, frames of a
// 16-byte head and 200 bytes of data, each head starting with the frame's index and its time
// in milliseconds).
void WriteLongCapture(const std::string& path, int frames) {
  const std::string golden = ReadFile(kGolden);
  const size_t header = 40, record = 216;
  ASSERT_EQ(golden.size(), header + 3 * record);
  std::string bytes = golden.substr(0, header);
  auto put = [](std::string& s, size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) s[at + static_cast<size_t>(k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
  };
  put(bytes, 8, static_cast<uint32_t>(frames));
  bytes.reserve(header + record * static_cast<size_t>(frames));
  for (int f = 0; f < frames; ++f) {
    std::string r = golden.substr(header + record * static_cast<size_t>(f % 3), record);
    put(r, 0, static_cast<uint32_t>(f));
    put(r, 4, static_cast<uint32_t>(f * 1000 / 60));
    bytes += r;
  }
  std::ofstream(path, std::ios::binary) << bytes;
}

// A take past ten minutes at 60 Hz (the motion recording once stopped at 36,000 frames)
// comes out whole.
TEST_F(OutputSafety, ALongPlaybackKeepsEveryFrame) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  WriteLongCapture(dir_.path() + "/long.qvm", 36100);
  const ToolRun run = RunTool({"play", dir_.path() + "/long.qvm", "--bvh", dir_.path() + "/long.bvh", "--quiet"},
                              dir_.path(), 300.0);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string bvh = ReadFile(dir_.path() + "/long.bvh");
  EXPECT_NE(bvh.find("\nFrames: 36100\n"), std::string::npos);
  EXPECT_EQ(Lines(bvh.substr(bvh.find("Frame Time:"))).size(), 36101u) << "the frame time line and every frame";
}

// Ctrl-C (SIGTERM here) during a playback: no BVH, no CSV, no temporary file, exit code 130.
TEST_F(OutputSafety, AnInterruptedPlaybackLeavesNoOutputs) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  WriteLongCapture(dir_.path() + "/long.qvm", 100000);
  const ToolRun info = RunTool({"info", dir_.path() + "/long.qvm"}, dir_.path());
  ASSERT_EQ(info.exitCode, 0) << info.err;
  ASSERT_EQ(quvo::test::Field(info.out, "frames"), "100000");
  const std::map<std::string, std::string> before = Snapshot(dir_.path());
  quvo::test::ToolProcess play({"play", dir_.path() + "/long.qvm", "--bvh", dir_.path() + "/long.bvh", "--csv",
                                dir_.path() + "/long.csv", "--quiet"},
                               dir_.path(), "play");
  // The temporary BVH is made before the playback starts, after signals are caught; loading
  // the long file first takes seconds in a sanitizer build on a busy machine.
  bool started = false;
  for (int i = 0; i < 60000 && !started; ++i) {
    for (const auto& e : fs::directory_iterator(dir_.path())) {
      started = started || e.path().filename().string().rfind("long.partial-", 0) == 0;
    }
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(started);
  const ToolRun run = play.Stop(60.0);
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_NE(run.err.find("play interrupted: no output written"), std::string::npos) << run.err;
  EXPECT_EQ(Snapshot(dir_.path()), before) << "files were left or changed";
}

}  // namespace

// play and render start the library, whose TCP server must not meet another test's.
QUVO_PRIVATE_NETWORK_TEST_MAIN()
