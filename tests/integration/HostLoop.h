// The host's frame loop of the end-to-end tests: run one host frame (an acquisition, which
// lets the connection update first) every millisecond until a condition holds or a
// generous time limit passes. Nothing waits on the clock alone.
//
// Host frames are a millisecond apart: faster than any simulator the tests run, without
// spinning a core (live_polling_tests.cc checks that any polling rate loses no frame).
#ifndef QUVO_TESTS_INTEGRATION_HOSTLOOP_H
#define QUVO_TESTS_INTEGRATION_HOSTLOOP_H

#include <unistd.h>

#include <chrono>
#include <functional>

namespace quvo::test {

inline constexpr int kSessionWaitMs = 10000;  // for any one answer of a simulator

inline bool RunHostUntil(const std::function<void()>& hostFrame, const std::function<bool()>& done,
                         int timeoutMs = kSessionWaitMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    usleep(1000);
    hostFrame();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

}  // namespace quvo::test

#endif
