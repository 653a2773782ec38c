// Helpers of the network tests: a network connection whose protected state the tests may
// read and set, byte builders for TCP messages, UDP frame packets and data records, and a
// watchdog for calls that must not hang.
#ifndef QUVO_TESTS_QVNETWORK_NETWORKTESTSUPPORT_H
#define QUVO_TESTS_QVNETWORK_NETWORKTESTSUPPORT_H

#include <gtest/gtest.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <thread>
#include <vector>

#include "QvConnection/iQNetworkConnection.h"

namespace quvo::test {

using Bytes = std::vector<uint8_t>;

class TestNetworkConnection : public iQNetworkConnection {
 public:
  using iQDataConnection::channelId;
  using iQDataConnection::deviceStatus;
  using iQDataConnection::extraSensorCount;
  using iQDataConnection::frame;
  using iQDataConnection::hubHeadings;
  using iQDataConnection::linkUp;
  using iQDataConnection::mocapStep;
  using iQDataConnection::newFrame;
  using iQDataConnection::portMask;
};

inline void Append16(Bytes& out, unsigned value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

inline void Append32(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

inline void AppendFloat(Bytes& out, float value) {
  uint32_t word;
  memcpy(&word, &value, sizeof(word));
  Append32(out, word);
}

inline void AppendQuaternion(Bytes& out, const iQQuaternionData& q) {
  AppendFloat(out, q.w);
  AppendFloat(out, q.x);
  AppendFloat(out, q.y);
  AppendFloat(out, q.z);
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// key, 0, total length, payload.
inline Bytes Message(uint8_t key, const Bytes& payload) {
  Bytes out{key, 0};
  Append16(out, static_cast<unsigned>(payload.size() + 4));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

// A UDP frame packet: key, 0, total length, sequence (4 bytes in format 3, else 8), records.
inline Bytes FramePacket(int format, uint64_t sequence, const Bytes& records, uint8_t key = 0xB4) {
  Bytes out{key, 0, 0, 0};
  Append32(out, static_cast<uint32_t>(sequence));
  if (format != 3) Append32(out, static_cast<uint32_t>(sequence >> 32));
  out.insert(out.end(), records.begin(), records.end());
  out[2] = static_cast<uint8_t>(out.size() & 0xFF);
  out[3] = static_cast<uint8_t>(out.size() >> 8);
  return out;
}

// A test rotation that tells sensors apart: w = 0.5, x = tag / 100.
inline iQQuaternionData Tagged(int tag) { return iQQuaternionData{0.5f, tag / 100.0f, 0.25f, -0.25f}; }

// Sensor entry of format 1 (id, quaternion) or 2 (id, nine readings, quaternion).
inline void AppendEntry(Bytes& out, int format, uint8_t id, const iQQuaternionData& q, int16_t rawBase = 0) {
  out.push_back(id);
  if (format == 2) {
    for (int i = 0; i < 9; ++i) Append16(out, static_cast<uint16_t>(rawBase + i));
  }
  AppendQuaternion(out, q);
}

// A 0xA1/0xA2 record of format 1 or 2: 8 bytes, layout flag, five entries, 1 byte.
inline Bytes HubRecord(int format, uint8_t key, uint8_t layout, const uint8_t slots[5], int firstTag) {
  Bytes out{key};
  for (int i = 0; i < 8; ++i) out.push_back(0x55);
  out.push_back(layout);
  for (int k = 0; k < 5; ++k) AppendEntry(out, format, slots[k], Tagged(firstTag + k), static_cast<int16_t>(100 * k));
  out.push_back(0x55);
  return out;
}

inline Bytes SingleRecord(int format, uint8_t id, const iQQuaternionData& q, int16_t rawBase = 0) {
  Bytes out{0xA3};
  AppendEntry(out, format, id, q, rawBase);
  return out;
}

// Runs call on a thread of its own; false when it did not return within timeoutMs. A call
// that hangs is a deadlock: the program then fails at once, since that thread can never be
// joined.
inline bool ReturnsWithin(const std::function<void()>& call, int timeoutMs) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread worker([call, done] {
    call();
    done->store(true);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done->load() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done->load()) {
    fprintf(stderr, "deadlock: call did not return within %d ms\n", timeoutMs);
    fflush(stderr);
    _exit(1);
  }
  worker.join();
  return true;
}

}  // namespace quvo::test

#endif
