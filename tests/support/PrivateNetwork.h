// PrivateNetwork: puts a test or benchmark program into a network namespace of its own.
//
// Call EnterPrivateNetwork() first thing in main, before any thread exists (threads made
// later inherit the namespace): it points the channel announcement at loopback, unshares
// the network namespace and brings its loopback interface up. Inside, only "lo" exists, so
// nothing the program sends can reach the machine's real interfaces. When the namespace
// cannot be made (not root), every test that starts the network system must skip:
// QUVO_REQUIRE_PRIVATE_NETWORK() does that.
#ifndef QUVO_TESTS_SUPPORT_PRIVATENETWORK_H
#define QUVO_TESTS_SUPPORT_PRIVATENETWORK_H

#include <net/if.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QvNetwork/QvNetworkTuning.h"

namespace quvo::test {

inline int& PrivateNetworkState() {
  static int state = 0;  // 1 once inside a private namespace with lo up
  return state;
}

inline bool InPrivateNetwork() { return PrivateNetworkState() == 1; }

inline bool EnterPrivateNetwork() {
  // Announcements stay on loopback whatever happens next.
  qvAnnounceInterfaces = "lo";
  setenv("QUVO_ANNOUNCE", "lo", 1);
  if (unshare(CLONE_NEWNET) != 0) return false;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  struct ifreq request;
  memset(&request, 0, sizeof(request));
  strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  close(fd);
  if (up) PrivateNetworkState() = 1;
  return up;
}

}  // namespace quvo::test

// Skips the current test unless the program runs in its own network namespace.
#define QUVO_REQUIRE_PRIVATE_NETWORK()                                                    \
  do {                                                                                    \
    if (!quvo::test::InPrivateNetwork())                                                  \
      GTEST_SKIP() << "needs a private network namespace (run as root); not run in the " \
                      "machine's own namespace";                                          \
  } while (0)

// The main of a GoogleTest program whose tests start the network system.
#define QUVO_PRIVATE_NETWORK_TEST_MAIN()            \
  int main(int argc, char** argv) {                 \
    quvo::test::EnterPrivateNetwork();              \
    ::testing::InitGoogleTest(&argc, argv);         \
    return RUN_ALL_TESTS();                         \
  }

#endif
