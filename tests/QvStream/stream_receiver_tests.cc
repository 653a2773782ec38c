// The stream received by programs we did not write, on loopback inside a private network
// namespace:
//  - liblo's oscdump (Debian's liblo-tools) prints every message of every frame, with the
//    VMC type tags, the bundles of a frame under one time tag;
//  - a Node receiver with the npm package osc (UDPPort, metadata on) applies the frames to a
//    T-pose humanoid built with three.js (tests/QvStream/vmc_client): for every frame, in
//    order and none lost, every bone's world rotation matches the library's global joint
//    rotation relative to the bind pose (Unity axes) within 1e-4 rad, the root and the
//    hips sit where the library puts them, and forward kinematics over the rest offsets of
//    the T pose puts every bone where the library's joint is, within 1e-4 m.
// osc and three are installed with npm next to this program once per build tree (pinned in
// vmc_client/package.json; concurrent programs wait on a lock), before the program enters
// its namespace, where no registry is reachable. Without oscdump, node or npm the tests
// skip; a failing install fails them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <set>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StreamHost.h"
#include "support/NodeClient.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

namespace fs = std::filesystem;

bool HaveCommand(const char* name) {
  return system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Frames go out at about 60 Hz, as a host renders them: receivers of other programs read at
// their own pace, and a loaded machine may keep them from reading for a while.
constexpr int kFrameMs = 16;

void SleepMs(int ms) {
  const timespec t = {0, ms * 1000000L};
  nanosleep(&t, nullptr);
}

// --- oscdump ---------------------------------------------------------------------------

// True once some process holds the UDP port (our own bind then fails).
bool PortTaken(int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0;
  close(fd);
  return taken;
}

TEST(StreamReceivers, OscdumpPrintsEveryFramesMessagesWithTheirTypeTags) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  if (!HaveCommand("oscdump")) GTEST_SKIP() << "oscdump (liblo-tools) is not installed";
  TempDir dir;
  const std::string out = dir.path() + "/oscdump.txt";
  const int port = FreeLoopbackPort();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(out.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    const std::string portText = std::to_string(port);
    execlp("oscdump", "oscdump", "-L", portText.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 500 && !PortTaken(port); ++i) SleepMs(10);
  StreamHost host;
  const std::map<std::string, int> bones = host.MappedBones();
  ASSERT_EQ(QvSStartStream(host.id(), "127.0.0.1", port), 1);
  const int frames = 60;
  for (int f = 0; f < frames; ++f) {
    ASSERT_TRUE(host.Solve(f));
    SleepMs(kFrameMs);
  }
  QvSStopStream(host.id());
  auto countT = [&] {
    int n = 0;
    std::istringstream in(ReadText(out));
    for (std::string line; std::getline(in, line);) n += line.find(" /VMC/Ext/T ") != std::string::npos ? 1 : 0;
    return n;
  };
  for (int i = 0; i < 300 && countT() < frames; ++i) SleepMs(10);
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);

  // Lines: "TAG PATH TYPES ARGS..."; a frame ends with its /VMC/Ext/T.
  std::istringstream in(ReadText(out));
  int frame = 0;
  std::set<std::string> tags, bonesOfFrame;
  std::string previousTag;
  int roots = 0, oks = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string tag, path, types;
    fields >> tag >> path >> types;
    tags.insert(tag);
    if (path == "/VMC/Ext/Root/Pos") {
      EXPECT_EQ(types, "sfffffff");
      std::string name;
      fields >> name;
      EXPECT_EQ(name, "\"root\"");
      ++roots;
    } else if (path == "/VMC/Ext/Bone/Pos") {
      EXPECT_EQ(types, "sfffffff");
      std::string name;
      fields >> name;
      bonesOfFrame.insert(name.substr(1, name.size() - 2));
    } else if (path == "/VMC/Ext/OK") {
      EXPECT_EQ(types, "i");
      int loaded = 0;
      fields >> loaded;
      EXPECT_EQ(loaded, 1);
      ++oks;
    } else if (path == "/VMC/Ext/T") {
      EXPECT_EQ(types, "f");
      EXPECT_EQ(roots, 1) << "frame " << frame;
      EXPECT_EQ(oks, 1) << "frame " << frame;
      EXPECT_EQ(bonesOfFrame.size(), bones.size()) << "frame " << frame;
      for (const auto& [bone, joint] : bones) EXPECT_EQ(bonesOfFrame.count(bone), 1u) << bone << " in frame " << frame;
      EXPECT_EQ(tags.size(), 1u) << "the bundles of frame " << frame << " carry different time tags";
      EXPECT_GT(*tags.begin(), previousTag) << "frame " << frame << " is out of order";
      previousTag = *tags.begin();
      tags.clear();
      bonesOfFrame.clear();
      roots = oks = 0;
      ++frame;
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
    }
  }
  EXPECT_EQ(frame, frames) << ReadText(out).substr(0, 2000);
}

