// The exported C functions: ids that name no instance, the C-level argument filters and
// result conversions, the process-wide C callbacks behind the adapters, and the flags the C
// layer drops.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "QvCapture/CaptureBytes.h"
#include "QvCapture/CaptureGolden.h"
#include "api/QvCallbackAdapters.h"
#include "quvo/FnQuvoManager.h"
#include "quvo/QvCApi.h"
#include "api/QvLibraryContext.h"
#include "runtime/QvRegistry.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

// Plain C function pointers cannot capture, so the recorders below write into these two globals. X
// and Y stand for two different callbacks bound by two callers, and comparing their counts shows
// which one an event reached.
HeardCall heardX;
HeardCall heardY;

// The braces follow the field order of HeardCall: calls, channel, flag, value, mask, user. Each
// recorder replaces the whole record but carries calls on by one, so after several events the
// count covers them all while the other fields describe the last one.
void ConnectX(int channel, bool connected, void* user) {
  heardX = {heardX.calls + 1, channel, connected, 0, 0, user};
}
void ConnectY(int channel, bool connected, void* user) {
  heardY = {heardY.calls + 1, channel, connected, 0, 0, user};
}
void CalibrationX(int channel, unsigned char mask, int count, bool all, void* user) {
  heardX = {heardX.calls + 1, channel, all, count, mask, user};
}
void CalibrationY(int channel, unsigned char mask, int count, bool all, void* user) {
  heardY = {heardY.calls + 1, channel, all, count, mask, user};
}
void SetupPoseX(int channel, bool accepted, int quality, void* user) {
  heardX = {heardX.calls + 1, channel, accepted, quality, 0, user};
}
void SetupPoseY(int channel, bool accepted, int quality, void* user) {
  heardY = {heardY.calls + 1, channel, accepted, quality, 0, user};
}
// This callback has no boolean argument, so flag is stored as false and says nothing about the
// event; tests read the mask and the extra count instead.
void CheckDeviceY(int channel, unsigned char mask, int extra, void* user) {
  heardY = {heardY.calls + 1, channel, false, extra, mask, user};
}
// Four arguments have to fit the shared record: port is reduced to whether it equals 1 and stored
// in flag, code goes to value and detail to mask.
void ErrorY(int channel, int port, int code, unsigned char detail, void* user) {
  heardY = {heardY.calls + 1, channel, port == 1, code, detail, user};
}

class CApiTest : public ::testing::Test {
 protected:
  // Clears what was heard before each test. The callbacks stored behind the adapters are
  // process-wide and are not reset here, so a test that depends on them has to store its own
  // first.
  void SetUp() override {
    heardX = HeardCall();
    heardY = HeardCall();
  }
};

const std::string kCapturePath = FixturePath("capture/capture_v2007.qvm");

// --- Ids that name no instance ---------------------------------------------------------

struct NoInstanceCase {
  const char* function;
  // Wraps functions that return bool or int alike, so one table can compare every result as an
  // int.
  std::function<int(int id)> call;
  int expected;
};

// Not const, because the C functions take plain float pointers, and global, so that the
// captureless lambdas below can name it. The order is w, x, y, z, which makes this the identity
// rotation.
float gQuaternion[4] = {1.0f, 0.0f, 0.0f, 0.0f};
float gOffset[3] = {0.0f, 0.0f, 1.0f};

