// Controllers: the 51 unattached records of a new skeleton, attaching (sensor-id masking,
// position rings, re-attachment, buffers of their own), child joints and the joints a
// controller influences.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "engine/QvSkeletonTuning.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::AddStandardHumanoidJoints;
using quvo::test::AttachStandardSensors;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::kUnitM9;
using quvo::test::MocapInstance;

// The number of records does not follow the joint capacity: BeginSkeleton gets 3 here and 1 or 2
// in other tests, while the controllers stay 51.
TEST(Controllers, ANewSkeletonHas51UnattachedControllers) {
  MocapInstance m;
  m->BeginSkeleton(3);
  ASSERT_EQ(m->numControllers, 51);
  for (int i = 0; i < 51; ++i) {
    const iQControllerData& c = m->controllers[i];
    EXPECT_EQ(c.type, 0);
    EXPECT_EQ(c.rotation, nullptr);
    EXPECT_EQ(c.rawReadings, nullptr);
    EXPECT_EQ(c.rotationHistory, nullptr);
    // Unset joint indices are -1 because 0 is a real joint; several tests below attach to joint 0.
    EXPECT_EQ(c.jointIndex, -1);
    EXPECT_EQ(c.childJointIndex, -1);
    EXPECT_EQ(c.stale, 1);
    EXPECT_EQ(c.hasData, 0);
    EXPECT_EQ(c.bufferLength, 0);
  }
}

TEST(Controllers, AttachingBuildsRingsAndPositionRingsOnlyFor18And51) {
  struct Case {
    unsigned sensorId;
    int type;
    // True when the attachment must also create the position sample and its ring, which goes with
    // type 6. The ids 17 and 50 sit directly beside 18 and 51, so a range test in place of the two
    // exact ids would fail here.
    bool position;
  } cases[] = {{1, 3, false}, {17, 3, false}, {18, 6, true}, {50, 3, false}, {51, 6, true}};
  MocapInstance m;
  m->BeginSkeleton(2);
  const float offset[3] = {0, 0, 1};
  m->AddBoneJoint("Top", nullptr, kUnitM9, offset);
  for (const Case& c : cases) {
    // All five ids go to the same joint, so one joint accepts several controllers. Ids count from
    // 1 and records from 0: sensor 18 is read back from controllers[17].
    m->AttachControllerToJoint(c.sensorId, 0);
    const iQControllerData& d = m->controllers[c.sensorId - 1];
    EXPECT_EQ(d.type, c.type) << c.sensorId;
    EXPECT_EQ(d.jointIndex, 0);
    EXPECT_EQ(d.childJointIndex, -1);
    ASSERT_NE(d.rotation, nullptr);
    // The current sample starts as the unit quaternion, scalar part first, so a controller without
    // data stands for no rotation. The history slots checked below start as plain zeros instead.
    EXPECT_EQ(d.rotation[0], 1.0f);
    EXPECT_EQ(d.rotation[1], 0.0f);
    EXPECT_EQ(d.rotation[2], 0.0f);
    EXPECT_EQ(d.rotation[3], 0.0f);
    EXPECT_NE(d.rawReadings, nullptr);
    EXPECT_EQ(d.position != nullptr, c.position) << c.sensorId;
    EXPECT_EQ(d.positionHistory != nullptr, c.position) << c.sensorId;
    EXPECT_EQ(d.bufferLength, 16);
    EXPECT_EQ(d.currentSlot, 0);
    // The latest slot is the one before the current slot, wrapped round the ring: from slot 0 of
    // 16 that is 15, and with a ring of 4 it is 3.
    EXPECT_EQ(d.latestSlot, 15);
    EXPECT_EQ(d.previousSlot, 0);
    ASSERT_NE(d.rotationHistory, nullptr);
    ASSERT_NE(d.rawHistory, nullptr);
    // The rings are flat arrays with a fixed stride per slot: 4 floats for a rotation, 20 bytes
    // for a raw reading, 3 floats for a position.
    for (int k = 0; k < 4 * 16; ++k) EXPECT_EQ(d.rotationHistory[k], 0.0f);
    for (int k = 0; k < 20 * 16; ++k) EXPECT_EQ(d.rawHistory[k], 0);
    if (c.position) {
      for (int k = 0; k < 3 * 16; ++k) EXPECT_EQ(d.positionHistory[k], 0.0f);
    }
  }
  // The last controller attached, 51, has type 6, yet the joint reports 3: its drive type is not a
  // copy of that controller's type.
  EXPECT_EQ(m->boneJoints[0].driveType, 3);
}

