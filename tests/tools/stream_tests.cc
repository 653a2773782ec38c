// quvo stream and the --stream option, run as a user runs them, inside a private network
// namespace: the VMC datagrams are caught on loopback with a plain UDP socket.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ToolRunner.h"
#include "support/LoopbackReceiver.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

// Gives the tool a FrameCatcher's address as its destination and compares the frames that reach
// the socket with the count the tool prints. The catcher has to exist before the tool starts,
// since its address goes on the command line. Where RunTool is used, the datagrams wait in the
// socket until Frames() drains it after the tool has ended; the looping test polls Frames() while
// the tool still runs.
const std::string kCapture = std::string(QUVO_FIXTURES_DIR) + "/capture/capture_v2007.qvm";  // 3 frames

// A loopback receiver that counts the frames it caught (a frame ends with /VMC/Ext/T).
class FrameCatcher {
 public:
  std::string Destination() const { return socket_.Destination(); }
  // Drains what has arrived and adds it to a running total, so repeated calls give the count since
  // the catcher was made, not since the last call.
  int Frames() {
    // Larger than any UDP payload over IPv4 (65507 bytes), so no datagram is cut and its end
    // marker lost.
    char buffer[65536];
    // MSG_DONTWAIT makes recv return -1 once the queue is empty, which ends the loop instead of
    // blocking.
    for (ssize_t n; (n = recv(socket_.fd(), buffer, sizeof(buffer), MSG_DONTWAIT)) > 0;) {
      // The marker is searched for in the whole datagram, as it need not be at its start; 10 is
      // its length. A datagram counts as one frame at most.
      frames_ += memmem(buffer, static_cast<size_t>(n), "/VMC/Ext/T", 10) != nullptr ? 1 : 0;
    }
    return frames_;
  }

 private:
  quvo::test::LoopbackReceiver socket_;
  int frames_ = 0;
};

TEST(StreamCommand, PlaysTheCaptureFileToTheReceiverFrameByFrame) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  TempDir dir;
  FrameCatcher catcher;
  const ToolRun run = RunTool({"stream", kCapture, "--to", catcher.Destination(), "--rate", "200"}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("streamed 3 frames to " + catcher.Destination() + " (0 datagrams dropped)"),
            std::string::npos)
      << run.out;
  // The tool has exited by now, so its datagrams are already queued and no waiting is needed.
  EXPECT_EQ(catcher.Frames(), 3);
}

TEST(StreamCommand, LoopsUntilStoppedAndEndsCleanly) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  TempDir dir;
  FrameCatcher catcher;
  ToolProcess p({"stream", kCapture, "--to", catcher.Destination(), "--loop", "--rate", "500"}, dir.path(), "loop");
  // Polls for up to 5 seconds. Reading as it goes also keeps the socket's buffer from filling up.
  // Six passes over the 3 frames give 18, so reaching 20 takes a seventh.
  for (int i = 0; i < 1000 && catcher.Frames() < 20; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const ToolRun run = p.Stop(30.0);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_GE(catcher.Frames(), 20) << "the 3 frames of the file were not played again and again";
  EXPECT_NE(run.out.find("streamed "), std::string::npos) << run.out;
}

TEST(StreamCommand, RefusesDestinationsItCannotStreamTo) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  TempDir dir;
  // The cases with 2 fail on their form: no port, port 0, a port above 65535, IPv6 without
  // brackets or with an unclosed one, an empty port. The last two are well formed, but .invalid is
  // reserved and never resolves, and the other is the broadcast address.
  const struct {
    const char* to;
    int exitCode;  // 2: a wrong command line; 1: the library refused the destination
  } cases[] = {
      {"nohost", 2},          {"127.0.0.1:0", 2},          {"127.0.0.1:70000", 2},
      {"::1:39539", 2},       {"[::1:39539", 2},           {"127.0.0.1:", 2},
      {"bad.invalid:39539", 1}, {"255.255.255.255:39539", 1},
  };
  for (const auto& c : cases) {
    const ToolRun run = RunTool({"stream", kCapture, "--to", c.to}, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << c.to << ": " << run.err;
    EXPECT_NE(run.err.find(c.to), std::string::npos) << "the message names the destination: " << run.err;
  }
}

TEST(StreamOption, TheDemoStreamsEverySolvedFrame) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  TempDir dir;
  FrameCatcher catcher;
  const ToolRun run =
      RunTool({"demo", "--out", dir.path(), "--seconds", "1", "--stream", catcher.Destination()}, dir.path(), 180.0);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const size_t at = run.out.find("streamed ");
  ASSERT_NE(at, std::string::npos) << run.out;
  // "streamed " is 9 characters long and atoi stops at the first non-digit, so "streamed 60
  // frames" gives 60.
  const int streamed = atoi(run.out.c_str() + at + 9);
  // A loose bound that allows a slow start; the exact check is the next one, against the tool's
  // own count.
  EXPECT_GE(streamed, 50) << "a second at 60 Hz";
  EXPECT_EQ(catcher.Frames(), streamed) << "frames lost on loopback";
}

TEST(StreamOption, ALiveViewStreamsEverySolvedFrame) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  TempDir dir;
  FrameCatcher catcher;
  // Has to use the channel that the view below listens on, and its 60 seconds outlast the
  // one-second view.
  quvo::test::ToolProcess sim({"sim", "transponder", "--channel", "14", "--seconds", "60"}, dir.path(), "sim");
  const ToolRun run = RunTool({"view", "--channel", "14", "--seconds", "1", "--listen", "127.0.0.1:0", "--stream",
                               catcher.Destination()},
                              dir.path(), 120.0);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const size_t at = run.out.find("streamed ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const int streamed = atoi(run.out.c_str() + at + 9);
  EXPECT_GE(streamed, 50) << "a second at 60 Hz";
  EXPECT_EQ(catcher.Frames(), streamed) << "frames lost on loopback";
  const ToolRun file = RunTool({"view", kCapture, "--stream", catcher.Destination()}, dir.path());
  EXPECT_EQ(file.exitCode, 2) << "a file's view has no live frames to stream";
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
