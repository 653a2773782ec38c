// FnQuvoManager: the no-instance results, the Unity and Unreal conversions of every engine
// variant against the plain methods, and the flags it forwards.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "ApiSupport.h"
#include "engine/QvSkeletonTuning.h"
#include "math/QvQuaternionMatrix.h"
#include "quvo/FnQuvoManager.h"
#include "quvo/QvCApi.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace quvo::test {
namespace {

// --- No instance -------------------------------------------------------------------------

struct NoTargetCase {
  const char* method;
  // Each call casts its result to long, so that integers, flags and pointers turned into 0 or 1
  // fit one table and one comparison.
  std::function<long(FnQuvoManager&)> call;
  long expected;
};

// Shared arguments for the table's calls. They are globals so that the lambdas can pass them
// without a capture, and not const because the facade's parameters are plain float pointers.
float gQ[4] = {1.0f, 0.0f, 0.0f, 0.0f};
float gP[3] = {0.0f, 0.0f, 1.0f};

// Turns a returned string into 0 for null and 1 for anything else; an expected 0 in the table
// therefore means a null pointer.
long AsLong(const char* text) { return text == nullptr ? 0 : 1; }

const std::vector<NoTargetCase>& NoTargetCases() {
  // Built on the first call and reused by each later one.
  static const std::vector<NoTargetCase> cases = {
      {"GetConnectionChannel", [](FnQuvoManager& f) { return long(f.GetConnectionChannel()); }, -2},
      {"GetDeviceStatus", [](FnQuvoManager& f) { return long(f.GetDeviceStatus()); }, -1},
      {"BeginSkeleton", [](FnQuvoManager& f) { return long(f.BeginSkeleton(4)); }, 0},
      {"AddBoneJoint", [](FnQuvoManager& f) { return long(f.AddBoneJoint("J", nullptr, gQ, gP)); }, -1},
      {"AddUnityBoneJoint", [](FnQuvoManager& f) { return long(f.AddUnityBoneJoint("J", nullptr, gQ, gP)); },
       -1},
      {"AddUnrealBoneJoint",
       [](FnQuvoManager& f) { return long(f.AddUnrealBoneJoint("J", nullptr, gQ, gP, 1)); }, -1},
      {"Connect(file)", [](FnQuvoManager& f) { return long(f.Connect("x.qvm", nullptr, nullptr)); }, 0},
      {"Connect(devices)", [](FnQuvoManager& f) { return long(f.Connect(nullptr, nullptr)); }, 0},
      {"CheckDevices", [](FnQuvoManager& f) { return long(f.CheckDevices(nullptr, nullptr)); }, 0},
      {"IsDeviceCalibration", [](FnQuvoManager& f) { return long(f.IsDeviceCalibration(1)); }, 0},
      {"IsDeviceConnected", [](FnQuvoManager& f) { return long(f.IsDeviceConnected(1)); }, 0},
      {"DoCalibration", [](FnQuvoManager& f) { return long(f.DoCalibration(nullptr, nullptr)); }, 0},
      {"SetupNaturalPose", [](FnQuvoManager& f) { return long(f.SetupNaturalPose(nullptr, nullptr)); }, 0},
      {"StopCalibration", [](FnQuvoManager& f) { return long(f.StopCalibration()); }, 0},
      {"StopCapture", [](FnQuvoManager& f) { return long(f.StopCapture()); }, 0},
      {"ResetHeading", [](FnQuvoManager& f) { return long(f.ResetHeading()); }, 0},
      {"GetCaptureDataFormat", [](FnQuvoManager& f) { return long(f.GetCaptureDataFormat()); }, 0},
      {"GetCaptureFileFrames", [](FnQuvoManager& f) { return long(f.GetCaptureFileFrames(nullptr, nullptr)); }, -1},
      {"GetCaptureFileRate", [](FnQuvoManager& f) { return long(f.GetCaptureFileRate()); }, -1},
      {"GetCaptureFileRefusal", [](FnQuvoManager& f) { return long(f.GetCaptureFileRefusal(nullptr, 0)); }, -1},
      {"GetCaptureFileRecord", [](FnQuvoManager& f) { return long(f.GetCaptureFileRecord(0, 1, nullptr)); }, -1},
      {"AcquireDeviceData", [](FnQuvoManager& f) { return long(f.AcquireDeviceData(1)); }, 0},
      {"GenerateMotionFromMocapData",
       [](FnQuvoManager& f) { return long(f.GenerateMotionFromMocapData(1, 1, 1, 1, 1)); }, 0},
      {"GetLocatorMotionData", [](FnQuvoManager& f) { return long(f.GetLocatorMotionData(gQ, gP, 1)); }, 0},
      {"GetUnityLocatorMotionData",
       [](FnQuvoManager& f) { return long(f.GetUnityLocatorMotionData(gQ, gP, 1)); }, 0},
      {"GetUnrealLocatorMotionData",
       [](FnQuvoManager& f) { return long(f.GetUnrealLocatorMotionData(gQ, gP, 1, 0)); }, 0},
      {"ResetCharacterPosition", [](FnQuvoManager& f) { return long(f.ResetCharacterPosition(1, 1)); }, 0},
      {"StartRecordDeviceData",
       [](FnQuvoManager& f) { return long(f.StartRecordDeviceData("x.qvm", 60.0f)); }, 0},
      {"StartRecordMotionData",
       [](FnQuvoManager& f) { return long(f.StartRecordMotionData("x.bvh", 60.0f, 1)); }, 0},
      {"FinishRecordMotionData", [](FnQuvoManager& f) { return long(f.FinishRecordMotionData()); }, 0},
      {"GetTransponderVersion", [](FnQuvoManager& f) { return AsLong(f.GetTransponderVersion()); }, 0},
      {"GetHubVersion", [](FnQuvoManager& f) { return AsLong(f.GetHubVersion()); }, 0},
      {"GetVEKiVersion", [](FnQuvoManager& f) { return AsLong(f.GetVEKiVersion()); }, 0},
  };
  return cases;
}

// Runs the whole table on a facade without an instance, then covers two getters that return
// nothing. For those the only evidence is that the output arrays keep their values.
void ExpectNoTarget(FnQuvoManager& facade, const char* what) {
  for (const NoTargetCase& c : NoTargetCases())
    EXPECT_EQ(c.call(facade), c.expected) << c.method << ", " << what;
  // The value 9 marks the arrays: a getter that wrote zeros or an identity pose would change it.
  float q[4] = {9, 9, 9, 9}, p[3] = {9, 9, 9};
  facade.GetBoneJointMotionData(0, q, p, 1);
  facade.GetUnityBaseMotionData(q, p);
  for (float v : q) EXPECT_EQ(v, 9.0f) << what;
  for (float v : p) EXPECT_EQ(v, 9.0f) << what;
}

TEST(FacadeNoInstance, IdZeroAndFinishedIdsGiveTheNoInstanceResults) {
  FnQuvoManager none(0);
  ExpectNoTarget(none, "id 0");

  // The argument is the channel, which the facade reports back below while the instance lives.
  const unsigned id = QvStartMocap(1);
  ASSERT_NE(id, 0u);
  // Built while the instance exists and used again after its end. The id in it must then lead to
  // the no-instance results, so the facade may not depend on an instance found earlier.
  FnQuvoManager before(id);
  const FnQuvoManager copy = before;
  EXPECT_EQ(copy.GetID(), id);
  EXPECT_EQ(before.GetConnectionChannel(), 1);
  QvFinishMocap(id);
  ExpectNoTarget(before, "finished id, facade built before");
}

TEST(FacadeNoInstance, CreatingAFacadeCreatesNoInstance) {
  FnQuvoManager facade(0x20000000u);
  EXPECT_EQ(facade.GetConnectionChannel(), -2);
  // Looked up after both the construction and a call, so neither of them may have registered an
  // instance under this id.
  EXPECT_EQ(QVGetQuvoDevice(0x20000000u), nullptr);
}

// --- Engine conventions -------------------------------------------------------------------

enum class Kind { kUnity, kUnreal };

// One row per engine variant. The tests loop over the rows and pass each one to the helpers below,
// which choose the facade method and the expected mapping from it.
struct EngineCase {
  const char* name;
  Kind kind;
  int mode;  // Unreal only
};

// Modes 0 and 2 have separate rows but the same expectation, because the mapping helpers single
// out mode 1 and treat other modes alike. The mode in the Unity row is not read.
const EngineCase kEngines[] = {
    {"Unity", Kind::kUnity, 0},
    {"Unreal mode 1", Kind::kUnreal, 1},
    {"Unreal mode 0", Kind::kUnreal, 0},
    {"Unreal mode 2", Kind::kUnreal, 2},
};

struct Rotation {
  // In the order w, x, y, z. The struct lets a helper return the array by value.
  float q[4];
};
struct Point {
  float p[3];
};

// The axis mappings, written out from the convention table (not through the library).
Point PositionToQuvo(const EngineCase& e, const float* v) {
  // Takes the engine's axes to the library's. For the test position (0.1, 0.25, -0.4) Unity gives
  // (-0.1, 0.4, 0.25), Unreal mode 1 gives (0.1, -0.25, -0.4) and the other modes give (-0.25,
  // -0.1, -0.4).
  if (e.kind == Kind::kUnity) return {{-v[0], -v[2], v[1]}};
  if (e.mode == 1) return {{v[0], -v[1], v[2]}};
  return {{-v[1], -v[0], v[2]}};
}
Point PositionFromQuvo(const EngineCase& e, const float* v) {
  // Unity needs its own inverse, since its mapping applied twice does not return the start. Here
  // (-0.1, 0.4, 0.25) becomes (0.1, 0.25, -0.4) again.
  if (e.kind == Kind::kUnity) return {{-v[0], v[2], -v[1]}};
  return PositionToQuvo(e, v);  // each Unreal mapping is its own inverse
}
Rotation RotationToQuvo(const EngineCase& e, const float* q) {
  // Each position mapping mirrors space, so the axis of a rotation goes through the same mapping
  // and then changes sign, while w stays. In Unity the position rule (-x, -z, y) becomes (x, z,
  // -y) for the axis: (4, 1, 2, 3) turns into (4, 1, 3, -2), both over sqrt(30). A change to a
  // position rule needs the matching change here.
  if (e.kind == Kind::kUnity) return {{q[0], q[1], q[3], -q[2]}};
  if (e.mode == 1) return {{q[0], -q[1], q[2], -q[3]}};
  return {{q[0], q[2], q[1], -q[3]}};
}
Rotation RotationFromQuvo(const EngineCase& e, const float* q) {
  // Undoes the Unity rule: (4, 1, 3, -2) gives (4, 1, 2, 3). The Unreal rules undo themselves, as
  // they do for positions.
  if (e.kind == Kind::kUnity) return {{q[0], q[1], -q[3], q[2]}};
  return RotationToQuvo(e, q);
}

// A rotation and a position in general position (no component zero or repeated).
const float kEngineRotation[4] = {0.7302967f, 0.1825742f, 0.3651484f, 0.5477226f};  // (4, 1, 2, 3) / sqrt(30)
// Three different magnitudes and one negative sign, so that a swapped axis or a lost sign moves a
// component by far more than the tolerance.
const float kEnginePosition[3] = {0.1f, 0.25f, -0.4f};

// An absolute bound for each component, wide enough for the rounding of a trip through a float
// matrix.
constexpr float kTolerance = 1e-5f;

// Compares two quaternions as rotations. For (-1, 0, 0, 0) against (1, 0, 0, 0) the dot product is
// -1, so the expected values are negated and the two agree. This matters because a quaternion
// recovered from a matrix can come back with either sign.
void ExpectSameRotation(const float* actual, const float* expected, const std::string& what) {
  float dot = 0.0f;
  for (int i = 0; i < 4; ++i) dot += actual[i] * expected[i];
  const float sign = dot < 0.0f ? -1.0f : 1.0f;  // q and -q are one rotation
  for (int i = 0; i < 4; ++i)
    EXPECT_NEAR(actual[i], sign * expected[i], kTolerance) << what << " [" << i << "]";
}

void ExpectSamePoint(const float* actual, const float* expected, const std::string& what) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(actual[i], expected[i], kTolerance) << what << " [" << i << "]";
}