TEST(Controllers, EveryControllersCurrentSampleAndRingsAreItsOwn) {
  // All 51 attached, every buffer filled with its controller's own byte: none may overlap
  // another controller's buffers or another buffer of the same controller.
  MocapInstance m;
  m->BeginSkeleton(1);
  const float offset[3] = {0, 0, 1};
  m->AddBoneJoint("Top", nullptr, kUnitM9, offset);
  for (unsigned id = 1; id <= 51; ++id) m->AttachControllerToJoint(id, 0);
  struct Part {
    const char* name;
    // Returns the start of one buffer as bytes, or null where the controller has none. The lambdas
    // in the table capture nothing, so they convert to this plain function pointer.
    unsigned char* (*at)(iQControllerData&);
    size_t bytes;  // for a ring of 16
  };
  const Part parts[] = {
      {"rotation", [](iQControllerData& c) { return reinterpret_cast<unsigned char*>(c.rotation); }, 16},
      {"rawReadings", [](iQControllerData& c) { return c.rawReadings; }, 20},
      {"position", [](iQControllerData& c) { return reinterpret_cast<unsigned char*>(c.position); }, 12},
      {"rotationHistory", [](iQControllerData& c) { return reinterpret_cast<unsigned char*>(c.rotationHistory); }, 16 * 16},
      {"rawHistory", [](iQControllerData& c) { return c.rawHistory; }, 16 * 20},
      {"positionHistory", [](iQControllerData& c) { return reinterpret_cast<unsigned char*>(c.positionHistory); }, 16 * 12},
  };
  // Parts of one controller get consecutive values: controller 0 uses 1 to 6, controller 1 uses 7
  // to 12.
  auto fill = [](int controller, int part) { return static_cast<unsigned char>(controller * 6 + part + 1); };
  for (int c = 0; c < 51; ++c) {
    for (int p = 0; p < 6; ++p) {
      unsigned char* at = parts[p].at(m->controllers[c]);
      if (at != nullptr) memset(at, fill(c, p), parts[p].bytes);
    }
  }
  // Reading starts only after every buffer is written. Checking each one straight after its own
  // fill would miss a later fill that runs into it.
  for (int c = 0; c < 51; ++c) {
    for (int p = 0; p < 6; ++p) {
      const unsigned char* at = parts[p].at(m->controllers[c]);
      if (at == nullptr) continue;
      size_t same = 0;
      for (size_t k = 0; k < parts[p].bytes; ++k) same += at[k] == fill(c, p) ? 1 : 0;
      EXPECT_EQ(same, parts[p].bytes) << "controller " << c + 1 << " " << parts[p].name;
    }
  }
}

TEST(Controllers, RingLengthFollowsTheTuningValue) {
  MocapInstance m;
  m->BeginSkeleton(1);
  const float offset[3] = {0, 0, 1};
  m->AddBoneJoint("Top", nullptr, kUnitM9, offset);
  // The ring length is a process-wide value read when a controller is attached, so it is put back
  // at the end for the tests that expect 16. The checks in between are EXPECTs, which do not leave
  // the test before that.
  const int saved = qvDefaultNumberBuffer;
  qvDefaultNumberBuffer = 4;
  m->AttachControllerToJoint(18, 0);
  EXPECT_EQ(m->controllers[17].bufferLength, 4);
  EXPECT_EQ(m->controllers[17].latestSlot, 3);
  qvDefaultNumberBuffer = 0;  // no ring at all: no stale ring of the earlier length either
  m->AttachControllerToJoint(18, 0);
  EXPECT_EQ(m->controllers[17].rotationHistory, nullptr);
  EXPECT_EQ(m->controllers[17].positionHistory, nullptr);
  qvDefaultNumberBuffer = saved;
}

TEST(Controllers, SensorIdsAreMaskedTo24BitsAndInvalidOnesIgnored) {
  MocapInstance m;
  m->BeginSkeleton(2);
  const float offset[3] = {0, 0, 1};
  m->AddBoneJoint("Top", nullptr, kUnitM9, offset);
  m->AddBoneJoint("Child", "Top", kUnitM9, offset);

  m->AttachControllerToJoint(0xAB000006u, 1);  // the top 8 bits carry no id
  EXPECT_EQ(m->controllers[5].jointIndex, 1);

  // After masking to 24 bits these are 0, 52, 0, 52 and 16777215, all outside 1 to 51.
  const unsigned ignored[] = {0u, 52u, 0x01000000u, 0x01000034u, 0xFFFFFFFFu};
  for (unsigned id : ignored) m->AttachControllerToJoint(id, 0);
  m->AttachControllerToJoint(3, -1);
  m->AttachControllerToJoint(3, 2);  // past the joint array
  for (int i = 0; i < 51; ++i) {
    if (i != 5) {
      EXPECT_EQ(m->controllers[i].jointIndex, -1) << i;
    }
  }
  // Joint 0 was the target of every ignored id, so an untouched drive type shows that a rejected
  // id changes neither the controller nor the joint.
  EXPECT_EQ(m->boneJoints[0].driveType, 0);

  // BeginSkeleton is never called on this instance, so the call has to return before it indexes
  // either array.
  MocapInstance empty;  // no joints and no controllers
  empty->AttachControllerToJoint(3, 0);
  EXPECT_EQ(empty->controllers, nullptr);
}