// What each function answers for an id without an instance. Functions that report success give 0.
// Where 0 could be a real answer the result is -1: QvCAddBoneJoint, for one, returns 0 for the
// first joint it adds.
const std::vector<NoInstanceCase>& NoInstanceCases() {
  // Built on the first call and kept for the rest of the run.
  static const std::vector<NoInstanceCase> cases = {
      {"QvCConnect", [](int id) { return int(QvCConnect(id, ConnectX)); }, 0},
      {"QvCConnectFile", [](int id) { return int(QvCConnectFile(id, kCapturePath.c_str(), ConnectX)); }, 0},
      {"QvCAddBoneJoint", [](int id) { return QvCAddBoneJoint(id, "J", nullptr, gQuaternion, gOffset); }, -1},
      {"QvCAddUnityBoneJoint",
       [](int id) { return QvCAddUnityBoneJoint(id, "J", nullptr, gQuaternion, gOffset); }, -1},
      {"QvCAddUnrealBoneJoint",
       [](int id) { return QvCAddUnrealBoneJoint(id, "J", nullptr, gQuaternion, gOffset, 1); }, -1},
      {"QvCAcquireDeviceData", [](int id) { return int(QvCAcquireDeviceData(id, true)); }, 0},
      {"QvCGenerateMotionFromMocapData",
       [](int id) { return int(QvCGenerateMotionFromMocapData(id, true, true, true, true, false)); }, 0},
      {"QvCCheckDevice", [](int id) { return int(QvCCheckDevice(id, CheckDeviceY)); }, 0},
      {"QvCDoCalibration", [](int id) { return int(QvCDoCalibration(id, CalibrationX)); }, 0},
      {"QvCStopCalibration", [](int id) { return int(QvCStopCalibration(id)); }, 0},
      {"QvCSetupNaturalPose", [](int id) { return int(QvCSetupNaturalPose(id, SetupPoseX)); }, 0},
      {"QvCStopCapture", [](int id) { return int(QvCStopCapture(id)); }, 0},
      {"QvCResetHeading", [](int id) { return QvCResetHeading(id); }, 0},
      {"QvCGetDeviceStatus", [](int id) { return QvCGetDeviceStatus(id); }, -1},
      {"QvCGetBoneJointCount", [](int id) { return QvCGetBoneJointCount(id); }, -1},
      {"QvCGetBoneJointName",
       [](int id) {
         // The preset text detects a write. 99 is none of the expected values, so a changed buffer
         // fails the same comparison as a wrong result and needs no check of its own.
         char name[64] = "untouched";
         const int result = QvCGetBoneJointName(id, 0, name);
         return strcmp(name, "untouched") == 0 ? result : 99;  // 99: the buffer was written
       },
       -1},
      {"QvCGetBoneJointParent", [](int id) { return QvCGetBoneJointParent(id, 1); }, -1},
      {"QvCGetCaptureFileFrames",
       [](int id) {
         int announced = 5, read = 5;
         const int result = QvCGetCaptureFileFrames(id, &announced, &read);
         return announced == 5 && read == 5 ? result : 99;  // 99: an output was written
       },
       -1},
      {"QvCGetCaptureFileRate", [](int id) { return QvCGetCaptureFileRate(id); }, -1},
      {"QvCGetCaptureFileRefusal",
       [](int id) {
         char why[8] = "same";
         const int result = QvCGetCaptureFileRefusal(id, why, sizeof(why));
         return strcmp(why, "same") == 0 ? result : 99;  // 99: the buffer was written
       },
       -1},
      {"QvCGetCaptureFileRecord", [](int id) { return QvCGetCaptureFileRecord(id, 0, 1, nullptr); }, -1},
      {"QvCIsDeviceCalibration", [](int id) { return int(QvCIsDeviceCalibration(id, 1)); }, 0},
      {"QvCIsDeviceConnected", [](int id) { return int(QvCIsDeviceConnected(id, 1)); }, 0},
      {"QvCStartRecordDeviceData", [](int id) { return int(QvCStartRecordDeviceData(id, "x.qvm", 60.0f)); },
       0},
      {"QvCStartRecordMotionData",
       [](int id) { return int(QvCStartRecordMotionData(id, "x.bvh", 60.0f, 1)); }, 0},
      {"QvCFinishRecordMotionData", [](int id) { return int(QvCFinishRecordMotionData(id)); }, 0},
      {"QvCGetLocatorMotionData",
       [](int id) { return int(QvCGetLocatorMotionData(id, gQuaternion, gOffset, true)); }, 0},
      {"QvCGetUnityLocatorMotionData",
       [](int id) { return int(QvCGetUnityLocatorMotionData(id, gQuaternion, gOffset, true)); }, 0},
      {"QvCGetUnrealLocatorMotionData",
       [](int id) { return int(QvCGetUnrealLocatorMotionData(id, gQuaternion, gOffset, true, 0)); }, 0},
  };
  return cases;
}

// Functions that return nothing or write only into the caller's arrays.
void CallEveryVoidFunction(int id, float* out7, float* q, float* p, char* text) {
  // The setters here get values that differ from the live instance's state, so a call that reached
  // it by mistake would show: ErrorY against no error callback, 4 joints against 3, a spine weight
  // of 0.25 against 1.0.
  QvCBindMocapErrorCallback(id, ErrorY);
  QvCDisconnect(id);
  QvCBeginSkeleton(id, 4);
  QvCAttachControllerToJoint(id, 1, 0);
  QvCAddJointRadius(id, 0, 0.1f);
  QvCEndSkeleton(id);
  QvCSetBaseInitialMotionData(id, gQuaternion, gOffset);
  QvCSetUnityBaseInitialMotionData(id, gQuaternion, gOffset);
  QvCSetUnrealBaseInitialMotionData(id, gQuaternion, gOffset, 0);
  QvCSetSpineMotionWeight(id, 0.25f);
  QvCSetSmoothDeviceData(id, false, 0.5f, 0.5f);
  QvCSetCaptureDataFormat(id, 2);
  QvCApplyDeviceData(id, 6, gQuaternion, gOffset);
  QvCApplyUnityDeviceData(id, 6, gQuaternion, gOffset);
  QvCApplyUnrealDeviceData(id, 6, gQuaternion, gOffset, 1);
  QvCSetLocator(id, 18, 1.0f);
  QvCResetCharacterPosition(id, true, true);
  QvCFinishRecordDeviceData(id);
  QvCBindFrameSolvedCallback(id, nullptr, nullptr);
  // From here on the functions write to the caller's arrays. They return nothing, so the caller
  // fills the arrays beforehand and looks for changes afterwards.
  QvCGetBoneJointMotionData(id, 0, out7, true);
  QvCGetBoneJointInitialData(id, 0, out7, true);
  QvCGetUnityBoneJointMotionData(id, 0, out7);
  QvCGetUnrealBoneJointMotionData(id, 0, out7, 1);
  QvCGetBaseMotionData(id, q, p);
  QvCGetUnityBaseMotionData(id, q, p);
  QvCGetUnrealBaseMotionData(id, q, p, 0);
  // The version functions do return a result, 0 when nothing was copied, but they also take a
  // buffer, which is why they are called here with the other array writers.
  EXPECT_EQ(QvCGetTransponderVersion(id, text), 0);
  EXPECT_EQ(QvCGetHubVersion(id, text), 0);
  EXPECT_EQ(QvCGetVEKiVersion(id, text), 0);
}

