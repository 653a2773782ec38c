// main() of every test program: GoogleTest, with the library's channel announcements
// switched off. Starting the library starts its network system, which would otherwise
// broadcast on every non-loopback interface; programs that test the network bring a main
// of their own that first enters a private network namespace.
#include <gtest/gtest.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  setenv("QUVO_ANNOUNCE", "none", 1);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
