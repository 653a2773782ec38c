// The Hub side of the end-to-end session tests: the pty Hub simulator of the serial tests
// (HubSessionTest, with its shortened serial timings and recorded host calls) with both hub
// ports, the walk as their motion source, frames sent on request only, and the library's
// serial candidates pointed at the simulator's pseudo-terminals.
#ifndef QUVO_TESTS_INTEGRATION_HUBFIXTURE_H
#define QUVO_TESTS_INTEGRATION_HUBFIXTURE_H

#include <algorithm>
#include <functional>
#include <vector>

#include "HostLoop.h"
#include "HubWalk.h"
#include "QvSerialPort/HubSessionFixture.h"

namespace quvo::test {

inline const std::vector<int> kHubSensors = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

class HubWalkTest : public HubSessionTest {
 protected:
  void TearDown() override {
    HubSessionTest::TearDown();  // the simulator stops here
    HubWalk::Uninstall();
  }

  // Hub ports 0 and 1 reporting the given headings (degrees) at capture start.
  void StartHub(float heading0, float heading1) {
    ports_[0] = AddPort(HubPort(0, heading0));
    ports_[1] = AddPort(HubPort(1, heading1));
    walk_.Install();
    ASSERT_TRUE(sim_.Start());
    paths_ = sim_.PortList();
    qvSerialPortPaths = paths_.c_str();
  }

  bool Received(int port, const hubsim::Bytes& command) const {
    const auto c = ports_[port]->Commands();
    return std::find(c.begin(), c.end(), command) != c.end();
  }

  // Sends frames on both ports until acquire() reports one, each pair given time to arrive
  // on its own (frames that arrive within one update count as one of the five each port
  // drops after a capture start). Returns how many pairs that took, 0 when none passed.
  int PassStartFrames(const std::function<bool()>& acquire) {
    for (int sent = 1; sent <= 50; ++sent) {
      for (hubsim::HubSimPort* port : ports_) port->SendDataFrame();
      if (RunHostUntil([] {}, acquire, 30)) return sent;
    }
    return 0;
  }

  // One walk frame on both ports, then host frames until shown() holds: the solved pose
  // shows the frame. The two ports' frames may arrive in different updates, and an earlier
  // frame may still be on its way, so only the content tells when this frame is in. The
  // samples by sensor id; false when it never showed.
  bool SendWalkFrame(const std::function<void()>& hostFrame, const std::function<bool()>& shown,
                     std::vector<hubsim::SensorSample>* samples) {
    samples->assign(11, hubsim::SensorSample());
    for (hubsim::HubSimPort* port : ports_) {
      for (const hubsim::SensorSample& s : port->SendDataFrame()) (*samples)[s.sensorId] = s;
    }
    return RunHostUntil(hostFrame, shown);
  }

  HubWalk walk_;
  hubsim::HubSimPort* ports_[2] = {nullptr, nullptr};
};

}  // namespace quvo::test

#endif