// Reads the rotation out of a twelve-float pose, whose first nine values are the matrix; the
// position in the last three is left aside.
Rotation RotationOfM12(const float* m12) {
  iQQuaternionData q;
  QVM9ToQuaternion(m12, &q);
  return {{q.w, q.x, q.y, q.z}};
}

// Writes a pose straight into an instance's matrix, so a test can check the getters on known
// values without solving a frame. The quaternion must have unit length to give a pure rotation.
void SetM12(float* m12, const float* q, const float* p) {
  const iQQuaternionData r{q[0], q[1], q[2], q[3]};
  QVQuaternionToM9(&r, m12);
  for (int i = 0; i < 3; ++i) m12[9 + i] = p[i];
}

// The engine variants of the facade, picked by case.
int AddEngineJoint(FnQuvoManager& f, const EngineCase& e, const char* name, const char* parent, float* q,
                   float* p) {
  // This and the next helpers let one loop run over all variants. Only the Unreal methods take the
  // mode.
  return e.kind == Kind::kUnity ? f.AddUnityBoneJoint(name, parent, q, p)
                                : f.AddUnrealBoneJoint(name, parent, q, p, e.mode);
}
void GetEngineJoint(FnQuvoManager& f, const EngineCase& e, int joint, float* q, float* p) {
  if (e.kind == Kind::kUnity) {
    f.GetUnityBoneJointMotionData(joint, q, p);
  } else {
    f.GetUnrealBoneJointMotionData(joint, q, p, e.mode);
  }
}
void GetEngineBase(FnQuvoManager& f, const EngineCase& e, float* q, float* p) {
  if (e.kind == Kind::kUnity) {
    f.GetUnityBaseMotionData(q, p);
  } else {
    f.GetUnrealBaseMotionData(q, p, e.mode);
  }
}
void SetEngineBaseInitial(FnQuvoManager& f, const EngineCase& e, float* q, float* p) {
  if (e.kind == Kind::kUnity) {
    f.SetUnityBaseInitialMotionData(q, p);
  } else {
    f.SetUnrealBaseInitialMotionData(q, p, e.mode);
  }
}
void ApplyEngine(FnQuvoManager& f, const EngineCase& e, unsigned sensor, float* q, float* p) {
  if (e.kind == Kind::kUnity) {
    f.ApplyUnityDeviceData(sensor, q, p);
  } else {
    f.ApplyUnrealDeviceData(sensor, q, p, e.mode);
  }
}
int GetEngineLocator(FnQuvoManager& f, const EngineCase& e, float* q, float* p, unsigned global) {
  // Passes on the facade's result: 1 when a locator was read, 0 when the skeleton has none.
  return e.kind == Kind::kUnity ? f.GetUnityLocatorMotionData(q, p, global)
                                : f.GetUnrealLocatorMotionData(q, p, global, e.mode);
}

