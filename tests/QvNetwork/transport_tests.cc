// The network transport on loopback inside a private network namespace: network system
// start and release, the TCP server's hello handling and node life cycle, its bad input
// (split, foreign or short hellos, hellos that never complete, peers that vanish, more
// peers than nodes), sends that raise no SIGPIPE, the UDP receive thread, that no loop
// spins while idle, the bounded wait for a listen loop that is held, and releases that give
// up on a held listen loop or on jobs still queued: nothing freed under them, nothing kept.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <dirent.h>
#include <sys/socket.h>

#include <mutex>
#include <string>

#include "NetworkTestSupport.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "QvNetwork/iQTCPClient.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"
#include "support/PrivateNetwork.h"
#include "support/ThreadGate.h"

// The tests' way to a node's lock.
struct QVTCPNodeTestAccess {
  static iQCriticalSection& Lock(iQTCPNode* node) { return node->nodeLock; }
};

namespace {

using quvo::test::Bytes;
using quvo::test::Concat;

bool Eventually(const std::function<bool()>& pred, int timeoutMs = 3000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

Bytes Hello(int channel) { return Bytes{0xAF, 0, 12, 0, static_cast<uint8_t>(channel), 0x28, 0x23, 0, 0, 1, 0, 0}; }

// A blocking TCP peer of the server on loopback.
class Peer {
 public:
  Peer() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(kQVTCPServerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)) == 0;
  }
  ~Peer() { Close(); }
  bool connected() const { return connected_; }
  void Send(const Bytes& bytes) { send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  // True when the server closed the connection within timeoutMs.
  bool ClosedByServer(int timeoutMs) {
    struct pollfd wait = {fd_, POLLIN, 0};
    if (poll(&wait, 1, timeoutMs) != 1) return false;
    uint8_t byte;
    return recv(fd_, &byte, 1, MSG_DONTWAIT) == 0;
  }

 private:
  int fd_;
  bool connected_ = false;
};

// What the server's connected function and the adopter's received function saw.
struct Adoption {
  std::atomic<int> result{1};  // what the connected function answers
  std::atomic<int> calls{0};
  std::atomic<int> channel{-1};
  std::atomic<int> ends{0};    // zero-length receives (the peer went away)
  std::mutex mutex;
  std::string received;
  std::string Received() {
    std::lock_guard<std::mutex> lock(mutex);
    return received;
  }
};
Adoption* adoption = nullptr;

void AdopterReceived(int length, unsigned char* data, void*) {
  if (length <= 0) {
    adoption->ends.fetch_add(1);
    return;
  }
  std::lock_guard<std::mutex> lock(adoption->mutex);
  adoption->received.append(reinterpret_cast<char*>(data), static_cast<size_t>(length));
}

int AdopterConnected(iQTCPNode* node) {
  adoption->calls.fetch_add(1);
  adoption->channel.store(node->GetChannelUnlocked());
  if (adoption->result.load() == 0) return 0;
  // Runs under the node's lock: the unlocked forms.
  node->SetUsing(1, 0);
  node->BindReceivedFunctionUnlocked(AdopterReceived, nullptr);
  return 1;
}

double CpuSeconds() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class NetworkSystem : public ::testing::Test {
 protected:
  void SetUp() override { QUVO_REQUIRE_PRIVATE_NETWORK(); }
  void TearDown() override { QVReleaseNetworkSystem(); }
};

TEST_F(NetworkSystem, StartZeroMakesOnlyThePool) {
  QVInitializeNetworkSystem(0);
  EXPECT_NE(QVGetNetworkThreadPoolId(), 0u);
  EXPECT_EQ(QVGetTCPServer(), nullptr);
  EXPECT_EQ(qvNumLocalIp, 0);
  QVReleaseNetworkSystem();
  EXPECT_EQ(QVGetNetworkThreadPoolId(), 0u);
  QVReleaseNetworkSystem();  // nothing left: nothing happens
  EXPECT_EQ(QVGetTCPServer(), nullptr);
}

TEST_F(NetworkSystem, StartListensAndAnnouncesOnTheChosenInterfacesOnly) {
  QVInitializeNetworkSystem(1);
  iQTCPServer* server = QVGetTCPServer();
  ASSERT_NE(server, nullptr);
  EXPECT_EQ(server->GetPort(), kQVTCPServerPort);
  EXPECT_EQ(server->GetMaxConnections(), 64);
  iQSyThreadPool* pool = QVGetThreadPool(QVGetNetworkThreadPoolId());
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(pool->GetPoolSize(), 65);
  // This program announces on loopback only (the private-network helper chose "lo").
  ASSERT_EQ(qvNumLocalIp, 1);
  EXPECT_STREQ(qvLocalIps[0], "127.0.0.1");
  EXPECT_STREQ(qvUDPBrocasters[0]->GetInterfaceName(), "lo");
  EXPECT_EQ(qvUDPBrocasters[0]->GetLocalAddress().Port(), kQVAnnouncePort);
  EXPECT_EQ(Bytes(qvBrocastServerData, qvBrocastServerData + 4), (Bytes{0xAF, 0x00, 0x0C, 0x00}));
}

TEST_F(NetworkSystem, ASecondStartReplacesTheFirstInsteadOfOrphaningIt) {
  QVInitializeNetworkSystem(1);
  QVInitializeNetworkSystem(1);
  int pools = 0;
  for (int i = 0; i < qvNumThreadPool; ++i) pools += qvThreadPool[i] != nullptr ? 1 : 0;
  EXPECT_EQ(pools, 1) << "the first network pool was left behind";
  EXPECT_NE(QVGetThreadPool(QVGetNetworkThreadPoolId()), nullptr);
  Peer peer;
  EXPECT_TRUE(peer.connected());  // the new server listens on the same port
  EXPECT_TRUE(Eventually([] { return QVGetTCPServer()->GetNumConnections() == 1; }));
}

class Server : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    adoption = &state;
    QVInitializeNetworkSystem(1);
    server = QVGetTCPServer();
    ASSERT_NE(server, nullptr);
    server->BindConnectedFunction(AdopterConnected, nullptr, nullptr);
  }
  void TearDown() override {
    QVReleaseNetworkSystem();
    qvTCPHelloTimeoutMs = 10000;
    adoption = nullptr;
  }
  int OpenNodes() { return server->GetNumConnections(); }

  Adoption state;
  iQTCPServer* server = nullptr;
};

