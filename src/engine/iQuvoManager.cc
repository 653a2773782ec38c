/*
 * Builds an instance in an empty state, takes it apart again and stores the settings and callbacks
 * the host hands over. The constructor starts with null pointers and zero counts, and the two
 * release methods bring the controller and skeleton fields they free back to that state. The
 * destructor runs both and frees the remaining blocks itself. The setters at the end only store
 * values.
 */
#include "engine/iQuvoManager.h"

#include "QvConnection/iQDataConnection.h"
#include "engine/QvSkeletonTuning.h"
#include "math/QvMatrix.h"
#include "runtime/QvMemory.h"

// The contact rate, offset and slope are copied from the process-wide tuning values here, so a
// later change to those globals does not alter these copies by itself.
iQuvoManager::iQuvoManager()
    : channelId(-2),
      baseJoint(nullptr),
      numBoneJoints(0),
      boneJoints(nullptr),
      depthFirstJoints(nullptr),
      rootJointIndex(-1),
      baseAxis{0.0f, -1.0f, 0.0f},
      contactProbability(nullptr),
      contactClearance(nullptr),
      contactOrder(nullptr),
      lastContactJoint(-1),
      runtimeMaxContactRate(qvRuntimeMaxContactRate),
      zOffset(qvZOffset),
      zScale(qvZScale),
      forceFloorContact(1),
      maxContactJoints(0),
      numContactJoints(0),
      contactJoints(nullptr),
      footSensorsMissing(1),
      footJoints{-1, -1},
      toeJoints{-1, -1},
      flyCheckJoints(nullptr),
      dataConnection(nullptr),
      frameSkipped(0),
      numControllers(0),
      controllers(nullptr),
      attachedControllers(0),
      locatorController(-1),
      fileScale(1.0f),
      locatorJoint(nullptr),
      smoothEnabled(1),
      smoothParam1(0.0f),
      smoothParam2(0.1f),
      spineMotionWeight(1.0f),
      needsReset(1),
      lastFrameDeltaTime(0.0f),
      fileFrameCursor(0),
      debugData{},
      errorCallback(nullptr),
      errorUserData(nullptr),
      frameSolvedCallback(nullptr),
      frameSolvedUserData(nullptr),
      motionRecordFPS(60.0f),
      motionRecordMode(0),
      captureFilePath{},
      motionRecordPath{},
      motionRecordCapacity(0),
      motionRecordFrames(0),
      motionRecordChannels(0),
      motionRecordBuffer(nullptr),
      motionGltf(nullptr),
      frameTimeMs(-1.0),
      motionBaseRequested(0) {
  QVSetM12Unit(rootMotionMatrix);
  QVSetM12Unit(baseMotionMatrix);
  QVClearHeadingCorrection(&headingCorrection);
}

// True when the base joint is a block of its own. With 20 joints, a base at boneJoints + 3 belongs
// to the array, while one at boneJoints + 20 is already past its end and counts as separate.
bool iQuvoManager::OwnsBaseJoint() const {
  if (baseJoint == nullptr) return false;
  return boneJoints == nullptr || baseJoint < boneJoints || baseJoint >= boneJoints + numBoneJoints;
}

void iQuvoManager::ReleaseControllers() {
  for (int i = 0; i < numControllers; ++i) {
    // The current samples are part of the controllers' block; a controller's rings are one
    // block of their own, at the rotations' address.
    iQControllerData& c = controllers[i];
    QvFree(c.rotationHistory);
    // rotation and position point into the controllers' block, so they are only cleared here and
    // go with that block after the loop.
    c.rotation = c.position = c.rotationHistory = c.positionHistory = nullptr;
    c.rawReadings = c.rawHistory = nullptr;
    c.wrapCount = c.currentSlot = c.latestSlot = c.previousSlot = 0;
  }
  QvFree(controllers);
  controllers = nullptr;
  numControllers = 0;
  attachedControllers = 0;
}

// The ownership test compares addresses with boneJoints and numBoneJoints, so it must come before
// both are reset. With the array pointer already null, a base inside the array would pass as
// separate and be freed on its own.
void iQuvoManager::ReleaseSkeleton() {
  // The base joint is a joint of the array or a separately allocated "QuvoBase".
  if (OwnsBaseJoint()) QvFree(baseJoint);
  baseJoint = nullptr;

  QvFree(boneJoints);
  QvFree(depthFirstJoints);
  jointOrder.Release();
  contactRanking.Reserve(0);
  QvFree(contactProbability);
  QvFree(contactClearance);
  QvFree(contactOrder);
  boneJoints = nullptr;
  depthFirstJoints = nullptr;
  contactProbability = contactClearance = nullptr;
  contactOrder = nullptr;
  numBoneJoints = 0;
}

iQuvoManager::~iQuvoManager() {
  ReleaseControllers();

  QvFree(contactJoints);
  contactJoints = nullptr;
  numContactJoints = maxContactJoints = 0;
  QvFree(flyCheckJoints);
  flyCheckJoints = nullptr;

  // The instance owns its connection, which ends through delete and not QvFree, so it has to be an
  // object made with new.
  delete dataConnection;
  dataConnection = nullptr;

  ReleaseSkeleton();

  // A motion recording still running is dropped: no motion file is written here.
  QvFree(locatorJoint);
  locatorJoint = nullptr;
  DropMotionRecording();
}

// Channels below -1 are ignored, so the initial -2 cannot be restored this way; ChannelID stores
// any number unchecked.
void iQuvoManager::AssignChannelID(int channel) {
  if (channel >= -1) ChannelID(channel);
}

int iQuvoManager::ChannelID(int channel) {
  channelId = channel;
  return channelId;
}

int iQuvoManager::GetMocapStep() const {
  return dataConnection != nullptr ? dataConnection->GetMocapStep() : -1;
}

void iQuvoManager::SetSmoothDeviceData(unsigned enabled, float factor, float minWeight) {
  smoothEnabled = static_cast<int>(enabled);
  smoothParam1 = factor;
  smoothParam2 = minWeight;
}

// The value is kept as given, not reduced to 0 or 1: passing 5 stores and returns 5.
int iQuvoManager::TwiddleFloorContact(unsigned value) {
  forceFloorContact = static_cast<int>(value);
  return forceFloorContact;
}

// One callback is held at a time, and a new one replaces the last. The user pointer is only
// stored; the destructor does not free it.
void iQuvoManager::BindErrorCallback(QVErrorCallback callback, void* user) {
  errorCallback = callback;
  errorUserData = user;
}

void iQuvoManager::BindFrameSolvedCallback(QVFrameSolvedCallback callback, void* user) {
  frameSolvedCallback = callback;
  frameSolvedUserData = user;
}
