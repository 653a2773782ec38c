// `quvo sim` and `quvo record` as separate processes, as a user runs them in two shells: the
// simulated Transponder (procedural walk, or replaying a capture file) and the simulated Hub
// recorded live into capture files. The program runs in a network namespace of its own;
// the processes it starts inherit it.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "QvCapture/iQDataImporter.h"
#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

using quvo::test::Field;
using quvo::test::Lines;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

constexpr int kRecordFrames = 60;  // at the default 60 Hz

class Live : public ::testing::Test {
 protected:
  void SetUp() override { QUVO_REQUIRE_PRIVATE_NETWORK(); }

  ToolRun Record(const std::vector<std::string>& source, const std::string& out, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"record"};
    args.insert(args.end(), source.begin(), source.end());
    args.insert(args.end(), {"--out", out, "--seconds", "1", "--timeout", "15"});
    args.insert(args.end(), more.begin(), more.end());
    return RunTool(args, dir_.path(), 60.0);
  }

  ToolRun Info(const std::string& path) { return RunTool({"info", path}, dir_.path()); }

  TempDir dir_;
};

TEST_F(Live, ATransponderSimulatorIsRecordedInTheAskedFormat) {
  ToolProcess sim({"sim", "transponder", "--channel", "3", "--seconds", "60"}, dir_.path(), "sim");
  const std::string qvm = dir_.path() + "/take.qvm";
  const ToolRun record = Record({"--channel", "3"}, qvm, {"--format", "2", "--bvh", dir_.path() + "/take.bvh"});
  // With raw readings the hub records (sensors 1-10) fill most of a 512-byte datagram: the
  // feet do not fit behind them. The take is kept, and the command says which sensors it lacks.
  ASSERT_EQ(record.exitCode, 1) << record.out << record.err;
  EXPECT_NE(record.out.find("capture: running"), std::string::npos);
  EXPECT_EQ(record.out.find("elapsed "), std::string::npos) << "a progress line where no terminal is";
  EXPECT_NE(record.err.find("sent no data during the take: 16 left foot, 17 right foot"), std::string::npos)
      << record.err;

  const ToolRun info = Info(qvm);
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(atoi(Field(info.out, "frames").c_str()), kRecordFrames);
  EXPECT_EQ(atoi(Field(info.out, "sensors").c_str()), 13) << Field(info.out, "sensors");
  EXPECT_EQ(atoi(Field(info.out, "data format").c_str()), 2);
  EXPECT_NE(Field(info.out, "entries").find("raw readings"), std::string::npos);
  EXPECT_NE(quvo::test::ReadFile(dir_.path() + "/take.bvh").find("Frames: 60\n"), std::string::npos);

  const ToolRun stopped = sim.Stop(10.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("connected to the host"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("streaming frames"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("format 2 cannot carry every sensor"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("sensors 16, 17 are not sent"), std::string::npos) << stopped.out;
  const std::string sent = Field(stopped.out, "frames sent:");
  EXPECT_GT(atoi(sent.c_str()), 50) << sent;
}

// Runs the tool with its standard output on a pseudo-terminal, as in a user's shell: run.out
// is what the terminal showed (stderr goes to a file). -1 when it did not end in time.
ToolRun RunOnTerminal(const std::vector<std::string>& args, const std::string& dir, double timeoutSeconds) {
  ToolRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string terminal = ptsname(master);
  const std::string errPath = dir + "/terminal.err";
  std::vector<std::string> words = {QUVO_TOOL};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    const int out = open(terminal.c_str(), O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int none = open("/dev/null", O_RDONLY);
    dup2(none, 0);
    dup2(out, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  bool ended = false;
  while (!ended) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) {
      char chunk[4096];
      const ssize_t n = read(master, chunk, sizeof(chunk));
      if (n > 0) run.out.append(chunk, static_cast<size_t>(n));
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      ended = true;
    }
  }
  // What the child wrote last is still in the terminal.
  for (char chunk[4096];;) {
    struct pollfd p = {master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    const ssize_t n = read(master, chunk, sizeof(chunk));
    if (n <= 0) break;
    run.out.append(chunk, static_cast<size_t>(n));
  }
  close(master);
  run.err = quvo::test::ReadFile(errPath);
  return run;
}

// On a terminal, record redraws one progress line: elapsed time, frames, frames without new
// data and the sensors the devices reported missing (the simulated Transponder cannot send
// the feet in data format 2 and says so).
TEST_F(Live, RecordShowsItsProgressOnATerminal) {
  ToolProcess sim({"sim", "transponder", "--channel", "6", "--seconds", "60"}, dir_.path(), "sim");
  const ToolRun run = RunOnTerminal({"record", "--channel", "6", "--out", dir_.path() + "/t.qvm", "--seconds", "1",
                                     "--timeout", "15", "--format", "2"},
                                    dir_.path(), 60.0);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;  // the take lacks the feet
  const size_t last = run.out.rfind("elapsed ");
  ASSERT_NE(last, std::string::npos) << run.out;
  double elapsed = -1.0, seconds = -1.0;
  int frames = -1, empty = -1, missing = -1;
  ASSERT_EQ(sscanf(run.out.c_str() + last, "elapsed %lf of %lf s | frames %d | without new data %d | sensors missing %d",
                   &elapsed, &seconds, &frames, &empty, &missing),
            5)
      << run.out.substr(last);
  EXPECT_GE(elapsed, (frames - 1) / 60.0 - 0.05) << "frames come at the host's 60 Hz, never faster";
  EXPECT_EQ(seconds, 1.0);
  EXPECT_GT(frames, 30);
  EXPECT_LE(frames, kRecordFrames);
  EXPECT_GE(empty, 0);
  EXPECT_LE(empty, frames);
  EXPECT_EQ(missing, 2);
  EXPECT_NE(run.out.find("16 left foot, 17 right foot", last), std::string::npos) << run.out.substr(last);
  // Redrawn in place: several states of the line, one after another.
  size_t redraws = 0;
  for (size_t at = 0; (at = run.out.find("\r\033[K  elapsed ", at)) != std::string::npos; ++at) ++redraws;
  EXPECT_GE(redraws, 2u) << run.out;
}

// Every rotation of sensor `id` in frames that brought new data, from a file.
std::vector<iQQuaternionData> Rotations(const std::string& path, int id) {
  std::vector<iQQuaternionData> out;
  iQDataImporter reader;
  if (reader.LoadMocapFile(path.c_str()) != 1) return out;
  for (int f = 0; f < reader.GetMocapDataNumber(); ++f) {
    const iQRawMotionData* frame = reader.GetMocapData(f);
    if (frame == nullptr || reader.IsSkipFrame(f)) continue;
    out.push_back(frame->sensors[id - 1].quaternion);
  }
  return out;
}

TEST_F(Live, AReplayedCaptureFileArrivesAsItWasRecorded) {
  const std::string original = dir_.path() + "/original.qvm";
  {
    ToolProcess sim({"sim", "transponder", "--channel", "4", "--seconds", "60"}, dir_.path(), "walk");
    ASSERT_EQ(Record({"--channel", "4"}, original).exitCode, 0);
  }
  ToolProcess replay({"sim", "transponder", "--channel", "5", "--replay", original, "--seconds", "60"}, dir_.path(),
                     "replay");
  const std::string again = dir_.path() + "/again.qvm";
  const ToolRun record = Record({"--channel", "5"}, again);
  ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
  EXPECT_NE(record.out.find("sensors found (15)"), std::string::npos) << record.out;

  // The replay sends the file's rotations as the devices delivered them (device axes): each
  // one recorded again must be one of the original's.
  for (int id : {6, 1, 8, 16}) {
    SCOPED_TRACE(id);
    const std::vector<iQQuaternionData> before = Rotations(original, id);
    const std::vector<iQQuaternionData> after = Rotations(again, id);
    ASSERT_GT(after.size(), 30u);
    for (const iQQuaternionData& q : after) {
      double best = 1e9;
      for (const iQQuaternionData& p : before) {
        best = fmin(best, fabs(q.w - p.w) + fabs(q.x - p.x) + fabs(q.y - p.y) + fabs(q.z - p.z));
      }
      ASSERT_LT(best, 1e-6) << "(" << q.w << ", " << q.x << ", " << q.y << ", " << q.z << ") was never recorded";
    }
    // ... and the replay moves on through the file: the second take holds many of them.
    std::vector<iQQuaternionData> distinct;
    for (const iQQuaternionData& q : after) {
      const bool seen = std::any_of(distinct.begin(), distinct.end(), [&q](const iQQuaternionData& d) {
        return d.w == q.w && d.x == q.x && d.y == q.y && d.z == q.z;
      });
      if (!seen) distinct.push_back(q);
    }
    EXPECT_GT(distinct.size(), 10u) << "the replay sent the same frame over and over";
  }
}

TEST_F(Live, AHubSimulatorIsRecordedFromItsPseudoTerminals) {
  ToolProcess hub({"sim", "hub", "--seconds", "90"}, dir_.path(), "hub");
  std::string ports;
  for (int i = 0; i < 500 && ports.empty(); ++i) {
    ports = Field(hub.OutputSoFar(), "QUVO_SERIAL_PORTS=");
    if (ports.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(ports.empty()) << "the Hub simulator did not print its ports";
  const std::string qvm = dir_.path() + "/hub.qvm";
  const std::string bvh = dir_.path() + "/hub.bvh";
  const ToolRun record = Record({"--hub", "--serial-ports", ports}, qvm, {"--bvh", bvh, "--up", "y", "--units", "cm"});
  ASSERT_EQ(record.exitCode, 0) << record.out << record.err;
  // The BVH options of play apply to a live take too.
  const std::string motion = quvo::test::ReadFile(bvh);
  EXPECT_NE(motion.find("CHANNELS 6 Xposition Zposition Yposition"), std::string::npos);
  EXPECT_NE(motion.find("Frames: 60\n"), std::string::npos);
  EXPECT_NE(motion.find("OFFSET 0.000000 10.000000 0.000000"), std::string::npos) << "the spine, 0.1 m up, in cm";
  const ToolRun info = Info(qvm);
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(atoi(Field(info.out, "frames").c_str()), kRecordFrames);
  // Hub ports 0 and 1 carry sensors 1-10; the standard humanoid's other sensors stay empty.
  EXPECT_EQ(Field(info.out, "sensors").rfind("10: ", 0), 0u) << Field(info.out, "sensors");
  const ToolRun stopped = hub.Stop(10.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_GT(atoi(Field(stopped.out, "frames sent:").c_str()), 0) << stopped.out;
}

TEST_F(Live, RecordingWithoutADeviceNamesWhatIsMissing) {
  const ToolRun run = RunTool({"record", "--channel", "7", "--out", dir_.path() + "/none.qvm", "--timeout", "0.5"},
                              dir_.path(), 60.0);
  EXPECT_EQ(run.exitCode, 1);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_EQ(lines.size(), 1u) << run.err;
  EXPECT_NE(lines[0].find("no Transponder connected"), std::string::npos) << lines[0];
}

// Another program on the Transponders' TCP port: said at once, not after the connect's time
// limit, and no capture file is left.
TEST_F(Live, ATakenTransponderPortIsNamedAtOnce) {
  const int fd = quvo::test::TakeTransponderPort();
  ASSERT_GE(fd, 0) << strerror(errno);
  const ToolRun run = RunTool({"record", "--channel", "7", "--out", dir_.path() + "/none.qvm"}, dir_.path(), 10.0);
  close(fd);
  EXPECT_EQ(run.exitCode, 1);
  ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
  EXPECT_NE(run.err.find("TCP port 6000"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("in use"), std::string::npos) << run.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}),
            std::count_if(std::filesystem::directory_iterator(dir_.path()), {},
                          [](const auto& e) { return e.path().extension() == ".out" || e.path().extension() == ".err"; }))
      << "a file was left behind";
}

// Ctrl-C (SIGTERM here) while record still waits for its device: it ends at once, says so,
// and leaves no file.
TEST_F(Live, AnInterruptedWaitForTheDeviceLeavesNoFiles) {
  ToolProcess record({"record", "--channel", "9", "--out", dir_.path() + "/t.qvm", "--bvh", dir_.path() + "/t.bvh",
                      "--timeout", "60"},
                     dir_.path(), "record");
  bool waiting = false;
  for (int i = 0; i < 2000 && !waiting; ++i) {
    waiting = record.OutputSoFar().find("connect: waiting") != std::string::npos;
    if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(waiting) << record.OutputSoFar();
  const ToolRun run = record.Stop(20.0);
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_NE(run.err.find("interrupted before the take began: nothing written"), std::string::npos) << run.err;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) {
    const std::string ext = e.path().extension().string();
    EXPECT_TRUE(ext == ".out" || ext == ".err") << e.path() << " was left";
  }
}

// Ctrl-C (SIGTERM here) during the demo's capture: the session is finished, nothing is left
// under the output names or as a temporary file, and the exit code says it was interrupted.
TEST_F(Live, AnInterruptedDemoLeavesNoFiles) {
  const std::string out = dir_.path() + "/demo";
  ToolProcess demo({"demo", "--out", out, "--seconds", "30"}, dir_.path(), "demo");
  bool capturing = false;
  for (int i = 0; i < 2000 && !capturing; ++i) {
    capturing = demo.OutputSoFar().find("recording ") != std::string::npos;
    if (!capturing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(capturing) << demo.OutputSoFar();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const ToolRun run = demo.Stop(30.0);
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_NE(run.err.find("demo interrupted"), std::string::npos) << run.err;
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), {}), 0) << "files were left in " << out;
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