TEST_F(Server, AHelloInTwoSegmentsIsCompletedAndWhatFollowsGoesToTheAdopter) {
  Peer peer;
  ASSERT_TRUE(peer.connected());
  const Bytes hello = Hello(7);
  peer.Send(Bytes(hello.begin(), hello.begin() + 5));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(state.calls.load(), 0);
  peer.Send(Concat({Bytes(hello.begin() + 5, hello.end()), Bytes{'a', 'b', 'c'}}));
  ASSERT_TRUE(Eventually([&] { return state.Received() == "abc"; })) << state.Received();
  EXPECT_EQ(state.calls.load(), 1);
  EXPECT_EQ(state.channel.load(), 7);
  peer.Send(Bytes{'d'});
  EXPECT_TRUE(Eventually([&] { return state.Received() == "abcd"; }));
}

TEST_F(Server, FirstPacketsThatAreNoHelloAreDroppedAndTheNodeKeepsWaiting) {
  Peer peer;
  peer.Send(Bytes{0x4C, 0, 5, 0, 3});           // not a hello
  peer.Send(Bytes{0xAF, 0, 4, 0});              // a hello too short to name a channel
  peer.Send(Bytes{0xAF, 0, 0x01, 0x10, 3});     // longer than any hello: not held
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(state.calls.load(), 0);
  EXPECT_EQ(OpenNodes(), 1);
  peer.Send(Hello(2));
  EXPECT_TRUE(Eventually([&] { return state.calls.load() == 1; }));
  EXPECT_EQ(state.channel.load(), 2);
}

TEST_F(Server, ARefusedHelloClosesTheConnectionAndFreesItsNode) {
  state.result.store(0);
  Peer peer;
  peer.Send(Hello(3));
  EXPECT_TRUE(peer.ClosedByServer(3000));
  EXPECT_TRUE(Eventually([&] { return OpenNodes() == 0; }));
  Peer next;  // the node can be taken again
  EXPECT_TRUE(Eventually([&] { return OpenNodes() == 1; }));
}

TEST_F(Server, APeerThatClosesBeforeItsHelloReleasesItsNode) {
  Peer peer;
  peer.Send(Bytes{0xAF, 0, 12});
  ASSERT_TRUE(Eventually([&] { return OpenNodes() == 1; }));
  peer.Close();
  EXPECT_TRUE(Eventually([&] { return OpenNodes() == 0; }));
  EXPECT_EQ(state.calls.load(), 0);
}