void ExpectNothingHappensFor(int id) {
  for (const NoInstanceCase& c : NoInstanceCases()) {
    EXPECT_EQ(c.call(id), c.expected) << c.function << " with id " << std::hex << id;
  }
  // Each array gets a fill value of its own, so that any write, even of zeros or an identity pose,
  // stands out.
  float out7[7], q[4], p[3];
  for (float& v : out7) v = 7.0f;
  for (float& v : q) v = 4.0f;
  for (float& v : p) v = 3.0f;
  char text[128];
  // The buffer is filled to its last byte with no terminator, so even a lone '\0' written as an
  // empty text is caught by the check of all 128 bytes.
  memset(text, 'k', sizeof(text));
  CallEveryVoidFunction(id, out7, q, p, text);
  for (float v : out7) EXPECT_EQ(v, 7.0f) << "joint record written for id " << std::hex << id;
  for (float v : q) EXPECT_EQ(v, 4.0f) << "base quaternion written for id " << std::hex << id;
  for (float v : p) EXPECT_EQ(v, 3.0f) << "base position written for id " << std::hex << id;
  for (char ch : text) EXPECT_EQ(ch, 'k') << "version buffer written for id " << std::hex << id;
}

TEST_F(CApiTest, IdsThatNameNoInstanceChangeNothingWhileAnotherInstanceLives) {
  // The live instance holds slot 0, which a careless lookup of id 0 would reach.
  const int keeper = QvCStartMocap(1);
  // The exact id matters: the wrong ids below are chosen around slot 0. It holds only if no other
  // instance is alive here, so tests have to finish the instances they start.
  ASSERT_EQ(keeper, 0x20000000);
  QvCBeginSkeleton(keeper, 3);
  const float origin[3] = {0.0f, 0.0f, 0.0f};
  // Passing no quaternion is accepted, and the joint gets index 0. The cast is needed because the
  // parameter is a non-const pointer.
  ASSERT_EQ(QvCAddBoneJoint(keeper, "Root", nullptr, nullptr, const_cast<float*>(origin)), 0);
  // An id that was valid a moment ago. The keeper is still alive, so the library stays up and the
  // id itself has to be recognised as dead.
  const int finished = QvCStartMocap(2);
  QvCFinishMocap(finished);

  // Slot 64 and the last slot lie in parts of the registry's index that were never made.
  for (int id : {0, 0x1FFFFFFF, 0x21000000, 0x20000000 | 7, 0x20000000 | 64, 0x20FFFFFF, finished, -1}) {
    // 0 and 0x21000000 share their low 24 bits with the keeper's id, so a lookup that ignored the
    // upper bits would land on the keeper. 0x20000000 | 7 has the right upper bits but names a
    // slot no instance took, and -1 has all bits set.
    ExpectNothingHappensFor(id);
  }

  iQuvoManager* m = QVGetQuvoDevice(static_cast<unsigned>(keeper));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->ChannelID(), 1);
  // Three is the count given to QvCBeginSkeleton, not the number of joints added, which is one. A
  // stray QvCBeginSkeleton(id, 4) would have turned it into 4.
  EXPECT_EQ(m->GetNumBoneJoints(), 3);
  EXPECT_EQ(m->GetDataConnection(), nullptr);
  EXPECT_EQ(m->GetSpineMotionWeight(), 1.0f);
  EXPECT_EQ(m->errorCallback, nullptr);
  QvCFinishMocap(keeper);
}

TEST_F(CApiTest, IdsOfAStoppedLibraryChangeNothing) {
  const int id = QvCStartMocap(-1);
  QvCFinishMocap(id);
  // Finishing the last instance stops the library. This precondition fails if an earlier test left
  // an instance running.
  ASSERT_EQ(qvBeInit, 0);
  ExpectNothingHappensFor(id);
  EXPECT_EQ(qvBeInit, 0) << "a call on a dead id started the library";
}

// --- Callbacks stored before the lookup --------------------------------------------------

