// The channel announcement on real interfaces: two network namespaces of this test's own
// (its private one and one made with ip netns) joined by veth pairs, a listener on the far
// side. Checks which interfaces announce for each QUVO_ANNOUNCE setting, the 12 bytes, and
// that each broadcaster sends out of its own interface. Also the setting's rules.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <mutex>
#include <string>

#include "NetworkTestSupport.h"
#include "QvNetwork/QvAnnounceSelection.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "support/PrivateNetwork.h"

namespace {

using quvo::test::Bytes;

// Checks which interfaces carry the channel announcement, first as a pure name match and then with
// real packets. The fixture creates a far namespace and veth pairs, the network system picks its
// interfaces from the setting, and a listener thread in the far namespace records what arrives and
// where. Order matters: the pairs and the setting must exist before QVInitializeNetworkSystem, and
// the pairs before the listener, which looks up its interface indices once. Source address and
// arrival index together show which interface a packet left by.
iQInterfaceAddress Interface(const char* name, int loopback) {
  iQInterfaceAddress address = {};
  strncpy(address.name, name, sizeof(address.name) - 1);
  address.loopback = loopback;
  return address;
}

TEST(AnnounceSetting, SelectsInterfacesByName) {
  const iQInterfaceAddress lo = Interface("lo", 1), eth0 = Interface("eth0", 0), eth1 = Interface("eth1", 0);
  // The rules the table covers: null and empty mean the same as "all"; "all" leaves loopback out,
  // which is selected only when named; blanks around a name in a comma list do not count; and a
  // name must match whole, so "eth" does not select eth0.
  struct {
    const char* setting;
    const iQInterfaceAddress& address;
    int selected;
  } const cases[] = {
      {"all", eth0, 1}, {"all", lo, 0}, {"", eth1, 1}, {nullptr, eth1, 1}, {"none", eth0, 0},
      {"none", lo, 0}, {"lo", lo, 1}, {"lo", eth0, 0}, {"eth0,lo", lo, 1}, {" eth1 , eth0", eth0, 1},
      {"eth", eth0, 0}, {"eth0", eth1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVAnnounceSelects(c.setting, c.address), c.selected)
        << (c.setting != nullptr ? c.setting : "(null)") << " / " << c.address.name;
  }
}

// Walks down the order of precedence: the global if set, else the environment variable, else
// "all". The environment variable is left at "lo" afterwards.
TEST(AnnounceSetting, TheExportedGlobalWinsOverTheEnvironment) {
  const char* saved = qvAnnounceInterfaces;
  setenv("QUVO_ANNOUNCE", "eth7", 1);
  qvAnnounceInterfaces = "none";
  EXPECT_STREQ(QVAnnounceSetting(), "none");
  qvAnnounceInterfaces = nullptr;
  EXPECT_STREQ(QVAnnounceSetting(), "eth7");
  unsetenv("QUVO_ANNOUNCE");
  EXPECT_STREQ(QVAnnounceSetting(), "all");
  setenv("QUVO_ANNOUNCE", "lo", 1);
  qvAnnounceInterfaces = saved;
}

struct Received {
  Bytes bytes;
  std::string source;
  unsigned arrivedOn;  // interface index on the far side
  std::string destination;
};

// A UDP listener on port 9000 in another network namespace, on a thread of its own (the
// namespace is a property of the thread).
class FarListener {
 public:
  // Returns only once the thread has bound its socket or failed to, so ok() and Index() hold their
  // final values from here on. A packet sent after construction finds the port already open.
  explicit FarListener(const std::string& ns) {
    thread_ = std::thread([this, ns] { Run(ns); });
    while (!ready_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~FarListener() {
    stop_.store(true);
    thread_.join();
  }
  bool ok() const { return ok_.load(); }
  unsigned Index(int i) const { return index_[i]; }
  // Hands out a copy and leaves the list as it is, so a later call returns the earlier packets
  // again along with new ones.
  std::vector<Received> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return got_;
  }

 private:
  void Run(const std::string& ns) {
    const int nsFd = open(("/run/netns/" + ns).c_str(), O_RDONLY);
    int fd = -1;
    // setns moves only the calling thread, so the test itself stays in its own namespace. The
    // index lookups and the socket call must come after it, since both act on the namespace the
    // thread is in at that moment.
    if (nsFd >= 0 && setns(nsFd, CLONE_NEWNET) == 0) {
      index_[0] = if_nametoindex("qvb0");
      index_[1] = if_nametoindex("qvb1");
      fd = socket(AF_INET, SOCK_DGRAM, 0);
      const int on = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
      // Makes the kernel attach the arrival interface and destination address to each datagram;
      // the sender's address alone would not show which link it came over.
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof(on));
      struct sockaddr_in local = {};
      local.sin_family = AF_INET;
      local.sin_port = htons(kQVAnnouncePort);
      ok_.store(bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local)) == 0);
    }
    if (nsFd >= 0) close(nsFd);
    // Set on failure too, or the constructor would wait for ever; ok_ tells the two outcomes
    // apart.
    ready_.store(true);
    while (ok_.load() && !stop_.load()) {
      struct pollfd wait = {fd, POLLIN, 0};
      // The 10 ms timeout bounds how long the destructor waits for the thread to notice stop_.
      if (poll(&wait, 1, 10) != 1) continue;
      uint8_t buffer[600];
      // The CMSG macros read cmsghdr structures straight out of this buffer, so it needs their
      // alignment.
      alignas(struct cmsghdr) uint8_t control[256];
      struct sockaddr_in from = {};
      struct iovec vector = {buffer, sizeof(buffer)};
      struct msghdr message = {};
      message.msg_name = &from;
      message.msg_namelen = sizeof(from);
      message.msg_iov = &vector;
      message.msg_iovlen = 1;
      message.msg_control = control;
      message.msg_controllen = sizeof(control);
      const ssize_t n = recvmsg(fd, &message, 0);
      if (n < 0) continue;
      Received r{Bytes(buffer, buffer + n), "", 0, ""};
      char text[INET_ADDRSTRLEN];
      r.source = inet_ntop(AF_INET, &from.sin_addr, text, sizeof(text));
      for (struct cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
          struct in_pktinfo info;
          // Copied out because CMSG_DATA does not promise an address aligned for in_pktinfo.
          memcpy(&info, CMSG_DATA(c), sizeof(info));
          r.arrivedOn = static_cast<unsigned>(info.ipi_ifindex);
          r.destination = inet_ntop(AF_INET, &info.ipi_addr, text, sizeof(text));
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      got_.push_back(r);
    }
    if (fd >= 0) close(fd);
  }