// --- the osc package and three.js under Node --------------------------------------------

// The receiver's directory with its packages installed; empty with *error set when it is not.
fs::path PrepareClient(std::string* error) { return InstalledNodeClient(QUVO_VMC_CLIENT_DIR, error); }

struct ReceivedBone {
  Quat rotation;
  Vec3 position;
};

struct ReceivedFrame {
  int tags = 0;
  double t = 0.0;
  Vec3 root{};
  std::map<std::string, ReceivedBone> bones;
};

// Prepared by main, outside the namespace.
struct PreparedClient {
  bool haveNode = false;
  fs::path dir;
  std::string error;
};

PreparedClient& Client() {
  static PreparedClient client;
  return client;
}

class NodeReceiver : public ::testing::TestWithParam<float> {};

TEST_P(NodeReceiver, AppliesEveryFrameToATPoseHumanoidAsTheLibrarySolvedIt) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  if (!Client().haveNode) GTEST_SKIP() << "node or npm is not installed";
  const fs::path client = Client().dir;
  ASSERT_FALSE(client.empty()) << Client().error;

  StreamHost host(GetParam());
  TempDir dir;
  const std::string rest = dir.path() + "/rest.json";
  {
    std::ofstream json(rest);
    json.precision(9);
    json << "{";
    const char* comma = "";
    for (const auto& [bone, p] : host.RestPositions()) {
      json << comma << "\"" << bone << "\": [" << p[0] << ", " << p[1] << ", " << p[2] << "]";
      comma = ", ";
    }
    json << "}\n";
  }
  const int frames = 120;
  const int port = FreeLoopbackPort();
  const std::string command = "node " + Quoted((client / "vmc_receiver.mjs").string()) + " " + std::to_string(port) +
                              " " + Quoted(rest) + " " + std::to_string(frames) + " 20000 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char line[4096];
  while (fgets(line, sizeof(line), pipe) != nullptr) {
    output += line;
    if (strcmp(line, "READY\n") == 0) break;
  }
  ASSERT_NE(output.find("READY"), std::string::npos) << output;

  ASSERT_EQ(QvSStartStream(host.id(), "127.0.0.1", port), 1);
  std::vector<ExpectedFrame> expected;
  for (int f = 0; f < frames; ++f) {
    ASSERT_TRUE(host.Solve(f));
    expected.push_back(host.Expected());
    SleepMs(kFrameMs);
  }
  QvSStopStream(host.id());
  for (size_t n; (n = fread(line, 1, sizeof(line), pipe)) > 0;) output.append(line, n);
  const int status = pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output.substr(0, 2000);

  std::vector<ReceivedFrame> received;
  int ended = -1;
  std::istringstream in(output);
  for (std::string text; std::getline(in, text);) {
    std::istringstream fields(text);
    std::string kind;
    int k = -1;
    fields >> kind >> k;
    if (kind == "FRAME") {
      ASSERT_EQ(k, static_cast<int>(received.size()));
      ReceivedFrame r;
      int bundles = 0;
      fields >> r.t >> r.tags >> bundles;
      received.push_back(r);
    } else if (kind == "ROOT") {
      Vec3& p = received.at(static_cast<size_t>(k)).root;
      fields >> p[0] >> p[1] >> p[2];
    } else if (kind == "ROT" || kind == "POS") {
      std::string bone;
      fields >> bone;
      ReceivedBone& b = received.at(static_cast<size_t>(k)).bones[bone];
      if (kind == "ROT") fields >> b.rotation[0] >> b.rotation[1] >> b.rotation[2] >> b.rotation[3];
      if (kind == "POS") fields >> b.position[0] >> b.position[1] >> b.position[2];
    } else if (kind == "END") {
      ended = k;
    }
  }
  ASSERT_EQ(ended, frames) << "frames lost on loopback\n" << output.substr(0, 3000);
  ASSERT_EQ(received.size(), expected.size());
  double worstAngle = 0.0, worstDistance = 0.0;
  for (size_t f = 0; f < expected.size(); ++f) {
    const ReceivedFrame& r = received[f];
    const ExpectedFrame& e = expected[f];
    EXPECT_EQ(r.tags, 1) << "frame " << f << ": its bundles carry different time tags";
    if (f > 0) {
      EXPECT_GT(r.t, received[f - 1].t) << "frame " << f << " arrived out of order";
    }
    EXPECT_LE(Distance(r.root, e.root), 1e-4) << "root, frame " << f;
    ASSERT_EQ(r.bones.size(), e.bones.size()) << "frame " << f;
    for (const auto& [bone, want] : e.bones) {
      const auto got = r.bones.find(bone);
      ASSERT_NE(got, r.bones.end()) << bone << " missing in frame " << f;
      const double angle = AngleBetween(got->second.rotation, want.rotation);
      const double distance = Distance(got->second.position, want.position);
      worstAngle = std::max(worstAngle, angle);
      worstDistance = std::max(worstDistance, distance);
      EXPECT_LE(angle, 1e-4) << bone << " rotation, frame " << f;
      EXPECT_LE(distance, 1e-4) << bone << " position, frame " << f;
    }
  }
  RecordProperty("worst_angle_rad", std::to_string(worstAngle));
  RecordProperty("worst_distance_m", std::to_string(worstDistance));
  // The take must move: a still pose would match whatever the rotations meant.
  double swing = 0.0;
  for (const ExpectedFrame& e : expected) {
    swing = std::max(swing, AngleBetween(expected.front().bones.at("LeftLowerArm").rotation,
                                         e.bones.at("LeftLowerArm").rotation));
  }
  EXPECT_GT(swing, 0.3) << "the forearm hardly moved";
}

INSTANTIATE_TEST_SUITE_P(HipsBind, NodeReceiver, ::testing::Values(0.0f, 0.7f),
                         [](const ::testing::TestParamInfo<float>& info) {
                           return info.param == 0.0f ? std::string("UnitBindRotations") : std::string("TurnedHips");
                         });

}  // namespace
}  // namespace quvo::test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The install needs the registry, which the private namespace cannot reach; not when the
  // tests are only listed or only oscdump's is run.
  const std::string filter = ::testing::GTEST_FLAG(filter);
  const bool nodeWanted = !::testing::GTEST_FLAG(list_tests) && filter.rfind("StreamReceivers.", 0) != 0;
  quvo::test::PreparedClient& client = quvo::test::Client();
  client.haveNode = quvo::test::HaveCommand("node") && quvo::test::HaveCommand("npm");
  if (client.haveNode && nodeWanted) client.dir = quvo::test::PrepareClient(&client.error);
  quvo::test::EnterPrivateNetwork();
  return RUN_ALL_TESTS();
}
