// What goes on the wire: every frame in bundles that share one time tag, no datagram over
// QVS_MAX_DATAGRAM_BYTES, each message once per frame in order (root, bones, OK, T), for the
// 24 joints of the standard humanoid and for a skeleton of 55 bones with long names. The
// datagrams are caught with a plain UDP socket; liblo reads the messages back.
#include <gtest/gtest.h>
#include <lo/lo.h>
#include <lo/lo_lowlevel.h>
#include <string.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "StreamHost.h"
#include "support/LoopbackReceiver.h"
#include "support/PrivateNetwork.h"

namespace quvo::test {
namespace {

struct Datagram {
  std::vector<unsigned char> bytes;
};

// A loopback receiver that keeps every datagram.
class Catcher {
 public:
  int port() const { return socket_.port(); }
  std::vector<Datagram> Drain() {
    std::vector<Datagram> out;
    unsigned char buffer[65536];
    for (ssize_t n; (n = recv(socket_.fd(), buffer, sizeof(buffer), MSG_DONTWAIT)) >= 0;) {
      out.push_back({std::vector<unsigned char>(buffer, buffer + n)});
    }
    return out;
  }

 private:
  quvo::test::LoopbackReceiver socket_;
};

struct Element {
  std::string path;
  std::string types;
  std::string name;  // first argument when it is a string
};

uint32_t BigEndian32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// A bundle's time tag and messages; false when the datagram is not a well-formed bundle.
bool ReadBundle(const Datagram& d, uint64_t* tag, std::vector<Element>* out) {
  const auto& b = d.bytes;
  if (b.size() < 16 || memcmp(b.data(), "#bundle\0", 8) != 0) return false;
  *tag = (uint64_t(BigEndian32(&b[8])) << 32) | BigEndian32(&b[12]);
  for (size_t at = 16; at < b.size();) {
    if (at + 4 > b.size()) return false;
    const size_t size = BigEndian32(&b[at]);
    at += 4;
    if (at + size > b.size()) return false;
    int result = 0;
    lo_message m = lo_message_deserialise(const_cast<unsigned char*>(&b[at]), size, &result);
    if (m == nullptr) return false;
    Element e;
    e.path = reinterpret_cast<const char*>(&b[at]);
    e.types = lo_message_get_types(m);
    if (!e.types.empty() && e.types[0] == 's') e.name = &lo_message_get_argv(m)[0]->s;
    lo_message_free(m);
    out->push_back(e);
    at += size;
  }
  return true;
}

struct SizeCase {
  const char* label;
  int bones;  // 0: the standard humanoid, all 24 joints named
};

class StreamDatagrams : public ::testing::TestWithParam<SizeCase> {};

TEST_P(StreamDatagrams, FramesFitInDatagramsAndKeepTheirOrder) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  const SizeCase& c = GetParam();
  std::unique_ptr<StreamHost> humanoid;
  int id = 0;
  std::vector<std::string> names;
  if (c.bones == 0) {
    humanoid = std::make_unique<StreamHost>();
    id = humanoid->id();
    // The joints no default covers get names of their own, so every joint is streamed.
    QvSSetBoneName(id, humanoid->joints().headEnd, "HeadTop");
    QvSSetBoneName(id, humanoid->joints().leftToeEnd, "LeftToeTip");
    QvSSetBoneName(id, humanoid->joints().rightToeEnd, "RightToeTip");
    for (int j = 0; j < humanoid->joints().count; ++j) {
      char bone[64];
      ASSERT_EQ(QvSGetBoneName(id, j, bone), 1) << j;
      names.push_back(bone);
    }
  } else {
    // A chain of bones, each named with the longest name a bone may have (63 characters).
    id = QvCStartMocap(-1);
    QvCBeginSkeleton(id, c.bones);
    float q[4] = {1, 0, 0, 0}, top[3] = {0, 0, 1}, step[3] = {0, 0, 0.01f};
    for (int j = 0; j < c.bones; ++j) {
      const std::string name = "B" + std::to_string(j), parent = j > 0 ? "B" + std::to_string(j - 1) : "";
      QvCAddBoneJoint(id, name.c_str(), parent.c_str(), q, j == 0 ? top : step);
    }
    QvCAttachControllerToJoint(id, 6, 0);
    QvCEndSkeleton(id);
    for (int j = 0; j < c.bones; ++j) {
      std::string bone = "Bone" + std::to_string(j) + "_";
      bone += std::string(63 - bone.size(), 'x');
      ASSERT_EQ(QvSSetBoneName(id, j, bone.c_str()), 1);
      names.push_back(bone);
    }
  }
  Catcher catcher;
  ASSERT_EQ(QvSStartStream(id, "127.0.0.1", catcher.port()), 1);
  const int frames = 30;
  std::vector<Datagram> datagrams;
  for (int f = 0; f < frames; ++f) {
    ASSERT_TRUE(humanoid ? humanoid->Solve(f) : QvCGenerateMotionFromMocapData(id, true, true, true, false, false));
    for (Datagram& d : catcher.Drain()) datagrams.push_back(std::move(d));
  }
  QvSStopStream(id);
  if (!humanoid) QvCFinishMocap(id);