  std::thread thread_;
  std::atomic<bool> ready_{false};
  std::atomic<bool> ok_{false};
  std::atomic<bool> stop_{false};
  unsigned index_[2] = {0, 0};
  std::mutex mutex_;
  std::vector<Received> got_;
};

// Builds the far namespace and `pairs` veth pairs qva<i> (here, 10.231.<i>.1/24) and qvb<i>
// (there, 10.231.<i>.2/24); removes them again. Everything lives inside namespaces of this
// test; the machine's own interfaces are never touched.
class Announcement : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    if (system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    static int serial = 0;
    // Process id and serial number keep the name apart from those of other running test programs
    // and of earlier tests in this one.
    ns_ = "quvo-ann-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
    ASSERT_TRUE(Ip("netns add " + ns_));
    // Set only after the namespace exists, so TearDown, which also runs after a skipped or failed
    // SetUp, does not delete one that was never made.
    made_ = true;
    ASSERT_TRUE(Ip("-n " + ns_ + " link set lo up"));
  }
  void TearDown() override {
    QVReleaseNetworkSystem();
    qvAnnounceInterfaces = "lo";
    // Deleting one end of a pair deletes both at once; a deleted namespace would take its
    // ends with it only later.
    for (int i = 0; i < pairs_; ++i) Ip("link del qva" + std::to_string(i));
    if (made_) Ip("netns del " + ns_);
  }
  bool Ip(const std::string& arguments) { return system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0; }
  void AddPairs(int pairs) {
    // Recorded before the first pair is built, so that TearDown also removes what a half-finished
    // setup left behind.
    pairs_ = pairs;
    for (int i = 0; i < pairs; ++i) {
      const std::string a = "qva" + std::to_string(i), b = "qvb" + std::to_string(i);
      const std::string net = "10.231." + std::to_string(i) + ".";
      ASSERT_TRUE(Ip("link add " + a + " type veth peer name " + b + " netns " + ns_));
      ASSERT_TRUE(Ip("addr add " + net + "1/24 dev " + a));
      ASSERT_TRUE(Ip("link set " + a + " up"));
      ASSERT_TRUE(Ip("-n " + ns_ + " addr add " + net + "2/24 dev " + b));
      ASSERT_TRUE(Ip("-n " + ns_ + " link set " + b + " up"));
    }
  }
  // Returns as soon as enough packets are in, or with fewer at the timeout; the caller has to
  // check the count.
  static std::vector<Received> Collect(FarListener& listener, size_t expected, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (listener.Take().size() < expected && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return listener.Take();
  }

  std::string ns_;
  bool made_ = false;
  int pairs_ = 0;
};

