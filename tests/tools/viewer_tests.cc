// `quvo view` in a real browser: Debian's headless Chromium, driven by puppeteer-core (the
// client in viewer_client), loads the page the tool serves. A capture file's frames as the
// page holds them are compared with the library's global joint positions; a live session
// against the simulated Transponder is watched by one page, by ten, and by a page that closes;
// a live page asks for a heading reset with the key H; the server is asked for paths outside
// its files and for WebSockets from other origins.
// The program runs in a network namespace of its own; the processes it starts inherit it.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <math.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BvhClient.h"
#include "StandardSkeleton.h"
#include "ToolRunner.h"
#include "quvo/QvCApi.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::Lines;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolProcess;
using quvo::test::ToolRun;

// The rate the live test expects of the host loop. A 5 percent band around it accepts 57 to 63
// frames per second.
constexpr double kHostRate = 60.0;
// Scales the position tolerance: 1e-4 of this height is 0.00018, in the same unit as the joint
// positions.
constexpr double kHeight = 1.8;  // the standard humanoid's

// What the page client printed: records by their first word.
struct ClientRun {
  // Standard output and standard error of the client, merged, so a failed check can print the
  // client's own error text.
  std::string output;
  // Stays false when the client could not be started, so callers check it before they read any
  // record.
  bool ok = false;
  // Picks the lines whose first word is kind and drops that word, so field numbers count from the
  // word after it: "POS 40 3 0.1 0.9 0.2" yields {"40", "3", "0.1", "0.9", "0.2"}. Blank lines are
  // skipped, and a line holding nothing but the kind yields an empty record. Records keep the
  // order in which they were printed.
  std::vector<std::vector<std::string>> Records(const std::string& kind) const {
    std::vector<std::vector<std::string>> out;
    for (const std::string& line : Lines(output)) {
      std::istringstream fields(line);
      std::vector<std::string> words;
      for (std::string w; fields >> w;) words.push_back(w);
      if (!words.empty() && words[0] == kind) out.emplace_back(words.begin() + 1, words.end());
    }
    return out;
  }
  // The first field of the first record, or an empty string when there is none. A record that was
  // never printed thus fails the caller's comparison instead of indexing an empty vector.
  std::string First(const std::string& kind) const {
    const auto r = Records(kind);
    return r.empty() || r[0].empty() ? "" : r[0][0];
  }
};