TEST_F(CApiTest, CallbacksAreStoredEvenWhenTheIdNamesNoInstance) {
  // Each case binds through a C function that must fail, then calls the adapter directly as a
  // connection would. No instance takes part, so the callback can be heard only because it was
  // stored before the id was looked up.
  struct Case {
    const char* function;
    std::function<bool()> bind;  // binds the Y callback on a dead id
    std::function<void()> fire;  // an event through the adapter
  };
  const Case cases[] = {
      {"QvCConnect", [] { return QvCConnect(0x20000009, ConnectY); },
       [] { QuvoConnectionResponseWrapper(5, 1, nullptr); }},
      {"QvCConnectFile", [] { return QvCConnectFile(0, kCapturePath.c_str(), ConnectY); },
       [] { QuvoConnectionResponseWrapper(5, 1, nullptr); }},
      {"QvCDoCalibration", [] { return QvCDoCalibration(0x20000009, CalibrationY); },
       [] { QuvoCalibrationResponseWrapper(5, 3, 51, 1, nullptr); }},
      {"QvCSetupNaturalPose", [] { return QvCSetupNaturalPose(0x20000009, SetupPoseY); },
       [] { QuvSetupPoseResponseWrapper(5, 1, 2, nullptr); }},
  };
  for (const Case& c : cases) {
    // Reset for every case, so the expected count stays 1 and a callback heard in the previous
    // case cannot satisfy this one.
    heardY = HeardCall();
    EXPECT_FALSE(c.bind()) << c.function;
    c.fire();
    EXPECT_EQ(heardY.calls, 1) << c.function;
    EXPECT_EQ(heardY.channel, 5) << c.function;
    EXPECT_TRUE(heardY.flag) << c.function;
    EXPECT_EQ(heardY.user, nullptr) << c.function;
  }
}

TEST_F(CApiTest, AdaptersTurnExactlyTheValueOneIntoTrue) {
  struct Case {
    unsigned value;
    bool expected;
  };
  const Case cases[] = {{0, false}, {1, true}, {2, false}, {3, false}, {0xFFFFFFFFu, false}};
  // Stored directly in the variables the adapters read, so the conversion is tested without an
  // instance or a connection.
  wrapperConnectionCallback = ConnectY;
  wrapperCalibrationCallback = CalibrationY;
  wrapperSetupPoseCallback = SetupPoseY;
  // The status arrives as unsigned and leaves as bool by comparison with 1, not by a test for
  // non-zero: 2, 3 and 0xFFFFFFFF must come out false. The mask, the count and the signed quality
  // pass through unchanged, including -1.
  for (const Case& c : cases) {
    QuvoConnectionResponseWrapper(3, c.value, nullptr);
    EXPECT_EQ(heardY.flag, c.expected) << "connection status " << c.value;
    QuvoCalibrationResponseWrapper(3, 0x21, 51, c.value, nullptr);
    EXPECT_EQ(heardY.flag, c.expected) << "allCalibrated " << c.value;
    EXPECT_EQ(heardY.mask, 0x21);
    EXPECT_EQ(heardY.value, 51);
    QuvSetupPoseResponseWrapper(3, c.value, -1, nullptr);
    EXPECT_EQ(heardY.flag, c.expected) << "setup-pose status " << c.value;
    EXPECT_EQ(heardY.value, -1);
  }
  // Three adapters for each of the five values: 15 calls. A value turned into false must still be
  // reported, not swallowed.
  EXPECT_EQ(heardY.calls, 3 * 5);
}

TEST_F(CApiTest, AdaptersWithoutAStoredCallbackCallNothing) {
  // Cleared by hand, because earlier tests in the same process may have left their callbacks
  // stored.
  wrapperConnectionCallback = nullptr;
  wrapperCalibrationCallback = nullptr;
  wrapperSetupPoseCallback = nullptr;
  QuvoConnectionResponseWrapper(1, 1, nullptr);
  QuvoCalibrationResponseWrapper(1, 1, 51, 1, nullptr);
  QuvSetupPoseResponseWrapper(1, 1, 0, nullptr);
  EXPECT_EQ(heardX.calls + heardY.calls, 0);
}

// --- One C callback of each kind for the whole process ---------------------------------

TEST_F(CApiTest, TheCalibrationAndSetupPoseCallbacksBoundLastHearEveryInstance) {
  const int a = QvCStartMocap(1);
  const int b = QvCStartMocap(2);
  // The instance owns its probe, so these pointers are good until QvCFinishMocap and must not be
  // deleted here.
  ProbeConnection* probeA = InjectProbe(*QVGetQuvoDevice(static_cast<unsigned>(a)), 1);
  ProbeConnection* probeB = InjectProbe(*QVGetQuvoDevice(static_cast<unsigned>(b)), 2);

  ASSERT_TRUE(QvCDoCalibration(a, CalibrationX));
  // Replaces X for A as well. A's connection keeps the adapter bound on it, and the adapter looks
  // up the one stored callback when the event fires, not when it was bound.
  ASSERT_TRUE(QvCDoCalibration(b, CalibrationY));
  probeA->FireCalibration(0x03, 51, 1);
  EXPECT_EQ(heardX.calls, 0);
  EXPECT_EQ(heardY.calls, 1);
  EXPECT_EQ(heardY.channel, 1) << "A's event carries A's channel";
  EXPECT_EQ(heardY.mask, 0x03);
  EXPECT_TRUE(heardY.flag);
  EXPECT_EQ(heardY.user, nullptr);

  heardY = HeardCall();
  ASSERT_TRUE(QvCSetupNaturalPose(a, SetupPoseX));
  ASSERT_TRUE(QvCSetupNaturalPose(b, SetupPoseY));
  // Both events land in Y. The record keeps the later one, so the checks below expect B's values:
  // channel 2, not accepted, quality -1.
  probeA->FireSetupPose(1, 2);
  probeB->FireSetupPose(0, -1);
  EXPECT_EQ(heardX.calls, 0);
  EXPECT_EQ(heardY.calls, 2);
  EXPECT_EQ(heardY.channel, 2);
  EXPECT_FALSE(heardY.flag);
  EXPECT_EQ(heardY.value, -1);

  QvCFinishMocap(a);
  QvCFinishMocap(b);
}