// Numbers go low byte first: 0x0C 0x00 is the total length 12, 0x03 the channel, and 0x2B 0x23 is
// 0x232B = 9003, the port passed to QVBrocastChannel.
const Bytes kChannel3Announcement = {0xAF, 0x00, 0x0C, 0x00, 0x03, 0x2B, 0x23, 0x00, 0x00, 0x01, 0x00, 0x00};

TEST_F(Announcement, AllAnnouncesOncePerInterfaceEachOutOfItsOwn) {
  AddPairs(2);
  qvAnnounceInterfaces = "all";
  QVInitializeNetworkSystem(1);
  ASSERT_EQ(qvNumLocalIp, 2);  // loopback is never among them
  EXPECT_STREQ(qvLocalIps[0], "10.231.0.1");
  EXPECT_STREQ(qvLocalIps[1], "10.231.1.1");
  FarListener listener(ns_);
  ASSERT_TRUE(listener.ok());
  QVBrocastChannel(3, 9003);
  std::vector<Received> got = Collect(listener, 2, 2000);
  // Collect stops at the second packet; this pause gives a surplus third one time to arrive and
  // fail the count below.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  got = listener.Take();
  ASSERT_EQ(got.size(), 2u);
  for (const Received& r : got) {
    SCOPED_TRACE(r.source);
    EXPECT_EQ(r.bytes, kChannel3Announcement);
    EXPECT_EQ(r.destination, "255.255.255.255");
    const int pair = r.source == "10.231.0.1" ? 0 : r.source == "10.231.1.1" ? 1 : -1;
    ASSERT_NE(pair, -1);
    EXPECT_EQ(r.arrivedOn, listener.Index(pair)) << "left through another interface";
  }
  // With exactly two packets, different sources mean one from each interface and not two from the
  // same one.
  EXPECT_NE(got[0].source, got[1].source);
}

TEST_F(Announcement, ANamedInterfaceAloneCarriesTheWaitingChannel) {
  AddPairs(2);
  qvAnnounceInterfaces = "qva1";
  QVInitializeNetworkSystem(1);
  ASSERT_EQ(qvNumLocalIp, 1);
  FarListener listener(ns_);
  ASSERT_TRUE(listener.ok());
  {
    // A connection waiting for its Transponder announces its channel on every Update.
    iQNetworkConnection connection;
    ASSERT_EQ(connection.SetupDeviceConnection(4, &connection, nullptr), 1);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(connection.Update(), 0);
  }
  std::vector<Received> got = Collect(listener, 5, 2000);
  ASSERT_EQ(got.size(), 5u);
  // Same layout as above with channel 4 and port 0x232C = 9004.
  const Bytes expected = {0xAF, 0x00, 0x0C, 0x00, 0x04, 0x2C, 0x23, 0x00, 0x00, 0x01, 0x00, 0x00};
  for (const Received& r : got) {
    EXPECT_EQ(r.bytes, expected);
    EXPECT_EQ(r.source, "10.231.1.1");
    EXPECT_EQ(r.arrivedOn, listener.Index(1));
  }
}

TEST_F(Announcement, NoneSendsNothing) {
  AddPairs(1);
  qvAnnounceInterfaces = "none";
  QVInitializeNetworkSystem(1);
  EXPECT_EQ(qvNumLocalIp, 0);
  FarListener listener(ns_);
  ASSERT_TRUE(listener.ok());
  // Tries both ways an announcement can start: this direct call, and the updates of a waiting
  // connection below.
  QVBrocastChannel(3, 9003);
  {
    iQNetworkConnection connection;
    ASSERT_EQ(connection.SetupDeviceConnection(3, &connection, nullptr), 1);
    for (int i = 0; i < 20; ++i) connection.Update();
  }
  // Silence can only be judged after a wait long enough for a stray packet to have arrived.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(listener.Take().empty());
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