TEST_F(Server, AHelloThatNeverCompletesIsGivenUp) {
  qvTCPHelloTimeoutMs = 150;
  Peer peer;
  peer.Send(Bytes{0xAF, 0, 200, 0, 1});  // claims 200 bytes, sends 5
  EXPECT_TRUE(peer.ClosedByServer(3000));
  EXPECT_EQ(OpenNodes(), 0);
}

TEST_F(Server, AConnectionBeyondTheLastNodeIsClosedNotLeaked) {
  std::vector<std::unique_ptr<Peer>> peers;
  for (int i = 0; i < 64; ++i) peers.push_back(std::make_unique<Peer>());
  ASSERT_TRUE(Eventually([&] { return OpenNodes() == 64; }));
  Peer extra;
  EXPECT_TRUE(extra.ClosedByServer(3000));
  EXPECT_EQ(OpenNodes(), 64);
  peers.clear();
  EXPECT_TRUE(Eventually([&] { return OpenNodes() == 0; }));
}

// A node whose lock cannot be taken is left alone by every step of the server: it is not
// counted, handed out, claimed, polled or expired; the next node serves instead. Once its
// lock is usable again the node goes on where it was.
TEST_F(Server, ANodeWhoseLockCannotBeTakenIsSkipped) {
  qvTCPHelloTimeoutMs = 100;
  iQTCPNode* first = server->GetClientConnections()[0];
  Peer waiting;  // takes node 0 and says nothing yet
  // The peer address is the claim's last step.
  ASSERT_TRUE(Eventually([&] {
    char ip[kQVPeerIPSize];
    first->GetIP(ip);
    return ip[0] != 0;
  }));
  qvTCPHelloTimeoutMs = 0;  // the silent peer is not given up while its node is unusable
  iQCriticalSection& lock = QVTCPNodeTestAccess::Lock(first);
  const int16_t identifier = lock.sectionId;
  __atomic_store_n(&lock.sectionId, static_cast<int16_t>(0), __ATOMIC_RELEASE);  // the listen thread reads it

  EXPECT_EQ(OpenNodes(), 0);
  EXPECT_EQ(server->GetIdleClientConnection(0), nullptr);
  EXPECT_EQ(server->GetIdleClientConnection(1), nullptr);
  EXPECT_EQ(first->IsUsing(), 0) << "an unusable node was marked taken";
  EXPECT_EQ(first->ReleaseIfPending(), 0);
  EXPECT_EQ(first->Send("x", 1), -1);

  Peer other;
  other.Send(Hello(4));
  ASSERT_TRUE(Eventually([&] { return state.calls.load() == 1; }));
  EXPECT_EQ(state.channel.load(), 4);
  EXPECT_EQ(server->GetClientConnections()[1]->GetChannel(), 4) << "the next node serves";
  waiting.Send(Hello(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(state.calls.load(), 1) << "the unusable node was read";
  EXPECT_EQ(server->GetClientConnectionByChannel(5), nullptr);

  __atomic_store_n(&lock.sectionId, identifier, __ATOMIC_RELEASE);
  EXPECT_TRUE(Eventually([&] { return state.calls.load() == 2; }));
  EXPECT_EQ(state.channel.load(), 5);
  EXPECT_EQ(first->GetChannel(), 5);
  EXPECT_EQ(OpenNodes(), 2);
}

TEST_F(Server, AnAdoptedPeerThatGoesAwayIsReportedOnceAndNotPolledAgain) {
  Peer peer;
  peer.Send(Hello(4));
  ASSERT_TRUE(Eventually([&] { return state.calls.load() == 1; }));
  const double before = CpuSeconds();
  peer.Close();
  ASSERT_TRUE(Eventually([&] { return state.ends.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(state.ends.load(), 1);
  // A socket at end-of-file that stayed in the wait set would keep the loop busy.
  EXPECT_LT(CpuSeconds() - before, 0.15);
}

TEST_F(Server, SendingToAVanishedPeerRaisesNoSignal) {
  Peer peer;
  peer.Send(Hello(4));
  ASSERT_TRUE(Eventually([&] { return state.calls.load() == 1; }));
  iQTCPNode* adopted = nullptr;
  for (int i = 0; i < server->GetMaxConnections(); ++i) {
    if (server->GetClientConnections()[i]->IsUsing() != 0) adopted = server->GetClientConnections()[i];
  }
  ASSERT_NE(adopted, nullptr);
  peer.Close();
  ASSERT_TRUE(Eventually([&] { return state.ends.load() == 1; }));
  int result = 0;
  for (int i = 0; i < 20 && result >= 0; ++i) result = adopted->Send("abc", 3);  // EPIPE, not SIGPIPE
  EXPECT_LT(result, 0);
}

TEST_F(Server, ThePlainClientReachesTheServer) {
  iQTCPClient client;
  ASSERT_EQ(client.Connect("127.0.0.1", kQVTCPServerPort), 1);
  const Bytes hello = Hello(9);
  EXPECT_EQ(client.Send(reinterpret_cast<const char*>(hello.data()), 12), 12);
  EXPECT_TRUE(Eventually([&] { return state.channel.load() == 9; }));
  client.Close();
  EXPECT_EQ(client.GetSocketId(), -1);
}

TEST_F(Server, IdleLoopsWaitInsteadOfSpinning) {
  Peer peer;
  peer.Send(Hello(5));
  ASSERT_TRUE(Eventually([&] { return state.calls.load() == 1; }));
  iQUDPSocket frames(nullptr, 9105);
  ASSERT_EQ(frames.BeBroadcaster(0, 1, 1), 1);
  const double before = CpuSeconds();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Listen loop, one adopted node, one UDP receive thread, 500 ms: a spinning loop alone
  // would burn the whole half second.
  EXPECT_LT(CpuSeconds() - before, 0.1);
  frames.SetRunning(0);
  EXPECT_TRUE(Eventually([&] { return frames.IsThreadEnable() == 0; }));
}

quvo::test::ThreadGate* listenGate = nullptr;
int HeldConnected(iQTCPNode*) {
  listenGate->Hold();
  return 0;
}

// The listen loop is held inside the connected function of a peer's hello.
TEST_F(Server, TheWaitForAHeldListenLoopRunsOutAndThenSeesItsEnd) {
  quvo::test::ThreadGate gate;
  listenGate = &gate;
  server->BindConnectedFunction(HeldConnected, nullptr, nullptr);
  Peer peer;
  peer.Send(Hello(6));
  ASSERT_TRUE(gate.WaitHeld(5000));
  server->SetServerRunning(0);
  EXPECT_EQ(server->WaitListenLoopEnded(20), 0);
  EXPECT_EQ(server->IsListenLoopActive(), 1);
  gate.Open();
  EXPECT_EQ(server->WaitListenLoopEnded(5000), 1);
  EXPECT_EQ(server->IsListenLoopActive(), 0);
  EXPECT_EQ(server->WaitListenLoopEnded(0), 1);  // an ended loop needs no wait
  listenGate = nullptr;
}

// The release logs that its wait ran out; the loop, let go then, frees the server as it
// ends (the address sanitizer checks that everything is freed).
TEST_F(Server, AReleaseThatGivesUpOnTheListenLoopLogsItAndFreesEverything) {
  quvo::test::ThreadGate gate;
  listenGate = &gate;
  server->BindConnectedFunction(HeldConnected, nullptr, nullptr);
  Peer peer;
  peer.Send(Hello(6));
  ASSERT_TRUE(gate.WaitHeld(5000));
  qvNetworkReleaseWaitMs = 20;
  {
    quvo::test::OpenGateOnLog log(&gate, "listen thread still running after 20 ms");
    QVReleaseNetworkSystem();
    EXPECT_EQ(log.Seen(), 1);
  }
  qvNetworkReleaseWaitMs = 1000;
  EXPECT_EQ(QVGetTCPServer(), nullptr);
  EXPECT_EQ(QVGetNetworkThreadPoolId(), 0u);
  listenGate = nullptr;
}

// An adopter held inside the connected function, and what it is handed after the release.
std::atomic<int> releaseReturned{0};
std::atomic<int> deliveredAfterRelease{0};
void HeldAdopterReceived(int, unsigned char*, void*) {
  if (releaseReturned.load() != 0) deliveredAfterRelease.fetch_add(1);
}
int HeldAdopter(iQTCPNode* node) {
  listenGate->Hold();
  node->SetUsing(1, 0);
  node->BindReceivedFunctionUnlocked(HeldAdopterReceived, nullptr);
  return 1;
}

// The library stops while its listen loop is held inside the connected function of a hello
// and starts again while the loop is still held. The release gives up on the loop, which
// keeps the old server, its nodes and their hello buffers (the scratch heap goes with the
// stop) and frees them once let go, closing the old peer's connection; the new server
// listens on the same port meanwhile, and the old adopter is handed nothing after the
// release; a start after the loop ended works too. The address sanitizer reports a use after
// free or a leak otherwise.
TEST(HeldListenLoop, TheLibraryStopsAndStartsAgainWhileItsListenLoopIsHeld) {
  QUVO_REQUIRE_PRIVATE_NETWORK();
  struct Restore {
    int releaseWait = qvNetworkReleaseWaitMs;
    int poolWait = qvThreadPoolShutdownWaitMs;
    ~Restore() {
      qvNetworkReleaseWaitMs = releaseWait;
      qvThreadPoolShutdownWaitMs = poolWait;
      adoption = nullptr;
      listenGate = nullptr;
    }
  } restore;
  qvNetworkReleaseWaitMs = 20;
  qvThreadPoolShutdownWaitMs = 20;
  releaseReturned = 0;
  deliveredAfterRelease = 0;
  quvo::test::ThreadGate gate;
  quvo::test::ThreadGate freed;
  listenGate = &gate;
  quvo::test::OpenGateOnLog freedLog(&freed, "server freed by its listen loop");
  struct LetGo {  // however the test ends, the held loop is let go before the gates go
    quvo::test::ThreadGate& gate;
    quvo::test::ThreadGate& freed;
    ~LetGo() {
      gate.Open();
      freed.WaitOpen(5000);
    }
  } letGo{gate, freed};

  unsigned id = QVStartMocap(1);
  ASSERT_NE(QVGetTCPServer(), nullptr);
  QVGetTCPServer()->BindConnectedFunction(HeldAdopter, nullptr, nullptr);
  Peer held;
  ASSERT_TRUE(held.connected());
  held.Send(Concat({Hello(6), Bytes{'x'}}));  // the byte after the hello is the adopter's
  ASSERT_TRUE(gate.WaitHeld(5000));
  // The last instance: the library stops. A stop that waits for the held loop instead is
  // let go after a while, so that the test can report it.
  quvo::test::ThreadGate stopped;
  std::thread stop([&] {
    QVFinishMocap(id);
    stopped.Open();
  });
  const bool returned = stopped.WaitOpen(10000);
  releaseReturned = 1;
  if (!returned) gate.Open();
  stop.join();
  ASSERT_TRUE(returned) << "the library's stop waited for the held listen loop";
  ASSERT_EQ(qvBeInit, 0);
  EXPECT_EQ(QVGetTCPServer(), nullptr);

  Adoption fresh;
  adoption = &fresh;
  id = QVStartMocap(1);
  ASSERT_NE(QVGetTCPServer(), nullptr);
  QVGetTCPServer()->BindConnectedFunction(AdopterConnected, nullptr, nullptr);
  Peer next;
  ASSERT_TRUE(next.connected()) << "the new server does not listen on the port";
  next.Send(Concat({Hello(2), Bytes{'o', 'k'}}));
  EXPECT_TRUE(Eventually([&] { return fresh.Received() == "ok"; })) << fresh.Received();

  gate.Open();
  EXPECT_TRUE(freed.WaitOpen(5000)) << "the held loop did not free its server";
  EXPECT_TRUE(held.ClosedByServer(5000)) << "the old node's connection stayed open";
  EXPECT_EQ(deliveredAfterRelease.load(), 0) << "the old adopter was handed bytes after the release";
  QVFinishMocap(id);

  // And once more, now that the old loop has ended.
  Adoption last;
  adoption = &last;
  id = QVStartMocap(1);
  ASSERT_NE(QVGetTCPServer(), nullptr);
  QVGetTCPServer()->BindConnectedFunction(AdopterConnected, nullptr, nullptr);
  Peer third;
  ASSERT_TRUE(third.connected());
  third.Send(Concat({Hello(3), Bytes{'!'}}));
  EXPECT_TRUE(Eventually([&] { return last.Received() == "!"; })) << last.Received();
  QVFinishMocap(id);
}

TEST_F(NetworkSystem, TheBlockingNodeReceiverDeliversUntilThePeerCloses) {
  QVInitializeNetworkSystem(1);
  Adoption seen;
  adoption = &seen;
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  iQTCPNode node(nullptr);
  node.Init(fds[0], 0);
  node.SetUsing(1, 1);
  node.BindReceivedFunction(AdopterReceived, nullptr);
  std::thread receiver([&] { QvTCPReceiveClientCB(&node); });
  send(fds[1], "hey", 3, MSG_NOSIGNAL);
  EXPECT_TRUE(Eventually([&] { return seen.Received() == "hey"; }));
  close(fds[1]);
  receiver.join();  // ends on the peer's close
  EXPECT_EQ(seen.ends.load(), 1);
  adoption = nullptr;
}

struct Datagrams {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> got;  // payload, sender
};

void CollectDatagram(int length, unsigned char* data, iQSocketAddr& from, void* user) {
  auto* d = static_cast<Datagrams*>(user);
  std::lock_guard<std::mutex> lock(d->mutex);
  d->got.emplace_back(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(length)), from.IP());
}

int SendFrom(const char* source, int port, const std::string& payload) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in local = {};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  bind(fd, reinterpret_cast<struct sockaddr*>(&local), sizeof(local));
  struct sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int sent = static_cast<int>(sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<struct sockaddr*>(&to), sizeof(to)));
  close(fd);
  return sent;
}

TEST_F(NetworkSystem, TheUdpThreadDeliversDatagramsAndIgnoresEmptyOnes) {
  QVInitializeNetworkSystem(0);  // the pool is enough
  Datagrams seen;
  iQUDPSocket frames(nullptr, 9106);
  frames.BindReceivedCBFunction(CollectDatagram, &seen);
  ASSERT_EQ(frames.BeBroadcaster(0, 1, 1), 1);
  EXPECT_EQ(frames.IsThreadEnable(), 1);
  EXPECT_EQ(SendFrom("127.0.0.3", 9106, ""), 0);
  EXPECT_EQ(SendFrom("127.0.0.3", 9106, "frame"), 5);
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> lock(seen.mutex);
    return !seen.got.empty();
  }));
  {
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.got.size(), 1u);
    EXPECT_EQ(seen.got[0].first, "frame");
    EXPECT_EQ(seen.got[0].second, "127.0.0.3");
  }
  EXPECT_EQ(frames.IsThreadEnable(), 1);  // the empty datagram ended nothing
  frames.SetRunning(0);
  EXPECT_TRUE(Eventually([&] { return frames.IsThreadEnable() == 0; }, 1000));
}