// Copies of the engine inputs, to show the calls never write into the host's arrays.
struct EngineInputs {
  // Each case makes a fresh object, so a write in one call cannot spoil the input of the next.
  float q[4];
  float p[3];
  EngineInputs() {
    memcpy(q, kEngineRotation, sizeof(q));
    memcpy(p, kEnginePosition, sizeof(p));
  }
  void ExpectUnchanged(const std::string& what) const {
    // Compares bytes, not values within a tolerance, so even a conversion done in place and then
    // undone with a rounding error is caught.
    EXPECT_EQ(memcmp(q, kEngineRotation, sizeof(q)), 0) << what << ": quaternion input modified";
    EXPECT_EQ(memcmp(p, kEnginePosition, sizeof(p)), 0) << what << ": position input modified";
  }
};

// Each test gets its own fixture and with it its own instance. The tests set or read the
// instance's fields through m and make the calls under test through the facade.
class FacadeEngineTest : public ::testing::Test {
 protected:
  // A root at 1.0 with one child joint, the child added in the engine's convention.
  int BuildWithEngineChild(const EngineCase& e, EngineInputs& in) {
    // Called once per variant on the same instance, so each call defines the skeleton anew.
    // Returns the index of the child and leaves that of the root in the member.
    float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    float up[3] = {0.0f, 0.0f, 1.0f};
    facade.BeginSkeleton(2);
    // The root goes in first, because the child names it as its parent. It uses the plain method,
    // so just the child depends on the variant.
    root = facade.AddBoneJoint("Root", nullptr, unit, up);
    const int child = AddEngineJoint(facade, e, "Child", "Root", in.q, in.p);
    facade.EndSkeleton();
    return child;
  }