  // Every frame: root, the bones in joint order, OK, T; its bundles share one time tag.
  std::vector<std::string> expected = {"/VMC/Ext/Root/Pos root"};
  for (const std::string& n : names) expected.push_back("/VMC/Ext/Bone/Pos " + n);
  expected.push_back("/VMC/Ext/OK");
  expected.push_back("/VMC/Ext/T");
  size_t largest = 0;
  std::vector<std::string> seen;
  std::vector<int> datagramsPerFrame;
  uint64_t previous = 0;
  int framesSeen = 0, perFrame = 0;
  for (const Datagram& d : datagrams) {
    largest = std::max(largest, d.bytes.size());
    EXPECT_LE(d.bytes.size(), size_t{QVS_MAX_DATAGRAM_BYTES});
    uint64_t tag = 0;
    std::vector<Element> elements;
    ASSERT_TRUE(ReadBundle(d, &tag, &elements)) << "datagram " << seen.size();
    if (seen.empty()) {
      EXPECT_GT(tag, previous) << "frame " << framesSeen << " is not later than the one before";
      previous = tag;
    }
    EXPECT_EQ(tag, previous) << "a bundle of frame " << framesSeen << " carries another time tag";
    ++perFrame;
    for (const Element& e : elements) {
      seen.push_back(e.path + (e.name.empty() ? "" : " " + e.name));
      const bool transform = e.path == "/VMC/Ext/Root/Pos" || e.path == "/VMC/Ext/Bone/Pos";
      EXPECT_EQ(e.types, transform ? "sfffffff" : e.path == "/VMC/Ext/OK" ? "i" : "f") << e.path;
    }
    if (!seen.empty() && seen.back() == "/VMC/Ext/T") {
      EXPECT_EQ(seen, expected) << "frame " << framesSeen;
      seen.clear();
      ++framesSeen;
      datagramsPerFrame.push_back(perFrame);
      perFrame = 0;
    }
  }
  EXPECT_EQ(framesSeen, frames) << "every solved frame arrives whole";
  EXPECT_TRUE(seen.empty()) << "a frame was cut off";
  if (c.bones > 0) {
    EXPECT_GE(datagramsPerFrame.front(), 3) << "55 long-named bones take several datagrams";
  }
  RecordProperty("largest_datagram_bytes", static_cast<int>(largest));
}

INSTANTIATE_TEST_SUITE_P(Skeletons, StreamDatagrams,
                         ::testing::Values(SizeCase{"standard_humanoid_24_joints", 0}, SizeCase{"chain_of_55_bones", 55}),
                         [](const ::testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quvo::test

QUVO_PRIVATE_NETWORK_TEST_MAIN()