// A stop reaches a receive thread that waits for datagrams at once, not when its wait for
// data runs out.
TEST_F(NetworkSystem, StoppingTheUdpThreadWakesItsWait) {
  QVInitializeNetworkSystem(0);
  const int savedPoll = qvNetworkPollTimeoutMs;
  qvNetworkPollTimeoutMs = 60000;
  iQUDPSocket frames(nullptr, 9109);
  ASSERT_EQ(frames.BeBroadcaster(0, 1, 1), 1);
  usleep(50000);  // inside its wait by now
  frames.SetRunning(0);
  EXPECT_TRUE(Eventually([&] { return frames.IsThreadEnable() == 0; }, 3000));
  qvNetworkPollTimeoutMs = savedPoll;

  iQUDPSocket* owned = new iQUDPSocket(nullptr, 9111);
  ASSERT_EQ(owned->BeBroadcaster(0, 1, 1), 1);
  EXPECT_EQ(owned->Dispose(3000), 1) << "the thread ended within the wait: deleted at once";
}

struct Blocker {
  std::atomic<int> started{0};
  std::atomic<int> release{0};
};

void BlockWorker(void* argument) {
  Blocker* b = static_cast<Blocker*>(argument);
  b->started.fetch_add(1);
  while (b->release.load() == 0) usleep(1000);
}