TEST_F(CApiTest, TheConnectionCallbackBoundLastHearsEveryFileInstance) {
  // Channel -1 makes an instance that plays a capture file, and the same -1 is the channel its
  // callback reports.
  const int a = QvCStartMocap(-1);
  const int b = QvCStartMocap(-1);
  // The connection callback fires before QvCConnectFile returns, so the record can be checked at
  // once without waiting.
  ASSERT_TRUE(QvCConnectFile(a, kCapturePath.c_str(), ConnectX));
  EXPECT_EQ(heardX.calls, 1);
  EXPECT_EQ(heardX.channel, -1);
  EXPECT_TRUE(heardX.flag);
  EXPECT_EQ(heardX.user, nullptr);
  ASSERT_TRUE(QvCConnectFile(b, kCapturePath.c_str(), ConnectY));
  EXPECT_EQ(heardY.calls, 1);

  // A's connection reports again (it loads a file): the event reaches Y, not X.
  iQDataConnection* connectionA = QVGetQuvoDevice(static_cast<unsigned>(a))->GetDataConnection();
  ASSERT_NE(connectionA, nullptr);
  // Called on the connection itself, past the C function, which would have stored a new callback.
  // The stored one is therefore still Y from B's connect.
  ASSERT_EQ(connectionA->SetupFileConnection(kCapturePath.c_str()), 1);
  EXPECT_EQ(heardX.calls, 1);
  EXPECT_EQ(heardY.calls, 2);

  QvCFinishMocap(a);
  QvCFinishMocap(b);
}