  // Must stand before the facade, which takes its id: members are initialized in the order of
  // their declaration.
  MocapInstance m{1};
  FnQuvoManager facade{m.id()};
  int root = -1;
};

// Follows one pose all the way: in through the engine's method, stored in the library's axes, out
// through the plain getter unchanged and out through the engine getter converted back. Checking
// the stored matrix as well keeps two opposite mistakes from cancelling out.
TEST_F(FacadeEngineTest, AddedEngineJointsHoldTheConvertedBindPoseAndReadBackUnchanged) {
  for (const EngineCase& e : kEngines) {
    EngineInputs in;
    const int child = BuildWithEngineChild(e, in);
    // The index is used on the joint array next, so a refused joint has to end the test here.
    ASSERT_GE(child, 0) << e.name;
    in.ExpectUnchanged(e.name);

    const iQBoneJoint& joint = m->boneJoints[child];
    const Rotation quvoQ = RotationToQuvo(e, kEngineRotation);
    const Point quvoP = PositionToQuvo(e, kEnginePosition);
    ExpectSameRotation(RotationOfM12(joint.initialLocal).q, quvoQ.q, std::string(e.name) + " bind rotation");
    ExpectSamePoint(joint.initialLocal + 9, quvoP.p, std::string(e.name) + " bind offset");

    // The plain getter reports the library's values, the engine getter the host's again.
    float q[4], p[3];
    // The last argument 0 asks for the local pose, which is the bind pose here as no frame was
    // solved.
    facade.GetBoneJointMotionData(child, q, p, 0);
    ExpectSameRotation(q, quvoQ.q, std::string(e.name) + " plain joint rotation");
    ExpectSamePoint(p, quvoP.p, std::string(e.name) + " plain joint offset");
    GetEngineJoint(facade, e, child, q, p);
    ExpectSameRotation(q, kEngineRotation, std::string(e.name) + " engine joint rotation");
    ExpectSamePoint(p, kEnginePosition, std::string(e.name) + " engine joint offset");
  }
}