// With every worker of the network pool busy, a frame socket's receive job waits in the
// queue. Its owner gives up waiting: the port is freed at once and the socket object goes
// with the thread when the job finally runs (a sanitizer build reports it otherwise).
TEST_F(NetworkSystem, ASocketWhoseThreadNeverStartedIsDeletedByItsThread) {
  QVInitializeNetworkSystem(0);
  iQSyThreadPool* pool = QVGetThreadPool(QVGetNetworkThreadPoolId());
  ASSERT_NE(pool, nullptr);
  Blocker blocker;
  for (int i = 0; i < pool->GetPoolSize(); ++i) ASSERT_EQ(pool->Run(BlockWorker, &blocker, 1), 1);
  ASSERT_TRUE(Eventually([&] { return blocker.started.load() == pool->GetPoolSize(); }));

  iQUDPSocket* frames = new iQUDPSocket(nullptr, 9110);
  ASSERT_EQ(frames->BeBroadcaster(0, 1, 1), 1);
  EXPECT_EQ(frames->IsThreadEnable(), 1) << "queued, waiting for a worker";
  EXPECT_EQ(frames->Dispose(20), 0) << "handed to its thread";
  {
    iQUDPSocket again(nullptr, 9110);
    EXPECT_EQ(again.BeBroadcaster(0, 1, 0), 1) << "the port was freed";
  }
  blocker.release = 1;
  pool->WaitRunning(3000.0f);  // the receive job ran, saw the stop and deleted its socket
  EXPECT_EQ(pool->CheckJobEmpty(), 1);
}