// Frames announced and read of the connected capture file: a whole file, one cut short, and
// instances that play no file (outputs untouched).
TEST_F(CApiTest, CaptureFileFramesTellAFileCutShortFromAWholeOne) {
  TempDir dir;
  std::vector<uint8_t> bytes = ReadFileBytes(kCapturePath);
  ASSERT_FALSE(bytes.empty());
  const std::string cut = dir.path() + "/cut.qvm";
  // One missing byte makes the last frame incomplete. The file still announces 3 frames, but only
  // 2 can be read.
  bytes.resize(bytes.size() - 1);
  ASSERT_TRUE(WriteFileBytes(cut, bytes));
  const std::string refused = dir.path() + "/refused.qvm";
  bytes[20] = 0;  // sensor count 0
  ASSERT_TRUE(WriteFileBytes(refused, bytes));
  struct Case {
    const char* what;
    int channel;
    const char* path;  // null: not connected
    // The result is 1 for a whole file, 0 for one cut short and -1 when there is no loaded file.
    // An expected 5 in the other two columns is the preset below, meaning the output was left
    // alone.
    int result, announced, read;
    int refusalResult;
    const char* refusal;  // the reason's text ("" none), or null: buffer untouched
  };
  const Case cases[] = {
      {"whole file", -1, kCapturePath.c_str(), 1, 3, 3, 0, ""},
      {"file cut short", -1, cut.c_str(), 0, 3, 2, 0, ""},
      {"refused file", -1, refused.c_str(), -1, 5, 5, 1, "sensor count 0"},
      {"not connected", -1, nullptr, -1, 5, 5, -1, nullptr},
      {"a device instance", 1, nullptr, -1, 5, 5, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int id = QvCStartMocap(c.channel);
    ASSERT_NE(id, 0);
    if (c.path != nullptr) {
      // A file cut short still connects and offers the frames that were read; the refused one does
      // not.
      EXPECT_EQ(QvCConnectFile(id, c.path, ConnectX), c.result >= 0);
    }
    // Gives the device case a real connection, so its -1 comes from the connection playing no file
    // and not from a missing connection.
    if (c.channel >= 0) InjectProbe(*QVGetQuvoDevice(static_cast<unsigned>(id)), c.channel);
    int announced = 5, read = 5;
    EXPECT_EQ(QvCGetCaptureFileFrames(id, &announced, &read), c.result);
    EXPECT_EQ(announced, c.announced);
    EXPECT_EQ(read, c.read);
    // Both outputs are optional: with null pointers the function still returns the same result.
    EXPECT_EQ(QvCGetCaptureFileFrames(id, nullptr, nullptr), c.result);
    char why[192] = "untouched";
    // Three outcomes: 1 with the reason as text, 0 with an empty text when the file was accepted,
    // and -1 with the buffer untouched when no file was tried.
    EXPECT_EQ(QvCGetCaptureFileRefusal(id, why, sizeof(why)), c.refusalResult);
    if (c.refusal == nullptr) {
      EXPECT_STREQ(why, "untouched");
    } else if (c.refusal[0] == '\0') {
      EXPECT_STREQ(why, "");
    } else {
      EXPECT_NE(strstr(why, c.refusal), nullptr) << why;
      // A buffer that is too small is no failure: the result stays 1, and the five bytes hold the
      // first four characters of the reason and the terminator.
      char shortBuffer[5] = "xxxx";
      EXPECT_EQ(QvCGetCaptureFileRefusal(id, shortBuffer, sizeof(shortBuffer)), 1);
      EXPECT_EQ(std::string(shortBuffer), std::string(why).substr(0, 4));
    }
    QvCFinishMocap(id);
  }
}

// The records of a capture file as it stores them, against the content the golden files were
// made with: one version with raw readings and one without, sensors the frames hold and ones
// they do not, and frames and sensor ids outside the file (output untouched).
TEST_F(CApiTest, CaptureFileRecordsAreTheStoredSamples) {
  for (const int32_t version : {2006, 2007}) {
    const GoldenCase& golden = *std::find_if(std::begin(kGoldenCases), std::end(kGoldenCases),
                                             [&](const GoldenCase& g) { return g.version == version; });
    SCOPED_TRACE(version);
    const int id = QvCStartMocap(-1);
    ASSERT_TRUE(QvCConnectFile(id, FixturePath(("capture/" + GoldenFileName(version)).c_str()).c_str(), ConnectX));
    EXPECT_EQ(QvCGetCaptureFileRate(id), golden.frameRate);
    // The sensors this version's frames hold. The loop below asks for all ids from 1 to 51, so
    // both stored and absent sensors are covered.
    const std::vector<int> stored = GoldenEntryIds(GoldenLayout(golden).frameData);
    for (int frame = 0; frame < kGoldenKeptFrames; ++frame) {
      for (int sensor = 1; sensor <= 51; ++sensor) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame << " sensor " << sensor);
        float out[13];
        // Refilled for every sensor, so values left from the previous record cannot pass for this
        // one.
        std::fill(std::begin(out), std::end(out), 7.0f);
        const int result = QvCGetCaptureFileRecord(id, frame, sensor, out);
        if (std::find(stored.begin(), stored.end(), sensor) == stored.end()) {
          // An id in the valid range that the frame does not hold gives 0, unlike the -1 for ids
          // outside the range.
          EXPECT_EQ(result, 0);
          EXPECT_EQ(out[0], 7.0f);
          continue;
        }
        // 2 means the quaternion came with raw readings, 1 the quaternion alone.
        ASSERT_EQ(result, golden.raw ? 2 : 1);
        const iQQuaternionData q = GoldenQuaternion(frame, sensor);
        // Compared exactly, without a tolerance: the record has to be the stored sample, not one
        // that was normalised or filtered.
        EXPECT_EQ(out[0], q.w);
        EXPECT_EQ(out[1], q.x);
        EXPECT_EQ(out[2], q.y);
        EXPECT_EQ(out[3], q.z);
        // The nine raw values follow the four of the quaternion, at 4 to 12. Without raw readings
        // they are written as zeros, so a caller does not find old contents there; the preset 7
        // would fail this check.
        for (int r = 0; r < 9; ++r) EXPECT_EQ(out[4 + r], golden.raw ? GoldenRaw(frame, sensor, r) : 0.0f);
      }
    }
    float out[13] = {7.0f};
    // Pairs of frame and sensor, each one step outside its range: before the first frame, after
    // the last, sensor 0 and sensor 52.
    const int outside[][2] = {{-1, 1}, {kGoldenKeptFrames, 1}, {0, 0}, {0, 52}};
    for (const auto& o : outside) EXPECT_EQ(QvCGetCaptureFileRecord(id, o[0], o[1], out), -1);
    EXPECT_EQ(out[0], 7.0f);
    // The id still names a live instance after this, so the -1 results below come from the closed
    // file.
    QvCDisconnect(id);
    EXPECT_EQ(QvCGetCaptureFileRecord(id, 0, 1, out), -1);
    EXPECT_EQ(QvCGetCaptureFileRate(id), -1);
    QvCFinishMocap(id);
  }
}

TEST_F(CApiTest, CheckDeviceAndErrorCallbacksAreBoundUnchangedWithANullUser) {
  const int id = QvCStartMocap(3);
  iQuvoManager* m = QVGetQuvoDevice(static_cast<unsigned>(id));
  // Bound before there is any connection: the error callback is stored in the instance itself.
  QvCBindMocapErrorCallback(id, ErrorY);
  EXPECT_EQ(m->errorCallback, ErrorY);
  EXPECT_EQ(m->errorUserData, nullptr);

  ProbeConnection* probe = InjectProbe(*m, 3);
  ASSERT_TRUE(QvCCheckDevice(id, CheckDeviceY));
  // The very same function pointer, not an adapter. This callback has no status to turn into a
  // bool, so it needs no process-wide storage, and each instance can keep its own.
  EXPECT_EQ(probe->BoundCheckDevice(), CheckDeviceY);
  EXPECT_EQ(probe->BoundCheckDeviceUser(), nullptr);
  probe->FireCheckDevice(0x02, 4);
  EXPECT_EQ(heardY.channel, 3);
  EXPECT_EQ(heardY.mask, 0x02);
  EXPECT_EQ(heardY.value, 4);
  QvCFinishMocap(id);
}

