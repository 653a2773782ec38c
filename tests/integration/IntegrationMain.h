// The main() of the end-to-end programs. Before any thread exists it empties the serial
// candidate list (a Hub test points qvSerialPortPaths at its own pseudo-terminals, so no
// real device is ever probed) and enters a network namespace of the program's own, where
// the Transponder sessions run over loopback; Transponder tests skip when that is
// impossible (QUVO_REQUIRE_PRIVATE_NETWORK).
#ifndef QUVO_TESTS_INTEGRATION_INTEGRATIONMAIN_H
#define QUVO_TESTS_INTEGRATION_INTEGRATIONMAIN_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include "support/PrivateNetwork.h"

#define QUVO_INTEGRATION_TEST_MAIN()        \
  int main(int argc, char** argv) {         \
    setenv("QUVO_SERIAL_PORTS", "", 1);     \
    quvo::test::EnterPrivateNetwork();      \
    ::testing::InitGoogleTest(&argc, argv); \
    return RUN_ALL_TESTS();                 \
  }

#endif