// Runs the page client to its end and collects what it printed. The call blocks until the client
// exits, so a tool that should be watched has to be serving already.
ClientRun RunPage(const fs::path& client, const std::vector<std::string>& args) {
  std::string command = "node " + quvo::test::Quoted((client / "viewer_page.mjs").string());
  for (const std::string& a : args) command += " " + quvo::test::Quoted(a);
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  ClientRun run;
  if (pipe == nullptr) return run;
  char buffer[4096];
  // Reads to end of file before pclose waits for the child; a client with more output than the
  // pipe holds would otherwise block on its write and never exit.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) run.output.append(buffer, n);
  const int status = pclose(pipe);
  // An end by signal counts as failure as well as a nonzero exit code.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The URL the tool printed ("viewer: http://127.0.0.1:PORT/ ..."), waiting for it.
std::string WaitForUrl(const ToolProcess& tool, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    const std::string out = tool.OutputSoFar();
    const size_t at = out.find("viewer: http://");
    if (at != std::string::npos) {
      const size_t from = at + 8;
      return out.substr(from, out.find(' ', from) - from);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The deadline passed without a URL. Callers assert that the result is not empty and show the
  // tool's output so far.
  return "";
}

int PortOf(const std::string& url) { return atoi(url.substr(url.rfind(':') + 1).c_str()); }

// One raw HTTP exchange with the server on 127.0.0.1:port: everything it answered.
std::string Exchange(int port, const std::string& request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0 &&
      send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    // The 2000 ms apply to each wait for more data, not to the whole exchange. A server that
    // answers and then keeps the connection open ends the loop after two quiet seconds, and one
    // that closes it ends the loop at once through recv returning 0.
    pollfd p{fd, POLLIN, 0};
    char buffer[4096];
    while (poll(&p, 1, 2000) > 0) {
      const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      reply.append(buffer, static_cast<size_t>(n));
      // A WebSocket stays open after its handshake.
      if (reply.rfind("HTTP/1.1 101", 0) == 0 && reply.find("\r\n\r\n") != std::string::npos) break;
    }
  }
  close(fd);
  return reply;
}

// The path goes out exactly as given. An ordinary HTTP client may resolve dot segments before
// sending, and the server would then never see the paths the test is about. "Connection: close"
// asks the server to end the reply by closing.
std::string Get(int port, const std::string& path, const std::string& host) {
  return Exchange(port, "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// A WebSocket handshake with a chosen Host and Origin. An empty origin leaves the header out
// altogether, which is a different case from the literal origin "null". The key can be fixed
// because callers look at the status line and not at the accept value.
std::string Upgrade(int port, const std::string& host, const std::string& origin) {
  return Exchange(port, "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
                        (origin.empty() ? std::string() : "Origin: " + origin + "\r\n") + "\r\n");
}

// The library's global joint positions of a capture file played on the standard humanoid,
// for the frames asked: frame -> joint -> x y z.
std::map<int, std::vector<std::array<float, 3>>> LibraryPositions(const std::string& qvm, const std::vector<int>& frames) {
  std::map<int, std::vector<std::array<float, 3>>> out;
  const int id = QvCStartMocap(-1);
  quvo::tool::SkeletonJoints joints;
  // An empty map tells the caller that the instance or the skeleton could not be set up; the test
  // then fails on the number of frames.
  if (id == 0 || !quvo::tool::DefineStandardSkeleton(id, &joints)) return out;
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  if (QvCConnectFile(id, qvm.c_str(), [](int, bool, void*) {}) == 1) {
    // frames must not be empty, since the largest element is dereferenced.
    const int last = *std::max_element(frames.begin(), frames.end());
    // Plays from frame 0 through the last one asked, as each acquire and solve moves on by one
    // frame. For {0, 40, 100} it solves 101 frames and stores three.
    for (int f = 0; f <= last; ++f) {
      QvCAcquireDeviceData(id, true);
      QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
      if (std::find(frames.begin(), frames.end(), f) == frames.end()) continue;
      for (int j = 0; j < joints.count; ++j) {
        float m[7] = {1, 0, 0, 0, 0, 0, 0};
        QvCGetBoneJointMotionData(id, j, m, true);
        // The position is the last three of the seven floats. Joints are appended in order, so the
        // index in the vector is the joint number the page prints.
        out[f].push_back({m[4], m[5], m[6]});
      }
    }
  }
  QvCDisconnect(id);
  QvCFinishMocap(id);
  return out;
}

// The tests share one temporary directory and one demo take, made once for the suite. They read
// the take's files and write their own output under other names, so they do not depend on the
// order they run in.
class Viewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Returning here leaves dir_ null, which SetUp turns into a skip. SetUp checks the network
    // first, so a null pointer found after that stands for a missing node.
    if (!quvo::test::InPrivateNetwork() || !quvo::test::HaveCommand("node")) return;
    dir_ = new TempDir();
    client_ = new fs::path(QUVO_VIEWER_CLIENT_DIR);
    // Kept as text and asserted in SetUp: a missing package fails each test, whereas a missing
    // node skips them.
    if (!fs::exists(*client_ / "node_modules" / "puppeteer-core")) clientError_ = "puppeteer-core is not installed";
    // A short take of the simulated walk to show.
    demo_ = RunTool({"demo", "--out", dir_->path(), "--seconds", "2"}, dir_->path(), 60.0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete client_;
    // Cleared so that a second run of the suite in the same process does not meet a deleted
    // directory.
    dir_ = nullptr;
    client_ = nullptr;
  }
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    if (dir_ == nullptr) GTEST_SKIP() << "node is not installed";
    ASSERT_TRUE(clientError_.empty()) << clientError_;
    ASSERT_EQ(demo_.exitCode, 0) << demo_.err;
  }
  std::string Path(const std::string& name) const { return dir_->path() + "/" + name; }

  // Pointers, because the objects are built only when the suite can run; null means it was not set
  // up.
  static TempDir* dir_;
  static fs::path* client_;
  static std::string clientError_;
  static ToolRun demo_;
};

TempDir* Viewer::dir_ = nullptr;
fs::path* Viewer::client_ = nullptr;
std::string Viewer::clientError_;
ToolRun Viewer::demo_;

TEST_F(Viewer, ACaptureFileIsShownAsTheLibrarySolvesIt) {
  // Port 0 lets the system choose a free port, so the real one is known only from the URL the tool
  // prints.
  ToolProcess tool({"view", Path("demo.qvm"), "--listen", "127.0.0.1:0"}, dir_->path(), "view-qvm");
  const std::string url = WaitForUrl(tool, 30.0);
  ASSERT_FALSE(url.empty()) << tool.OutputSoFar();
  // Placed beside the test program and not in the temporary directory with the suite's other
  // files.
  const fs::path screenshot = fs::canonical("/proc/self/exe").parent_path() / "viewer_file.png";
  // Must name the same frames as the arguments passed to the page client below.
  const std::vector<int> frames = {0, 40, 100};
  const ClientRun page = RunPage(*client_, {"file", url, screenshot.string(), "0", "40", "100"});
  ASSERT_TRUE(page.ok) << page.output;
  EXPECT_EQ(page.First("JOINTS"), "24");
  EXPECT_EQ(page.First("FRAMES"), "120");  // 2 s at 60 Hz

  const auto library = LibraryPositions(Path("demo.qvm"), frames);
  ASSERT_EQ(library.size(), frames.size());
  std::map<int, int> compared;
  // Each record is frame, joint, x, y, z, so the coordinates start at field 2.
  for (const auto& r : page.Records("POS")) {
    const int f = atoi(r[0].c_str()), j = atoi(r[1].c_str());
    // Asserted before the lookups below, since at() throws on an unknown frame and the joint index
    // is not checked by operator[].
    ASSERT_TRUE(library.count(f) && j < static_cast<int>(library.at(f).size())) << f << " " << j;
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(atof(r[2 + k].c_str()), library.at(f)[static_cast<size_t>(j)][static_cast<size_t>(k)], 1e-4 * kHeight)
          << "frame " << f << " joint " << j << " axis " << k;
    }
    ++compared[f];
  }
  // Without this count the loop above would pass when the page printed no positions, or only some
  // of the joints.
  for (int f : frames) EXPECT_EQ(compared[f], 24) << "frame " << f;

  // One second of play: the frames advance (how far depends on how busy the machine keeps
  // the browser; the live tests judge rates).
  const auto played = page.Records("PLAYED");
  ASSERT_EQ(played.size(), 1u) << page.output;
  EXPECT_GT(atoi(played[0][1].c_str()), atoi(played[0][0].c_str())) << page.output;
  EXPECT_GT(atoi(played[0][2].c_str()), 1) << page.output;
  // file_size throws if the screenshot was not written, which also fails the test.
  EXPECT_GT(fs::file_size(screenshot), 10000u);

  const ToolRun stopped = tool.Stop(15.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("showing"), std::string::npos) << stopped.out;
}