// --- Argument filters and result conversions -------------------------------------------

TEST_F(CApiTest, SensorIdsOfZeroAndBelowAreDroppedBeforeTheInstance) {
  MocapInstance m(1);
  const int id = static_cast<int>(m.id());
  const HumanoidJoints joints = AddStandardHumanoidJoints(*m, HumanoidBase::kReferenceJoint);
  // -16777215 is 0xFF000001: its low 24 bits would name sensor 1.
  for (int sensorId : {0, -3, -16777215}) QvCAttachControllerToJoint(id, sensorId, joints.chest);
  m->EndSkeleton();
  ASSERT_NE(m->controllers, nullptr);
  // Entry 0 belongs to sensor 1, and a negative joint index means no joint is attached. Of the
  // three ids only -16777215 could have reached this entry, through its low bits.
  EXPECT_LT(m->controllers[0].jointIndex, 0) << "sensor 1 was attached through a negative id";

  // The facade takes the unsigned id as it stands, so the same bits do attach sensor 1.
  FnQuvoManager(m.id()).AttachControllerToJoint(0xFF000001u, joints.chest);
  EXPECT_EQ(m->controllers[0].jointIndex, joints.chest);
}

TEST_F(CApiTest, AnEmptyParentNameAddsAJointWithoutAParent) {
  MocapInstance m(1);
  const int id = static_cast<int>(m.id());
  QvCBeginSkeleton(id, 3);
  float q[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float o[3] = {0.0f, 0.0f, 0.0f};
  // The empty string and the null pointer are tried side by side, as callers may pass either for a
  // root. Both must end up as the stored text "NULL", in the Unity variant too.
  const int empty = QvCAddBoneJoint(id, "A", "", q, o);
  const int null = QvCAddBoneJoint(id, "B", nullptr, q, o);
  const int unity = QvCAddUnityBoneJoint(id, "C", "", q, o);
  ASSERT_EQ(empty, 0);
  ASSERT_EQ(null, 1);
  ASSERT_EQ(unity, 2);
  for (int j : {empty, null, unity}) EXPECT_STREQ(m->boneJoints[j].parentName, "NULL") << "joint " << j;
}

TEST_F(CApiTest, TheSkeletonReadsBackAsDefined) {
  MocapInstance m(1);
  // A rotation of 0.5 rad about the third axis, written as a 3x3 matrix. It gives the hips a bind
  // rotation other than identity, which the check at the end can recognise.
  const float turn[9] = {cosf(0.5f), sinf(0.5f), 0.0f, -sinf(0.5f), cosf(0.5f), 0.0f, 0.0f, 0.0f, 1.0f};
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase, {}, turn);
  const int id = static_cast<int>(m.id());
  ASSERT_EQ(QvCGetBoneJointCount(id), joints.count);
  char name[64];
  ASSERT_EQ(QvCGetBoneJointName(id, joints.leftForeArm, name), 1);
  EXPECT_STREQ(name, "LeftForeArm");
  EXPECT_EQ(QvCGetBoneJointParent(id, joints.leftForeArm), joints.leftArm);
  EXPECT_EQ(QvCGetBoneJointParent(id, joints.hips), -1) << "the hips hang from the created base";
  // The two nearest indexes outside the range 0 to count - 1. -1 is also the parent result for a
  // joint without a parent, so a caller has to check the index to tell the cases apart.
  for (int invalid : {-1, joints.count}) {
    EXPECT_EQ(QvCGetBoneJointName(id, invalid, name), -1) << invalid;
    EXPECT_EQ(QvCGetBoneJointParent(id, invalid), -1) << invalid;
  }
  // The bind pose, whatever the frame solved since: the hips' bind rotation and height.
  float bind[7] = {};
  QvCGetBoneJointInitialData(id, joints.hips, bind, true);
  // A quaternion holds half the angle, so a turn of 0.5 rad gives w = cos(0.25), about 0.969. The
  // record is w, x, y, z and then the position, which puts the height at index 6.
  EXPECT_NEAR(bind[0], cosf(0.25f), 1e-6f);
  EXPECT_NEAR(bind[6], 1.0f, 1e-6f);
}

int gSolvedFrames = 0;
void CountSolvedFrame(int channel, void* user) {
  EXPECT_EQ(channel, 1);
  // Counting through the user pointer shows that the pointer given at binding comes back
  // unchanged; the global counts the calls on its own.
  ++*static_cast<int*>(user);
  ++gSolvedFrames;
}