TEST_F(FacadeEngineTest, EngineJointGettersReportTheRootMotionForTheRootJoint) {
  EngineInputs in;
  BuildWithEngineChild(kEngines[0], in);
  const float rootQ[4] = {0.5f, 0.5f, -0.5f, 0.5f};
  const float rootP[3] = {0.3f, -0.2f, 0.9f};
  // Only the root motion matrix is changed, not the root joint. A getter that read the joint would
  // report the bind pose and fail.
  SetM12(m->rootMotionMatrix, rootQ, rootP);
  for (const EngineCase& e : kEngines) {
    float q[4], p[3];
    GetEngineJoint(facade, e, root, q, p);
    ExpectSameRotation(q, RotationFromQuvo(e, rootQ).q, std::string(e.name) + " root rotation");
    // For (0.3, -0.2, 0.9) the Unity position is (-0.3, 0.9, 0.2).
    ExpectSamePoint(p, PositionFromQuvo(e, rootP).p, std::string(e.name) + " root position");
  }
  // The plain local getter agrees; its world getter reads the joint itself.
  float q[4], p[3];
  facade.GetBoneJointMotionData(root, q, p, 0);
  ExpectSamePoint(p, rootP, "plain local root position");
  facade.GetBoneJointMotionData(root, q, p, 1);
  // The expected value is read from the joint, which the matrix set above does not touch, so the
  // two plain getters are told apart.
  ExpectSamePoint(p, m->boneJoints[root].globalMotion + 9, "plain global root position");
}