TEST_F(Viewer, ABvhFileShowsItsNamedJointsAndFrames) {
  ToolProcess tool({"view", Path("demo.bvh"), "--listen", "127.0.0.1:0"}, dir_->path(), "view-bvh");
  const std::string url = WaitForUrl(tool, 30.0);
  ASSERT_FALSE(url.empty()) << tool.OutputSoFar();
  const ClientRun page = RunPage(*client_, {"file", url, Path("bvh.png"), "10"});
  ASSERT_TRUE(page.ok) << page.output;
  EXPECT_EQ(page.First("JOINTS"), "24");
  EXPECT_EQ(page.First("FRAMES"), "120");
  // One frame was asked for, so there is one record for each of the 24 joints.
  EXPECT_EQ(page.Records("POS").size(), 24u);
  EXPECT_EQ(tool.Stop(15.0).exitCode, 0);
}

TEST_F(Viewer, ALiveSessionReachesEveryPageAtTheHostsRate) {
  // Simulator and tool must use the same channel. The 120 seconds are an upper limit; the test
  // stops the simulator itself once the tool has ended.
  ToolProcess sim({"sim", "transponder", "--channel", "5", "--seconds", "120"}, dir_->path(), "sim");
  ToolProcess tool({"view", "--channel", "5", "--listen", "127.0.0.1:0", "--timeout", "20"}, dir_->path(), "view-live");
  const std::string url = WaitForUrl(tool, 30.0);
  ASSERT_FALSE(url.empty()) << tool.OutputSoFar();

  // One page, and a second one that opens and closes while it watches.
  const ClientRun one = RunPage(*client_, {"live", url, "1", "4", "close"});
  ASSERT_TRUE(one.ok) << one.output;
  EXPECT_EQ(one.First("STEP"), "capturing");
  const auto rate = one.Records("RATE");
  ASSERT_EQ(rate.size(), 1u) << one.output;
  // Field 1 is the rate in frames per second and field 2 a ratio that should be 1, give or take a
  // tenth.
  EXPECT_NEAR(atof(rate[0][2].c_str()), 1.0, 0.1) << one.output;
  const auto latency = one.Records("LATENCY");
  ASSERT_EQ(latency.size(), 1u);
  EXPECT_GT(atof(latency[0][1].c_str()), 0.0);
  EXPECT_GE(atof(latency[0][2].c_str()), atof(latency[0][1].c_str()));
  printf("one page: %s frames/s, arrival to draw p50 %s ms, p99 %s ms\n", rate[0][1].c_str(), latency[0][1].c_str(),
         latency[0][2].c_str());

  // The sensors the page lists are those the session found, all calibrated.
  std::string found;
  for (const std::string& line : Lines(tool.OutputSoFar())) {
    if (line.find("sensors found") != std::string::npos) found = line;
  }
  std::vector<int> session;
  // Collects the numbers after the first ": " and after each ", " that follows. In a line such as
  // "sensors found: 3, 7, 11", atoi stops at each comma and the list becomes 3, 7, 11. If no such
  // line was printed the list stays empty.
  for (size_t at = found.find(": "); at != std::string::npos; at = found.find(", ", at + 1)) {
    session.push_back(atoi(found.c_str() + at + 2));
  }
  std::vector<int> listed;
  for (const auto& s : one.Records("SENSOR")) {
    listed.push_back(atoi(s[0].c_str()));
    EXPECT_EQ(s[1], "1") << "sensor " << s[0] << " not calibrated";
  }
  // Compares order as well as content. The count below keeps two empty lists from passing.
  EXPECT_EQ(listed, session) << found;
  EXPECT_EQ(listed.size(), 15u);

  // Ten pages at once.
  const ClientRun ten = RunPage(*client_, {"live", url, "10", "3"});
  ASSERT_TRUE(ten.ok) << ten.output;
  const auto rates = ten.Records("RATE");
  ASSERT_EQ(rates.size(), 10u) << ten.output;
  for (const auto& r : rates) EXPECT_NEAR(atof(r[2].c_str()), 1.0, 0.1) << "page " << r[0] << ": " << r[1] << " per second";
  printf("ten pages: %s frames/s on the first, arrival to draw p50 %s ms, p99 %s ms\n", rates[0][1].c_str(),
         ten.Records("LATENCY")[0][1].c_str(), ten.Records("LATENCY")[0][2].c_str());

  const ToolRun stopped = tool.Stop(20.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  // The host loop kept its rate through all of it.
  const size_t at = stopped.out.find(" per second)");
  ASSERT_NE(at, std::string::npos) << stopped.out;
  // Goes back from " per second)" to the nearest opening bracket, so "(59.9 per second)" gives
  // 59.9.
  const double hostRate = atof(stopped.out.c_str() + stopped.out.rfind('(', at) + 1);
  EXPECT_NEAR(hostRate, kHostRate, 0.05 * kHostRate) << stopped.out;
  for (const std::string& line : Lines(stopped.out)) {
    if (line.find("host thread per frame") != std::string::npos || line.find("viewer:") == 0) {
      printf("%s\n", line.c_str());
    }
  }
  // Stopped after the tool, so the tool's figures cover a stream that was still running when it
  // ended.
  sim.Stop(10.0);
}

// The page's key H reaches the host loop, which resets the heading while capturing: the
// page's status counts it, the tool says so, and the frames go on across it.
TEST_F(Viewer, TheKeyHResetsTheHeadingOfALiveSession) {
  ToolProcess sim({"sim", "transponder", "--channel", "6", "--seconds", "120", "--drift", "0.5", "--seed", "3"},
                  dir_->path(), "sim-heading");
  ToolProcess tool({"view", "--channel", "6", "--listen", "127.0.0.1:0", "--timeout", "20"}, dir_->path(),
                   "view-heading");
  const std::string url = WaitForUrl(tool, 30.0);
  ASSERT_FALSE(url.empty()) << tool.OutputSoFar();
  const ClientRun page = RunPage(*client_, {"heading", url});
  ASSERT_TRUE(page.ok) << page.output;
  const auto heading = page.Records("HEADING");
  ASSERT_EQ(heading.size(), 1u) << page.output;
  EXPECT_EQ(heading[0][0], "1") << page.output;
  EXPECT_EQ(heading[0][1], "0") << page.output;
  const auto after = page.Records("AFTER");
  ASSERT_EQ(after.size(), 1u) << page.output;
  // Thirty frames are half a second at 60 per second, so a stream that stalls at the reset does
  // not pass.
  EXPECT_GT(atoi(after[0][1].c_str()), atoi(after[0][0].c_str()) + 30) << page.output;
  const ToolRun stopped = tool.Stop(20.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("heading reset (asked by a page): each sensor's heading"), std::string::npos)
      << stopped.out;
  sim.Stop(10.0);
}

TEST_F(Viewer, TheDemoIsShownLiveAndServedUntilCtrlC) {
  ToolProcess demo({"demo", "--view", "--listen", "127.0.0.1:0", "--out", Path("viewed"), "--seconds", "6"},
                   dir_->path(), "demo-view");
  const std::string url = WaitForUrl(demo, 30.0);
  ASSERT_FALSE(url.empty()) << demo.OutputSoFar();
  const ClientRun page = RunPage(*client_, {"live", url, "1", "2"});
  ASSERT_TRUE(page.ok) << page.output;
  EXPECT_EQ(page.First("STEP"), "capturing");
  const auto rate = page.Records("RATE");
  ASSERT_EQ(rate.size(), 1u) << page.output;
  EXPECT_NEAR(atof(rate[0][2].c_str()), 1.0, 0.1) << page.output;
  // After the capture the demo keeps serving, its files written, until it is asked to end.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Running out of time is not reported here; the check on the final output below catches it.
  while (demo.OutputSoFar().find("viewer: still at") == std::string::npos && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Checked before Stop, because the files have to be there while the demo is still serving.
  EXPECT_TRUE(fs::exists(Path("viewed/demo.qvm")));
  const ToolRun stopped = demo.Stop(15.0);
  EXPECT_EQ(stopped.exitCode, 0) << stopped.err;
  EXPECT_NE(stopped.out.find("viewer: still at"), std::string::npos) << stopped.out;
}

TEST_F(Viewer, OnlyThePagesOwnFilesAndOriginAreServed) {
  ToolProcess tool({"view", Path("demo.bvh"), "--listen", "127.0.0.1:0"}, dir_->path(), "view-security");
  const std::string url = WaitForUrl(tool, 30.0);
  ASSERT_FALSE(url.empty()) << tool.OutputSoFar();
  const int port = PortOf(url);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  // rfind with position 0 tests only the start of the reply. These two requests show that the
  // server answers, which gives the refusals below their meaning.
  EXPECT_EQ(Get(port, "/", host).rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_EQ(Get(port, "/viewer.js", host).rfind("HTTP/1.1 200", 0), 0u);
  // Dot segments written plainly, percent-encoded in either case, in part and twice over, then
  // absolute paths, and last two paths that are not files of the page.
  for (const char* path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/%2e%2e/etc/passwd", "/..%2f..%2f..%2fetc%2fpasswd",
                           "/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd", "/viewer.js/../../../../etc/passwd",
                           "/.%2e/.%2e/.%2e/etc/passwd", "/%252e%252e/etc/passwd", "//etc/passwd", "/etc/passwd",
                           "/npm/node_modules/three/package.json", "/CMakeFiles/"}) {
    const std::string reply = Get(port, path, host);
    EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), std::string::npos) << path << "\n" << reply;
    // Looks for the contents too, in case they came with a status other than 200.
    EXPECT_EQ(reply.find("root:"), std::string::npos) << path;
  }
  // A name that someone's DNS points at this machine is not this server's.
  EXPECT_EQ(Get(port, "/", "attacker.example:" + std::to_string(port)).rfind("HTTP/1.1 200", 0), std::string::npos);

  EXPECT_EQ(Upgrade(port, host, "http://" + host).rfind("HTTP/1.1 101", 0), 0u);
  // Another site, the literal "null", no Origin at all, the right host with the next port, and the
  // right host with another scheme: scheme, host and port must all match.
  for (const std::string& origin : {std::string("http://attacker.example"), std::string("null"), std::string(""),
                                    "http://127.0.0.1:" + std::to_string(port + 1), "https://" + host}) {
    EXPECT_EQ(Upgrade(port, host, origin).rfind("HTTP/1.1 101", 0), std::string::npos) << "origin " << origin;
  }
  // Here Host and Origin agree with each other but name another site, so a server that merely
  // compared the two would accept it.
  EXPECT_EQ(Upgrade(port, "attacker.example:" + std::to_string(port), "http://attacker.example:" + std::to_string(port))
                .rfind("HTTP/1.1 101", 0),
            std::string::npos);
  // And as a browser does it, from a page of another site.
  const ClientRun foreign = RunPage(*client_, {"origin", url});
  EXPECT_EQ(foreign.First("FOREIGN"), "refused") << foreign.output;

  const ToolRun stopped = tool.Stop(15.0);
  EXPECT_EQ(stopped.exitCode, 0);
  EXPECT_NE(stopped.out.find("refused"), std::string::npos);
}

TEST_F(Viewer, PageFilesThatAreLinksAreRefused) {
  const fs::path assets = Path("assets");
  // Works on a copy, so the page files beside the tool stay as they are for the other tests.
  fs::copy(fs::path(QUVO_TOOL).parent_path() / "viewer", assets, fs::copy_options::recursive);
  // create_symlink fails if the name is already taken, so the real file goes first.
  fs::remove(assets / "viewer.css");
  fs::create_symlink("/etc/passwd", assets / "viewer.css");
  // Set in this process for the tool to inherit, and removed right after the run so that tools
  // started later use their usual page files.
  setenv("QUVO_VIEWER_DIR", assets.c_str(), 1);
  // RunTool waits for the tool to end by itself: it is expected to give up at start with exit code
  // 1, not to serve the remaining files.
  const ToolRun run = RunTool({"view", Path("demo.bvh"), "--listen", "127.0.0.1:0"}, dir_->path(), 30.0);
  unsetenv("QUVO_VIEWER_DIR");
  EXPECT_EQ(run.exitCode, 1) << run.out;
  EXPECT_NE(run.err.find("viewer.css: a symbolic link"), std::string::npos) << run.err;
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