TEST(Controllers, ReattachingMovesTheControllerAndLeavesTheOldJointDriven) {
  MocapInstance m;
  const HumanoidJoints j = AddStandardHumanoidJoints(*m, HumanoidBase::kCreatedBase);
  m->AttachControllerToJoint(11, j.neck);
  // This reference is used across the second attachment and EndSkeleton, so the test relies on the
  // record staying at the same address.
  iQControllerData& c = m->controllers[10];
  c.rotation[0] = 0.5f;  // a sample arrived
  m->AttachControllerToJoint(11, j.head);
  EXPECT_EQ(c.jointIndex, j.head);
  // Attaching again resets the sample: the 0.5 written above must not carry over to the new joint.
  EXPECT_EQ(c.rotation[0], 1.0f);
  EXPECT_EQ(m->boneJoints[j.neck].driveType, 3);
  EXPECT_EQ(m->boneJoints[j.head].driveType, 3);
  m->EndSkeleton();
  EXPECT_EQ(c.childJointIndex, j.headEnd);
}

TEST(Controllers, ChildJointIsTheFirstChildInArrayOrder) {
  MocapInstance m;
  const HumanoidJoints j = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
  struct Case {
    int sensor, child;
  } cases[] = {{6, j.spine}, {1, j.neck},      {3, j.leftForeArm}, {2, j.leftHand}, {12, -1},
               {7, j.leftFoot}, {9, j.rightFoot}, {16, j.leftToe},   {17, j.rightToe}, {18, j.spine},
               {14, -1}};
  // A child of -1 means that the sensor's joint has no child, as for sensors 12 and 14.
  for (const Case& c : cases) EXPECT_EQ(m->controllers[c.sensor - 1].childJointIndex, c.child) << c.sensor;
  EXPECT_EQ(m->footJoints[0], j.leftFoot);
  EXPECT_EQ(m->footJoints[1], j.rightFoot);
  EXPECT_EQ(m->toeJoints[0], j.leftToe);
  EXPECT_EQ(m->toeJoints[1], j.rightToe);
  ASSERT_NE(m->flyCheckJoints, nullptr);
  // The first element is the count and the joint indices follow it, so two feet take three
  // elements.
  EXPECT_EQ(m->flyCheckJoints[0], 2);
  EXPECT_EQ(m->flyCheckJoints[1], j.leftFoot);
  EXPECT_EQ(m->flyCheckJoints[2], j.rightFoot);
}

TEST(Controllers, InfluenceMarksTheChainBelowTheTopAndTheChildJoint) {
  struct Case {
    HumanoidBase base;
    const char* marked;  // joints with controllerAffected, by name, in array order
  } cases[] = {
      // Reference is the top joint of every chain: never marked.
      {HumanoidBase::kReferenceJoint, "Hips Spine Chest Neck LeftShoulder LeftArm LeftForeArm"},
      // A created base stops the walk after the root.
      {HumanoidBase::kCreatedBase, "Hips Spine Chest Neck LeftShoulder LeftArm LeftForeArm"},
  };
  for (const Case& c : cases) {
    MocapInstance m;
    const HumanoidJoints j = AddStandardHumanoidJoints(*m, c.base);
    // The walk up from LeftArm accounts for LeftShoulder, Chest, Spine and Hips, and the child
    // adds LeftForeArm.
    m->AttachControllerToJoint(3, j.leftArm);  // child: LeftForeArm
    // This chain lies within the one above, so Neck is the only name it adds.
    m->AttachControllerToJoint(1, j.chest);    // child: Neck
    m->EndSkeleton();
    std::string marked;
    for (int i = 0; i < m->numBoneJoints; ++i) {
      if (m->boneJoints[i].controllerAffected == 0) continue;
      if (!marked.empty()) marked += " ";
      marked += m->boneJoints[i].name;
    }
    EXPECT_EQ(marked, c.marked);
    // The base is checked through its own pointer, since the loop above covers only the joints in
    // the array.
    EXPECT_EQ(m->baseJoint->controllerAffected, 0);
  }
}

// A controller on the parentless top joint marks nothing upwards; its child still counts.
TEST(Controllers, AControllerOnAParentlessJointIsSafe) {
  MocapInstance m;
  const HumanoidJoints j = AddStandardHumanoidJoints(*m, HumanoidBase::kReferenceJoint);
  m->AttachControllerToJoint(6, j.reference);
  m->EndSkeleton();
  EXPECT_EQ(m->rootJointIndex, j.hips);
  EXPECT_EQ(m->boneJoints[j.reference].controllerAffected, 0);
  EXPECT_EQ(m->boneJoints[j.hips].controllerAffected, 1);
  EXPECT_EQ(m->controllers[5].childJointIndex, j.hips);
  // A driven joint without a parent is placed at the origin; its rotation is the solver's.
  iQBoneJoint& reference = m->boneJoints[j.reference];
  // Elements 0 to 8 hold the rotation and 9 to 11 the position. The marker 0.25 must survive the
  // call, while the 7 must be replaced by 0.
  reference.globalMotion[0] = 0.25f;
  reference.globalMotion[9] = 7.0f;
  reference.dirty = 1;
  m->CalculateBoneGlobalMatrix(&reference, nullptr);
  EXPECT_EQ(reference.globalMotion[0], 0.25f);
  EXPECT_EQ(reference.globalMotion[9], 0.0f);
  EXPECT_EQ(reference.dirty, 0);
}

}  // namespace