TEST_F(FacadeEngineTest, BaseGettersAgreeThroughTheConversions) {
  EngineInputs in;
  BuildWithEngineChild(kEngines[0], in);
  // A turn of 60 degrees about z: w is cos 30 and z is sin 30. Unity must report (0.866, 0, -0.5,
  // 0), the turn about its y axis in the other direction.
  const float baseQ[4] = {0.8660254f, 0.0f, 0.0f, 0.5f};
  // Gives (-1.5, 0, 2.5) in Unity.
  const float baseP[3] = {1.5f, -2.5f, 0.0f};
  SetM12(m->baseMotionMatrix, baseQ, baseP);
  float q[4], p[3];
  facade.GetBaseMotionData(q, p);
  ExpectSameRotation(q, baseQ, "plain base rotation");
  ExpectSamePoint(p, baseP, "plain base position");
  for (const EngineCase& e : kEngines) {
    GetEngineBase(facade, e, q, p);
    ExpectSameRotation(q, RotationFromQuvo(e, baseQ).q, std::string(e.name) + " base rotation");
    ExpectSamePoint(p, PositionFromQuvo(e, baseP).p, std::string(e.name) + " base position");
  }
  // Null outputs are skipped.
  facade.GetUnityBaseMotionData(nullptr, p);
  facade.GetUnrealBaseMotionData(q, nullptr, 1);
}

TEST_F(FacadeEngineTest, BaseInitialMotionIsStoredInTheLibrarysFrame) {
  for (const EngineCase& e : kEngines) {
    EngineInputs in;
    BuildWithEngineChild(e, in);
    SetEngineBaseInitial(facade, e, in.q, in.p);
    in.ExpectUnchanged(e.name);
    // The joint is read through this pointer below, so the test stops if the skeleton has no base
    // joint.
    ASSERT_NE(m->baseJoint, nullptr);
    ExpectSameRotation(RotationOfM12(m->baseJoint->initialLocal).q, RotationToQuvo(e, kEngineRotation).q,
                       std::string(e.name) + " base rotation");
    ExpectSamePoint(m->baseJoint->initialLocal + 9, PositionToQuvo(e, kEnginePosition).p,
                    std::string(e.name) + " base position");
  }
  EngineInputs in;
  // The plain setter takes values in the library's own axes. The same numbers must therefore be
  // stored as they are, replacing the converted ones of the last variant.
  facade.SetBaseInitialMotionData(in.q, in.p);
  ExpectSameRotation(RotationOfM12(m->baseJoint->initialLocal).q, kEngineRotation, "plain base rotation");
  ExpectSamePoint(m->baseJoint->initialLocal + 9, kEnginePosition, "plain base position");
}

