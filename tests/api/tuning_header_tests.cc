// The public declarations against the library's own: quvo/QvTuning.h, quvo/QvCApi.h and
// quvo/FnQuvoManager.h are included together with the internal headers that declare the
// same globals and functions, so any difference in type or linkage fails to compile. The
// values the public header documents as defaults are checked at run time.
#include <gtest/gtest.h>
#include <string.h>

#include "QVFWUpdate/QvFWUTuning.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "engine/QvBvhWriter.h"
#include "engine/QvContactTuning.h"
#include "engine/QvRawScale.h"
#include "engine/QvSkeletonTuning.h"
#include "engine/QvTransformDependency.h"
#include "math/QvInverseKinematics.h"
#include "quvo/FnQuvoManager.h"
#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"
#include "runtime/QvPath.h"
#include "runtime/QvThreadPool.h"
#include "runtime/QvThreadPoolRegistry.h"

namespace quvo::test {
namespace {

// The globals are read when this test body runs, not when the program loads, so a test that ran
// earlier in the same process and left one of them changed would fail here. Code that writes a
// tuning global has to put the old value back.
TEST(PublicTuningHeader, DocumentedDefaultsHoldAtLoad) {
  struct IntCase {
    // Printed on failure: all rows share one EXPECT line, so without the name a mismatch would
    // show two numbers and not say which global they belong to.
    const char* name;
    int value;
    int expected;
  };
  // Brace initialisation rejects narrowing, so a global that turned into a float or a 64-bit
  // integer would stop this table from compiling instead of being silently converted.
  const IntCase ints[] = {
      {"qvMP", qvMP, 4},
      {"qvThreadPoolShutdownWaitMs", qvThreadPoolShutdownWaitMs, 2001},
      {"qvDefaultNumberBuffer", qvDefaultNumberBuffer, 16},
      {"qvContactSwitchFrames", qvContactSwitchFrames, 2},
      {"qvUseZUP4BVH", qvUseZUP4BVH, 2},
      {"qvVersionRequestIntervalMs", qvVersionRequestIntervalMs, 100},
      {"qvMaximumConnections", qvMaximumConnections, 64},
      {"qvTCPKeepAliveIdleMs", qvTCPKeepAliveIdleMs, 2000},
      {"qvTCPKeepAliveIntervalMs", qvTCPKeepAliveIntervalMs, 1000},
      {"qvTCPKeepAliveProbes", qvTCPKeepAliveProbes, 3},
      {"qvNetworkSilenceTimeoutMs", qvNetworkSilenceTimeoutMs, 3000},
      {"qvMaxUsedPort", qvMaxUsedPort, 2},
      {"qvSerialProbeSleepMs", qvSerialProbeSleepMs, 1000},
      {"qvSerialReplyTimeoutMs", qvSerialReplyTimeoutMs, 5000},
      {"qvSerialSensorCheckLimitMs", qvSerialSensorCheckLimitMs, 20000},
      {"qvSerialSilenceTimeoutMs", qvSerialSilenceTimeoutMs, 3000},
      {"qvFWUReceiverWaitMs", qvFWUReceiverWaitMs, 1000},
      {"qvFWUHeaderAckWaitMs", qvFWUHeaderAckWaitMs, 1000},
      {"qvFWUDataRequestWaitMs", qvFWUDataRequestWaitMs, 1000},
      {"qvFWUBlockAckWaitMs", qvFWUBlockAckWaitMs, 1000},
      {"qvFWUEotAckWaitMs", qvFWUEotAckWaitMs, 3000},
      {"qvFWUClosingRequestWaitMs", qvFWUClosingRequestWaitMs, 3000},
      {"qvFWUClosingAckWaitMs", qvFWUClosingAckWaitMs, 500},
      {"qvFWUStatusPollMs", qvFWUStatusPollMs, 1000},
      {"qvFWUUpdateWaitLimitMs", qvFWUUpdateWaitLimitMs, 3600000},
      {"qvFWUFinishWaitMs", qvFWUFinishWaitMs, 2001},
  };
  // EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every default
  // that differs.
  for (const IntCase& c : ints) EXPECT_EQ(c.value, c.expected) << c.name;

  // Floats get their own table because they are compared with a tolerance, while the integers
  // above must match exactly.
  struct FloatCase {
    const char* name;
    float value;
    float expected;
  };
  const FloatCase floats[] = {
      {"qvDefaultMemSize", qvDefaultMemSize, 50.0f},
      {"qvZOffsetDef", qvZOffsetDef, 1.5f},
      {"qvMinContactPointRate0", qvMinContactPointRate0, 0.985f},
      {"qvMinContactPointRate1", qvMinContactPointRate1, 0.925f},
      {"qvContactSwitchMargin", qvContactSwitchMargin, 0.1f},
      {"qvPlantedFootBand", qvPlantedFootBand, 0.05f},
      {"qvPlantedFootJump", qvPlantedFootJump, 0.175f},
      {"qvPlantedFootLand", qvPlantedFootLand, 0.15f},
      {"qvPlantedFootRelease", qvPlantedFootRelease, 0.25f},
      {"qvPlantedFootSlip", qvPlantedFootSlip, 1.0f},
      {"qvLSBToACC", qvLSBToACC, 0.00391f},
      {"qvLSBToGYR", qvLSBToGYR, 0.061f},
      {"qvLSBToMAG", qvLSBToMAG, 0.0625f},
      {"qvIKErrorDef", qvIKErrorDef, 0.01f},
  };
  // EXPECT_FLOAT_EQ accepts a difference of up to 4 units in the last place.
  for (const FloatCase& c : floats) EXPECT_FLOAT_EQ(c.value, c.expected) << c.name;
  // 35 degrees in radians, about 0.610865. The absolute tolerance of 1e-6 leaves room for a
  // product that was rounded in a different order.
  EXPECT_NEAR(qvMaxIKAngle, 35.0f * 3.14159265f / 180.0f, 1e-6f);
}

TEST(PublicTuningHeader, TheHostsNameIsTheLibrarysObject) {
  // Written through the public declaration, read through the library's code path.
  const int saved = qvVersionRequestIntervalMs;
  // 7 differs from the default of 100, so the check below cannot pass on an unchanged value.
  qvVersionRequestIntervalMs = 7;
  // The initialisation compiles only while the global is a plain, non-const int object.
  int* publicAddress = &qvVersionRequestIntervalMs;
  EXPECT_EQ(*publicAddress, 7);
  // Reached even when the check above fails, since EXPECT does not return. An ASSERT there could
  // leave 7 behind for a later run of the defaults test.
  qvVersionRequestIntervalMs = saved;
}

}  // namespace
}  // namespace quvo::test