int OpenDescriptors() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// Its workers outlive the test that lets them go.
Blocker heldWorkers;

// Every worker of the network pool is held, so a frame socket's receive job and a server's
// listen job wait in its queue. Their owners give up on them, and the pool is deleted before
// either job ran: the pool's drop of each job frees what was handed to it, descriptors
// included (and a sanitizer build reports no leak).
TEST_F(NetworkSystem, WhatWasHandedToJobsThePoolDropsIsFreed) {
  QVInitializeNetworkSystem(0);
  iQSyThreadPool* pool = QVGetThreadPool(QVGetNetworkThreadPoolId());
  ASSERT_NE(pool, nullptr);
  heldWorkers.started = 0;
  heldWorkers.release = 0;
  for (int i = 0; i < pool->GetPoolSize(); ++i) ASSERT_EQ(pool->Run(BlockWorker, &heldWorkers, 1), 1);
  ASSERT_TRUE(Eventually([&] { return heldWorkers.started.load() == pool->GetPoolSize(); }));
  const int before = OpenDescriptors();

  iQUDPSocket* frames = new iQUDPSocket(nullptr, 9112);
  ASSERT_EQ(frames->BeBroadcaster(0, 1, 1), 1);
  EXPECT_EQ(frames->Dispose(20), 0) << "handed to its receive job";
  iQTCPServer* server = new iQTCPServer();
  ASSERT_EQ(server->Init(2), 1);
  ASSERT_EQ(server->StartServer("127.0.0.1", 0), 1);
  EXPECT_EQ(server->Dispose(20), 0) << "handed to its listen job";
  EXPECT_GT(OpenDescriptors(), before);

  const int savedPoolWait = qvThreadPoolShutdownWaitMs;
  qvThreadPoolShutdownWaitMs = 20;
  QVReleaseNetworkSystem();  // the held workers are left behind, the queued jobs dropped
  qvThreadPoolShutdownWaitMs = savedPoolWait;
  EXPECT_EQ(OpenDescriptors(), before) << "a socket or server handed to a dropped job was kept";
  heldWorkers.release = 1;
}

TEST_F(NetworkSystem, UdpReceiveWaitsAtMostItsTimeout) {
  iQUDPSocket socket(nullptr, 9107);
  ASSERT_EQ(socket.BeBroadcaster(0, 1, 0), 1);
  char buffer[64];
  iQSocketAddr from;
  EXPECT_EQ(socket.Receive(buffer, sizeof(buffer), from, 0.05f), 0);
  SendFrom("127.0.0.1", 9107, "xy");
  EXPECT_EQ(socket.Receive(buffer, sizeof(buffer), from, 1.0f), 2);
  EXPECT_STREQ(from.IP(), "127.0.0.1");
}

TEST_F(NetworkSystem, AFailedBindReportsZeroAndNotesTheFallbackPort) {
  iQUDPSocket first(nullptr, 9108);
  ASSERT_EQ(first.BeBroadcaster(0, 1, 0), 1);
  iQUDPSocket second(nullptr, 9108);
  EXPECT_EQ(second.BeBroadcaster(0, 1, 0), 0);
  EXPECT_EQ(second.GetLocalAddress().Port(), kQVFailedBindPort);
  EXPECT_EQ(second.IsThreadEnable(), 0);
}

}  // namespace

QUVO_PRIVATE_NETWORK_TEST_MAIN()