TEST_F(FacadeEngineTest, AppliedEngineSamplesReachTheControllerConverted) {
  // Sensor 18 carries a position; it is the standard hips position sensor.
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  (void)joints;
  // Sensor ids count from 1 while the controllers count from 0, hence the index sensor - 1 below.
  const unsigned sensor = 18;
  for (const EngineCase& e : kEngines) {
    const float firstQ[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    // Differs from the test position in each component under each mapping, so a kept old value
    // cannot be mistaken for a new one.
    const float firstP[3] = {9.0f, 8.0f, 7.0f};
    m->ApplyDeviceData(sensor, firstQ, firstP);

    struct Part {
      const char* name;
      bool quaternion, position;
    };
    // The four ways to pass or leave out the two pointers. A part that is left out must keep the
    // value of the sample before.
    const Part parts[] = {{"both", true, true},
                          {"quaternion only", true, false},
                          {"position only", false, true},
                          {"neither", false, false}};
    for (const Part& part : parts) {
      // Repeated for each part, so that the "old" values are the known first sample and not what
      // the previous part left.
      m->ApplyDeviceData(sensor, firstQ, firstP);
      // Taken after the known sample and before the call under test. With both pointers null the
      // slot must not move.
      const int latestBefore = m->controllers[sensor - 1].latestSlot;
      EngineInputs in;
      ApplyEngine(facade, e, sensor, part.quaternion ? in.q : nullptr, part.position ? in.p : nullptr);
      const std::string what = std::string(e.name) + ", " + part.name;
      in.ExpectUnchanged(what);

      float q[4], raw[9], p[3];
      m->GetDeviceRawData(sensor, q, raw, p);
      // With "position only" the rotation must still be the identity of the first sample; with
      // "quaternion only" the position below must still be (9, 8, 7). The converted temporary
      // lives until the end of the statement, so its array is valid during the call.
      ExpectSameRotation(q, part.quaternion ? RotationToQuvo(e, kEngineRotation).q : firstQ,
                         what + " rotation");
      ExpectSamePoint(p, part.position ? PositionToQuvo(e, kEnginePosition).p : firstP, what + " position");
      if (!part.quaternion && !part.position) {
        EXPECT_EQ(m->controllers[sensor - 1].latestSlot, latestBefore) << what << ": a sample was stored";
      }
    }
  }
}

TEST_F(FacadeEngineTest, LocatorGettersAgreeThroughTheConversions) {
  BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  // Marker values: the getters must return 0 and leave them alone while no locator is set.
  float q[4] = {7, 7, 7, 7}, p[3] = {7, 7, 7};
  for (const EngineCase& e : kEngines) {
    EXPECT_EQ(GetEngineLocator(facade, e, q, p, 1), 0) << e.name << " without a locator";
  }
  for (float v : q) EXPECT_EQ(v, 7.0f) << "written without a locator";
  for (float v : p) EXPECT_EQ(v, 7.0f) << "written without a locator";

  // Creates the locator joint on the sensor. The pointer is checked because the poses are written
  // through it next.
  facade.SetLocator(18, 0.25f);
  ASSERT_NE(m->locatorJoint, nullptr);
  const float motionQ[4] = {0.9238795f, 0.0f, 0.3826834f, 0.0f};
  const float motionP[3] = {0.4f, -0.6f, 1.1f};
  // The world and the local pose get different values, so a getter that ignored its flag would
  // fail in one of the two rounds.
  SetM12(m->locatorJoint->globalMotion, motionQ, motionP);
  SetM12(m->locatorJoint->localMotion, kEngineRotation, kEnginePosition);
  for (unsigned global : {0u, 1u}) {
    float plainQ[4], plainP[3];
    // The plain getter gives the reference. Each engine getter must report the same pose in its
    // own axes.
    ASSERT_EQ(facade.GetLocatorMotionData(plainQ, plainP, global), 1);
    for (const EngineCase& e : kEngines) {
      const std::string what = std::string(e.name) + (global ? " world" : " local");
      ASSERT_EQ(GetEngineLocator(facade, e, q, p, global), 1) << what;
      ExpectSameRotation(q, RotationFromQuvo(e, plainQ).q, what + " rotation");
      ExpectSamePoint(p, PositionFromQuvo(e, plainP).p, what + " position");
      // Leaving out either output is no error: the result is still 1.
      EXPECT_EQ(GetEngineLocator(facade, e, nullptr, p, global), 1) << what << ", rotation skipped";
      EXPECT_EQ(GetEngineLocator(facade, e, q, nullptr, global), 1) << what << ", position skipped";
    }
  }
}

TEST_F(FacadeEngineTest, JointGettersLeaveTheArraysForJointsOutsideTheSkeleton) {
  EngineInputs in;
  BuildWithEngineChild(kEngines[0], in);
  // The skeleton has the joints 0 and 1, so these are an index below the range, the first one past
  // its end and one far outside.
  for (int joint : {-1, 2, 1000}) {
    // The getters return nothing, so unchanged markers are the only sign that the index was turned
    // down.
    float q[4] = {5, 5, 5, 5}, p[3] = {5, 5, 5};
    facade.GetBoneJointMotionData(joint, q, p, 1);
    facade.GetUnityBoneJointMotionData(joint, q, p);
    facade.GetUnrealBoneJointMotionData(joint, q, p, 0);
    for (float v : q) EXPECT_EQ(v, 5.0f) << "joint " << joint;
    for (float v : p) EXPECT_EQ(v, 5.0f) << "joint " << joint;
  }
}

// --- The locator flag -----------------------------------------------------------------

// Hips position after one solve of the standard humanoid whose position sensor (18, on the
// hips) reports a point away from the bind pose, solved through `solve`.
Point SolvedHipsPosition(const std::function<void(unsigned id)>& solve) {
  // Each call starts an instance of its own, so no solve inherits the pose or the samples of
  // another and the results can be compared.
  MocapInstance m(1);
  const HumanoidJoints joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  FnQuvoManager facade(m.id());
  // The locator must exist before the solve, or the flag would have nothing to act on.
  facade.SetLocator(18, 0.0f);
  float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float away[3] = {0.5f, 0.3f, 0.0f};
  // First all sensors report an unturned rotation and no position, then sensor 18 alone adds its
  // point. Any movement of the hips thus comes from that one position.
  for (const HumanoidSensorDef& s : kHumanoidSensors) facade.ApplyDeviceData(s.sensorId, unit, nullptr);
  facade.ApplyDeviceData(18, unit, away);
  // The callback gets the id and not the facade, so that the C function and the facade can both be
  // run on the same setup.
  solve(m.id());
  float p[3];
  // Null leaves out the rotation; the 1 asks for the world position.
  facade.GetBoneJointMotionData(joints.hips, nullptr, p, 1);
  // Copied into the result because the instance ends with this function.
  return {{p[0], p[1], p[2]}};
}

TEST(FacadeFlags, TheFacadeForwardsTheLocatorFlagAndTheCFunctionDropsIt) {
  // Four solves with the same input: the C function and the facade, each with and without the
  // flag. The other flags are off in all of them, so only the locator can make a difference.
  const Point cWithFlag = SolvedHipsPosition([](unsigned id) {
    EXPECT_TRUE(QvCGenerateMotionFromMocapData(static_cast<int>(id), false, false, false, false, true));
  });
  const Point cWithout = SolvedHipsPosition([](unsigned id) {
    EXPECT_TRUE(QvCGenerateMotionFromMocapData(static_cast<int>(id), false, false, false, false, false));
  });
  const Point facadeWithFlag = SolvedHipsPosition(
      [](unsigned id) { EXPECT_EQ(FnQuvoManager(id).GenerateMotionFromMocapData(0, 0, 0, 0, 1), 1); });
  const Point facadeWithout = SolvedHipsPosition(
      [](unsigned id) { EXPECT_EQ(FnQuvoManager(id).GenerateMotionFromMocapData(0, 0, 0, 0, 0), 1); });

  ExpectSamePoint(cWithFlag.p, cWithout.p, "C: the fifth flag changed the pose");
  // Shows that the two ways in agree when no flag is set, so the difference measured below is due
  // to the flag and not to the facade.
  ExpectSamePoint(facadeWithout.p, cWithout.p, "facade without the flag against C");
  // Adds up the shifts along x and y, the axes in which the sensor's point lies away from zero.
  // Shifts of 0.5 and 0.3 would give 0.8; the limit of 0.1 only asks for a clear movement, not for
  // an exact one.
  const float moved =
      fabsf(facadeWithFlag.p[0] - facadeWithout.p[0]) + fabsf(facadeWithFlag.p[1] - facadeWithout.p[1]);
  EXPECT_GT(moved, 0.1f) << "the facade did not apply the locator";
}

}  // namespace
}  // namespace quvo::test
