// The Transponder side of the end-to-end session tests: the simulator on loopback, inside
// the program's private network namespace, wearing the sensors of the standard layout (hub
// ports 0 and 1 and extra sensors), streaming the walk one released frame at a time; the
// version requests of a device check spaced 2 ms apart instead of 100 ms.
#ifndef QUVO_TESTS_INTEGRATION_TRANSPONDERFIXTURE_H
#define QUVO_TESTS_INTEGRATION_TRANSPONDERFIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "QvTransponderSim.h"
#include "TransponderWalk.h"
#include "quvo/QvTuning.h"
#include "support/PrivateNetwork.h"

namespace quvo::test {

// Extra sensors of the standard humanoid: all five, and the three that fit a datagram of the
// raw format (512 bytes: the header, two hub records of 186 bytes, 36 bytes per extra).
inline const std::vector<int> kAllExtraSensors = {11, 12, 13, 16, 17};
inline const std::vector<int> kRawFormatExtraSensors = {11, 12, 13};

// Every sensor a Transponder with these extra sensors carries: both hub ports, then the extras.
inline std::vector<int> TransponderSensors(const std::vector<int>& extras) {
  std::vector<int> ids = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ids.insert(ids.end(), extras.begin(), extras.end());
  return ids;
}

class TransponderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUVO_REQUIRE_PRIVATE_NETWORK();
    qvVersionRequestIntervalMs = 2;
  }
  void TearDown() override {
    sim_.reset();  // before the walk it reads from
    qvVersionRequestIntervalMs = savedVersionInterval_;
  }

  // Starts the simulator for the channel, silent until frames are released; headings in
  // degrees, reported per hub port when capture starts.
  sim::QvTransponderSim& StartSimulator(int channel, float heading0 = 10.0f, float heading1 = 20.0f,
                                        const std::vector<int>& extras = kAllExtraSensors) {
    sim::QvTransponderSimOptions options;
    options.channel = channel;
    options.rateHz = 500;
    options.extraSensors = extras;
    options.headings[0] = heading0;
    options.headings[1] = heading1;
    options.frameSource = walk_.Source();
    sim_ = std::make_unique<sim::QvTransponderSim>(options);
    sim_->SetSilent(true);
    EXPECT_TRUE(sim_->Start());
    return *sim_;
  }

  TransponderWalk walk_;
  std::unique_ptr<sim::QvTransponderSim> sim_;
  const int savedVersionInterval_ = qvVersionRequestIntervalMs;
};

}  // namespace quvo::test

#endif
