// main() of every test program: GoogleTest, with the library's channel announcements
// switched off and no serial candidates. Starting the library starts its network system,
// which would otherwise broadcast on every non-loopback interface (programs that test the
// network bring a main of their own that first enters a private network namespace), and a
// Hub connection would probe the machine's USB serial devices (serial tests point the
// setting at pseudo-terminals). Where it can (as root), the program also runs in a network
// namespace of its own: every started library listens on the same fixed TCP port, and test
// programs that run side by side must not take it from each other.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "QvNetwork/QvNetworkTuning.h"
#include "support/PrivateNetwork.h"

int main(int argc, char** argv) {
  quvo::test::EnterPrivateNetwork();
  qvAnnounceInterfaces = nullptr;
  setenv("QUVO_ANNOUNCE", "none", 1);
  setenv("QUVO_SERIAL_PORTS", "", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
