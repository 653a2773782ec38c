// FarNetwork: a second network namespace beside the program's private one, joined to it by
// a veth pair, for a peer that must be reached over a link the test can cut.
//
// Make() creates the namespace (named after the process, so that parallel test programs
// never meet) and the pair: qvh<n> here with 10.233.<n>.1/24, qvf<n> there with
// 10.233.<n>.2/24, both up. SetPeerLink(false) takes the far end down: from then on nothing
// passes either way and neither side is told (no FIN, no RST, no error on the near socket),
// as when a device loses power or leaves radio range. RunThere() runs a function on a
// thread that has joined the far namespace; sockets and threads made there stay there.
// Only call inside a private network namespace (see PrivateNetwork.h): the pair and the far
// namespace are then the only things touched, and both go away with the object.
#ifndef QUVO_TESTS_SUPPORT_FARNETWORK_H
#define QUVO_TESTS_SUPPORT_FARNETWORK_H

#include <fcntl.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <thread>

namespace quvo::test {

class FarNetwork {
 public:
  FarNetwork() : index_(NextIndex()) {
    ns_ = "quvo-far-" + std::to_string(getpid()) + "-" + std::to_string(index_);
    near_ = "qvh" + std::to_string(index_);
    far_ = "qvf" + std::to_string(index_);
  }
  ~FarNetwork() {
    // Deleting one end deletes the pair.
    if (paired_) Ip("link del " + near_);
    if (made_) Ip("netns del " + ns_);
  }
  FarNetwork(const FarNetwork&) = delete;
  FarNetwork& operator=(const FarNetwork&) = delete;

  static bool Available() { return system("ip -V >/dev/null 2>&1") == 0; }

  bool Make() {
    made_ = Ip("netns add " + ns_);
    if (!made_ || !Ip("-n " + ns_ + " link set lo up")) return false;
    paired_ = Ip("link add " + near_ + " type veth peer name " + far_ + " netns " + ns_);
    return paired_ && Ip("addr add " + HostAddress() + "/24 dev " + near_) && Ip("link set " + near_ + " up") &&
           Ip("-n " + ns_ + " addr add " + PeerAddress() + "/24 dev " + far_) && SetPeerLink(true);
  }

  std::string HostAddress() const { return Net() + "1"; }
  std::string PeerAddress() const { return Net() + "2"; }

  bool SetPeerLink(bool up) { return Ip("-n " + ns_ + " link set " + far_ + (up ? " up" : " down")); }

  // False when the far namespace could not be joined (fn then did not run).
  bool RunThere(const std::function<void()>& fn) {
    bool joined = false;
    std::thread there([&] {
      const int fd = open(("/run/netns/" + ns_).c_str(), O_RDONLY);
      joined = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
      if (fd >= 0) close(fd);
      if (joined) fn();
    });
    there.join();
    return joined;
  }

 private:
  static int NextIndex() {
    static int next = 0;
    return next++;
  }
  static bool Ip(const std::string& arguments) {
    return system(("ip " + arguments + " >/dev/null 2>&1").c_str()) == 0;
  }
  std::string Net() const { return "10.233." + std::to_string(index_) + "."; }

  int index_;
  std::string ns_, near_, far_;
  bool made_ = false;
  bool paired_ = false;
};

}  // namespace quvo::test

#endif