TEST_F(CApiTest, TheFrameSolvedCallbackHearsEverySolvedFrameOfItsInstanceOnly) {
  MocapInstance a(1), b(1);
  BuildStandardHumanoid(*a, HumanoidBase::kReferenceJoint);
  const int idA = static_cast<int>(a.id());
  const int idB = static_cast<int>(b.id());  // no skeleton: nothing to solve
  int heard = 0;
  gSolvedFrames = 0;
  QvCBindFrameSolvedCallback(idA, CountSolvedFrame, &heard);
  // Both instances use channel 1 and the same counter, so the channel could not tell them apart. A
  // call for B, which solves nothing, would push the count past 3.
  QvCBindFrameSolvedCallback(idB, CountSolvedFrame, &heard);
  for (int f = 0; f < 3; ++f) {
    EXPECT_TRUE(QvCGenerateMotionFromMocapData(idA, true, true, true, false, false));
    EXPECT_FALSE(QvCGenerateMotionFromMocapData(idB, true, true, true, false, false));
  }
  EXPECT_EQ(heard, 3);
  // A null callback unbinds. The fourth frame is still solved, but the count has to stay at 3.
  QvCBindFrameSolvedCallback(idA, nullptr, nullptr);
  QvCGenerateMotionFromMocapData(idA, true, true, true, false, false);
  EXPECT_EQ(gSolvedFrames, 3) << "an unbound callback was still called";
}

TEST_F(CApiTest, MotionRecordingAcceptsOnlyModeOne) {
  TempDir dir;
  MocapInstance m(1);
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  const int id = static_cast<int>(m.id());
  const std::string path = dir.path() + "/take.bvh";
  // Refused modes must leave no recording half started: the call with mode 1 on the same instance
  // and path has to succeed afterwards.
  EXPECT_FALSE(QvCStartRecordMotionData(id, path.c_str(), 60.0f, 2));
  EXPECT_FALSE(QvCStartRecordMotionData(id, path.c_str(), 60.0f, 0));
  EXPECT_TRUE(QvCStartRecordMotionData(id, path.c_str(), 60.0f, 1));
  EXPECT_EQ(m->motionRecordMode, 1);
}

TEST_F(CApiTest, DeviceStatusIsMinusOneWithoutAConnectionAndTheStepWithOne) {
  MocapInstance m(1);
  const int id = static_cast<int>(m.id());
  // The same -1 as for an id that names no instance, so this result alone does not show whether
  // the instance exists.
  EXPECT_EQ(QvCGetDeviceStatus(id), -1);
  InjectProbe(*m, 1, kQVStepCapturing);
  EXPECT_EQ(QvCGetDeviceStatus(id), kQVStepCapturing);
}

TEST_F(CApiTest, VersionTextsAreCopiedFromTheConnection) {
  MocapInstance m(1);
  const int id = static_cast<int>(m.id());
  char buffer[128];
  memset(buffer, 'k', sizeof(buffer));
  EXPECT_EQ(QvCGetTransponderVersion(id, buffer), 0);
  EXPECT_EQ(buffer[0], 'k') << "buffer touched without a connection";

  ProbeConnection* probe = InjectProbe(*m, 1);
  // 127 characters and the terminator fill the 128-byte buffer exactly. The functions take no
  // buffer size, so the caller has to provide room for the longest text.
  const std::string longUnit(127, 'u');
  probe->SetVersions("TP 1.2", "HUB 3.4", longUnit.c_str());
  EXPECT_EQ(QvCGetTransponderVersion(id, buffer), 1);
  EXPECT_STREQ(buffer, "TP 1.2");
  EXPECT_EQ(QvCGetHubVersion(id, buffer), 1);
  EXPECT_STREQ(buffer, "HUB 3.4");
  EXPECT_EQ(QvCGetVEKiVersion(id, buffer), 1);
  EXPECT_EQ(std::string(buffer), longUnit);
}

TEST_F(CApiTest, AcquireLetsTheConnectionUpdateFirst) {
  MocapInstance m(1);
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  ProbeConnection* probe = InjectProbe(*m, 1, kQVStepCapturing);
  const int id = static_cast<int>(m.id());
  EXPECT_FALSE(QvCAcquireDeviceData(id, false)) << "no frame was pushed";
  // The connection was updated although the call returned false: the update comes before the check
  // for a new frame. Without that order, data arriving during the update would wait for the next
  // call.
  EXPECT_EQ(probe->UpdateCount(), 1);
  iQSensorMotionData* records = probe->PushFrame(0.016f);
  QvScriptedConnection::SetSensor(records, 6, iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f});
  EXPECT_TRUE(QvCAcquireDeviceData(id, false));
  EXPECT_EQ(probe->UpdateCount(), 2);
}

TEST_F(CApiTest, ResetMocapSystemChangesNothing) {
  QvResetMocapSystem();
  // Needs a stopped library at the start, which is the case once every earlier test has finished
  // its instances.
  EXPECT_EQ(qvBeInit, 0) << "started the library";
  const int id = QvCStartMocap(4);
  // Now with an instance alive: it must survive under the same id, with its channel, and the
  // library must stay started.
  QvResetMocapSystem();
  EXPECT_EQ(qvBeInit, 1);
  ASSERT_NE(QVGetQuvoDevice(static_cast<unsigned>(id)), nullptr);
  EXPECT_EQ(QvCGetDeviceStatus(id), -1);
  EXPECT_EQ(QVGetQuvoDevice(static_cast<unsigned>(id))->ChannelID(), 4);
  QvCFinishMocap(id);
}

}  // namespace
}  // namespace quvo::test
