// iQuvoManager: one capture instance.
//
// An instance holds one character skeleton, the 51 controllers that tie sensors to its
// joints, at most one data connection, the host's error callback, the per-frame solving
// state and the motion recorder. Instances are created by QVStartMocap, addressed by id
// through the registry and destroyed by QVFinishMocap. Their fields are touched on the
// host's thread only; connection threads reach an instance through the registry and use
// only GetDataConnection.
#ifndef QUVO_ENGINE_IQUVOMANAGER_H
#define QUVO_ENGINE_IQUVOMANAGER_H

#include <stdint.h>

#include "QvConnection/QvConnectionCallbacks.h"
#include "engine/QvBoneJoint.h"
#include "engine/QvContactRanking.h"
#include "engine/QvControllerData.h"
#include "engine/QvDriveOrder.h"
#include "engine/QvFrameScratch.h"
#include "engine/QvHeadingCorrection.h"
#include "engine/QvJointOrder.h"
#include "engine/QvPlantedFeet.h"
#include "runtime/QvPath.h"

class iQDataConnection;
class QvGltfTake;

// A frame was solved: the instance's joint and base motion are this frame's. The channel
// first and the bound user pointer last, as every host callback.
typedef void (*QVFrameSolvedCallback)(int channel, void* user);

class iQuvoManager {
 public:
  iQuvoManager();
  ~iQuvoManager();
  iQuvoManager(const iQuvoManager&) = delete;
  iQuvoManager& operator=(const iQuvoManager&) = delete;

  // Channel: -2 none, -1 capture file, 0 Hub on serial ports, 1+ Transponder channel.
  void AssignChannelID(int channel);  // taken only when channel >= -1
  int ChannelID(int channel);         // stores unconditionally, returns it
  int ChannelID() const { return channelId; }

  iQDataConnection* GetDataConnection() const { return dataConnection; }
  int GetMocapStep() const;  // the connection's session step, -1 without one

  void SetSpineMotionWeight(float weight) { spineMotionWeight = weight; }
  float GetSpineMotionWeight() const { return spineMotionWeight; }
  void SetSmoothDeviceData(unsigned enabled, float factor, float minWeight);
  int TwiddleFloorContact(unsigned value);
  // Used by connections created later; an existing connection keeps its callback.
  void BindErrorCallback(QVErrorCallback callback, void* user);
  // Called on the host's thread after every frame GenerateMotionFromMocapData solved; null
  // unbinds. One per instance: binding replaces the earlier one.
  void BindFrameSolvedCallback(QVFrameSolvedCallback callback, void* user);
  void NotifyFrameSolved() const {
    if (frameSolvedCallback != nullptr) frameSolvedCallback(channelId, frameSolvedUserData);
  }

  float GetMotionRecordFPS() const { return motionRecordFPS; }
  int GetNumBoneJoints() const { return numBoneJoints; }

  // Skeleton and controllers
  // A skeleton is defined between BeginSkeleton and EndSkeleton, joint by joint in the bind
  // pose; joint arguments are indices into boneJoints. Matrices are M12.
  int BeginSkeleton(int jointCount);  // 1; discards the skeleton, controllers and names
  void InitializeControllers();       // the 51 controllers, all unattached
  // Index of the new joint, -1 outside a definition or when every slot is used. A null
  // parentName means none; a null m9 or offset counts as unit rotation or zero offset.
  int AddBoneJoint(const char* name, const char* parentName, const float* m9, const float* offset);
  void AddJointRadius(int joint, float radius);
  float GetJointSphereRadius(int joint) const;   // 0 for an invalid index
  bool CheckParent(int joint, int ancestor) const;  // ancestor is a proper ancestor of joint
  // Links the tree, finds or creates the base and derives every table below. Without a
  // joint under the base (rootJointIndex stays -1) it stops after finding the root: the
  // skeleton is then unusable until the next BeginSkeleton.
  void EndSkeleton();
  void AttachControllerToJoint(unsigned sensorId, int joint);  // sensorId & 0xFFFFFF in 1-51
  void CalculateAllGlobalMatrix();  // every dirty joint, the base included
  // The dirty chain from joint up to, not including, stop; joints with driveType 3 keep
  // their global rotation and only get their position from the parent.
  void CalculateBoneGlobalMatrix(iQBoneJoint* joint, iQBoneJoint* stop);
  void ResetJointStates();  // positions from globalMotion, velocities 0, needsReset 0
  float* GetJointInitialDataInMatrix(int joint, unsigned global);  // null for an invalid index
  // global = 0: local motion, the root joint reporting rootMotionMatrix; else globalMotion.
  float* GetJointMotionDataInMatrix(int joint, unsigned global);
  float* GetBaseMotionDataInMatrix();  // null without a joint array
  int SetBaseInitialMotionDataInMatrix(const float* m12);  // 1, or 0 without a base joint
  void MakeTransformDirty(iQBoneJoint* joint);  // the joint, its subtree and later siblings
  // Adds offset (3 floats) to the root joint's local translation and brings the globals up
  // to date: with the base's tree clean, by shifting the root's subtree, else by a pass.
  void MoveRootJoint(const float* offset);
  // The locator record's copy of its joint's local and global transforms.
  void RefreshLocatorRecord();
  void CalculateJointGlobalPosition();  // previousPosition = position = globalMotion translation
  void CalculateFloorContactProbability();  // contactProbability, contactClearance, contactOrder
  void ReleaseSkeleton();  // frees the joints, the created base and the per-joint arrays

  // Floor contact and foot constraints
  // The floor is the plane z = 0; a joint's clearance is position.z - sphereRadius - floor.
  // Plants joint k: the root moves so that k keeps its previous horizontal position and its
  // sphere rests on the floor (move != 0); with lock != 0 the joints below the feet that
  // sink into the floor are then lifted by turning their parents. A null base joint means
  // the instance's own. An invalid k does nothing.
  void PerformFloorContact(int k, iQBoneJoint* base, unsigned move, unsigned lock);
  void PerformConstraints(int k, iQBoneJoint* base);  // the lifting; arguments unused
  int CheckFlying();                        // 1 when every valid fly-check joint is above the floor
  float GetFloorHeight(const float* position);  // 0 everywhere
  // Copies the first min(count, numBoneJoints) entries of the contact ranking (best first)
  // into the non-null outputs and returns that number.
  int GetContactJoints(int* joints, float* probabilities, int count, float* clearances);

  // Locator and character position
  // The locator is a point at `height` above the floor in the bind pose, rigidly attached
  // to the joint of the locator sensor (ids 18 and 51 carry a position); each frame the whole
  // skeleton is translated so that this point follows the sensor's reported position.
  void SetLocator(unsigned sensorId, float height);  // sensorId & 0xFFFFFF in 1-51, else ignored
  // 1 when the skeleton was moved; 0 without an attached locator sensor with a position.
  int PerformLocator(iQBoneJoint* base);  // a null base joint means the instance's own
  // The locator point (3) and rotation (w, x, y, z) in world (global != 0) or local terms;
  // either output may be null. 1 when a locator record exists, else 0.
  int GetLocatorMotionData(float* rotation, float* position, unsigned global);
  // Puts the base back to its bind transform and/or the root back to its bind x and y.
  void ResetCharacterPosition(unsigned resetBase, unsigned resetRoot);

  // Motion recording and export
  // A path ending in .glb or .gltf (any case) records a glTF take (QvGltfTake.h): the frames
  // stream to a temporary file in the output's directory, so that directory must exist at
  // the start. Any other path records BVH: one row per solved frame (root position, then
  // three Euler angles in degrees per joint of the root's hierarchy), written when finished.
  // Refused (0) for a null path, a mode other than 1, no root joint, a skeleton too large
  // for a 10-minute buffer, or a glTF frame stream that cannot be created. fps is clamped to
  // 0 .. 200 Hz (BVH frame time; a glTF take's spacing of frames without a time stamp).
  int StartRecordMotionData(const char* path, float fps, int mode);
  void RecordMotionData();  // appends the current pose; when memory runs out finishes instead
  // The export's result, or 0 when no recording is active. A failed export keeps the frames
  // and the recording, so the host can fix the cause and finish again.
  int FinishRecordMotionData();
  // Ends a running recording without writing it (a rebuilt skeleton invalidates its rows).
  void DropMotionRecording();
  // 1 when the file was written. The extension (after the last '.') must be bvh in any case
  // or missing; a bare name goes to the application-data directory, else ".".
  int ExportBVH(const char* path);
  // "<name>.txt" in the application-data directory (else "."): joints, bind locals and the
  // controllers' joints. Nothing is written for a skeleton with free slots.
  void ExportBoneJoints(const char* name);
  // out[i] = debugData[i] for i from max(from, 0) to min(to, 255).
  void GetDebugData(float* out, int from, int to) const;

  // Device-data acquisition
  // Once per frame the newest frame of the connection is taken into the controllers: device
  // quaternions are turned into library axes, optionally smoothed, stored in the controller's
  // ring; sensors that delivered nothing may be extrapolated; then one current sample per
  // controller is exposed to the pose solve. Of a sensor id only the low 24 bits count; ids
  // outside 1-51 do nothing. (iQQuaternionData is the global quaternion record.)
  int AcquireDeviceData(unsigned extrapolate);    // 1 when the controllers were refreshed
  int AcquireDataFromFile(unsigned extrapolate);  // capture-file path, same result
  int AcquireDataFromDorv(unsigned extrapolate);  // live path: only sensors 1-17
  void ExterpolateRawData();                      // damped continuation for stale controllers
  int CopyRawDataFromBuffer();  // current slot -> current buffers; controllers refreshed
  // A host sample in library axes (rotation w, x, y, z; position x, y, z), either may be
  // null: a real sample, exposed at once; what it lacks is carried over from the latest
  // sample. Sensors attached to no joint ignore it.
  void ApplyDeviceData(unsigned sensorId, const float* rotation, const float* position);
  // The current sample, raw readings scaled by qvLSBTo...; each output may be null.
  void GetDeviceRawData(unsigned sensorId, float* rotation, float* raw, float* position);
  // The joint's local rotation (its translation stays); recalculate != 0 then recomputes
  // every joint's global matrix.
  void ApplyMotionToJoint(int joint, struct iQQuaternionData rotation, unsigned recalculate);
  // Pose save and restore: one rotation per joint (of localMotion), the root joint's local
  // translation, 3 floats per joint of previousPosition and position; null arrays are
  // skipped. Neither marks joints dirty.
  void CopyJointDataToBuffer(struct iQQuaternionData* rotations, float* rootTranslation,
                             float* previousPositions, float* positions);
  void RestoreJointDataFromBuffer(const struct iQQuaternionData* rotations, const float* rootTranslation,
                                  const float* previousPositions, const float* positions);

  // Capture files and device-data recording
  // Plays a capture file back through a file connection (created on first use; an existing
  // connection is disconnected and reused); the callback hears (-1, 1). 1 when the file
  // loaded: channel -1, playback from frame 0, file scale = the root joint's bind height over
  // the file's root height (39.37008, inches per metre, when the file has no root height or
  // the instance no root joint). 0 otherwise, channel and playback state unchanged; a device
  // connection always answers 0.
  int Connect(const char* path, QVConnectCallback callback, void* user);
  // Records every acquired frame of the connection into a capture file at rate Hz; the
  // connection's answer (1 recording, 0 refused or the file could not be created), 0 for a
  // null path, no connection or no controllers. Ends the BVH side of a motion recording.
  int StartRecordDeviceData(const char* path, float rate);
  void FinishRecordDeviceData();  // completes the file; nothing without a connection

  // Session control
  // The steps bind the host's callback on the connection and send the command(s) of the
  // instance's kind: the Hub (channel 0) or a Transponder (channel 1 and above); a capture
  // file takes none. Each returns 1 when sent and 0 (sending nothing) without an available
  // connection, for a file or for a data format the kind cannot start; the callback is bound
  // even then. Answers come later through the callbacks and the session step.
  // Devices: creates the connection of the channel's kind on first use (binding the
  // callback and the instance's error callback; a reconnect keeps the ones bound then), else
  // disconnects it. 0 for a channel below 0, while a Hub port check still runs, or when the
  // connection refuses the set-up (no TCP server, a port check already running).
  int Connect(QVConnectCallback callback, void* user);
  // Stops the connection (kept for the next Connect) and releases the network system when
  // no Transponder session is active any more.
  void Disconnect();
  // Once per host update: the connection's periodic work, then the version requests a
  // device check left for a Transponder when they are due.
  void Update();
  // Transponder: the link-state request goes out now; the three version requests follow
  // from Update, qvVersionRequestIntervalMs apart, so the host is never held up.
  int CheckDevices(QVCheckDeviceCallback callback, void* user);
  int DoCalibration(QVCalibrationCallback callback, void* user);
  int StartMocap(QVSetupPoseCallback callback, void* user);  // data formats: Hub 1-2, Transponder 1-3
  int StopCalibration();
  int StopCapture();
  int IsDeviceCalibration(int sensorId);  // the connection's answer; 0 without one
  int IsDeviceConnected(int sensorId);
  // The version requests still to send after a device check: the next one (0-2; 3 = none)
  // and the tick (ms) of the previous request.
  int versionRequestNext = 3;
  double versionRequestTick = 0.0;

  // Per-frame pose solving
  // Once per frame, after the acquisition: every joint restarts from its bind pose, the
  // updated controllers drive their joints in the order of qvTransformDependency (each
  // sensor rotation applied in world axes on top of the joint's bind orientation), the
  // chest's rotation is shared down the spine (spineMotionWeight < 1), the locator moves
  // the skeleton, the floor-contact joint (or a blend of up to four) is planted, the base
  // motion is extracted and the joints' positions and velocities are updated. 1 when a pose
  // was generated; 0 without controllers or without a root joint (skeleton not completed,
  // or nothing under its base). Flags are truth values; foot constraints run only while no
  // foot sensor (16, 17) has delivered.
  int GenerateMotionFromMocapData(unsigned extractRootPosition, unsigned extractRootHeading,
                                  unsigned footConstraints, unsigned multipleContacts, unsigned applyLocator);
  // Every joint, then a separate base: position = globalMotion translation, velocity =
  // position - previousPosition (units per frame).
  void CalculateJointGlobalStates();
  // The joint's position and velocity (3 floats each, either may be null); nothing for an
  // index outside the joint array.
  void GetBoneJointGlobalState(int joint, float* position, float* velocity);
  // How many joints of the sorted contact ranking are planted this frame: those at or above
  // qvMinContactPointRate0 (only the best without multipleContacts), else the best when it
  // reaches qvMinContactPointRate1; at most 4.
  int CountFloorContacts(unsigned multipleContacts) const;

 // The instance's state, in declaration order. The engine's parts (skeleton, acquisition,
  // pose solve, floor contact, locator, recording) and their tests read and write these
  // plain fields directly; hosts only ever reach an instance through the facade.
  int channelId;
  iQBoneJoint* baseJoint;
  int numBoneJoints;
  iQBoneJoint* boneJoints;
  iQBoneJoint** depthFirstJoints;
  int rootJointIndex;
  float baseAxis[3];
  float rootMotionMatrix[12];
  float baseMotionMatrix[12];
  float* contactProbability;
  float* contactClearance;
  int* contactOrder;
  int lastContactJoint;
  // Best contact probability this character has seen (x 0.9 at skeleton completion, then the
  // running maximum of its solves); starts from qvRuntimeMaxContactRate, the hosts' default.
  float runtimeMaxContactRate;
  // The floor-contact sigmoid of this character (offset in skeleton units, slope per unit):
  // scaled to its height by EndSkeleton from qvZOffsetDef and qvZScaleDef; the host's
  // qvZOffset and qvZScale until then and for a skeleton without height. The planted feet
  // measure their lengths in shares of the offset.
  float zOffset;
  float zScale;
  int forceFloorContact;
  int maxContactJoints;
  int numContactJoints;
  iQBoneJoint** contactJoints;
  int footSensorsMissing;
  int footJoints[2];
  int toeJoints[2];
  QvPlantedFeet plantedFeet;  // the feet on the floor from frame to frame
  int* flyCheckJoints;  // {2, foot 0, foot 1}; a foot is -1 without sensor 7 / 9: skip negatives
  iQDataConnection* dataConnection;
  int frameSkipped;
  int numControllers;
  iQControllerData* controllers;
  // Bit i: controller i was attached to a joint since the controllers were set up. The
  // per-frame loops visit only these; the others can take no sample.
  uint64_t attachedControllers;
  static_assert(kQVNumControllers <= 64, "one bit per controller");
  bool ControllerAttached(int i) const { return i >= 0 && i < 64 && ((attachedControllers >> i) & 1u) != 0; }
  QvDriveOrder driveOrder;  // the attached controllers in the order of qvTransformDependency
  int locatorController;
  float fileScale;
  iQBoneJoint* locatorJoint;
  int smoothEnabled;
  float smoothParam1;  // smoothing factor
  float smoothParam2;  // minimum blend weight
  float spineMotionWeight;
  int needsReset;
  float lastFrameDeltaTime;  // s
  int fileFrameCursor;
  float debugData[256];
  QVErrorCallback errorCallback;
  void* errorUserData;
  QVFrameSolvedCallback frameSolvedCallback;
  void* frameSolvedUserData;
  float motionRecordFPS;  // Hz
  int motionRecordMode;
  char captureFilePath[kQVPathBytes];
  char motionRecordPath[kQVPathBytes];
  int motionRecordCapacity;
  int motionRecordFrames;
  int motionRecordChannels;
  float* motionRecordBuffer;
  QvGltfTake* motionGltf;  // the glTF take being recorded, else null
  // Time stamp (ms) of the device data of the current pose: a played frame's recorded stamp,
  // the host clock when live or host samples were taken in; negative when unknown.
  double frameTimeMs;
  // 1 when the last solve extracted a base motion (root position or heading): a glTF take
  // then animates a base node above the root.
  int motionBaseRequested;
  QvJointOrder jointOrder;  // built at EndSkeleton; drives MakeTransformDirty and the global update
  QvFrameScratch frameScratch;  // sized at EndSkeleton; the solve's scoped buffers
  QvContactRanking contactRanking;  // sized at EndSkeleton; sorts the contact ranking
  // Turns about the vertical that take each sensor's heading drift out of its samples: set by
  // ResetHeading, cleared when a natural-pose set-up starts capture.
  QvHeadingCorrection headingCorrection;
  // With the wearer standing in the natural pose, while capturing: each sensor's remaining
  // heading counts as drift and is corrected from now on (the samples held turn alike, no
  // frame is lost, a recording goes on). 1 done; 0 (nothing changed) when not capturing or
  // no sensor has delivered a sample.
  int ResetHeading();

 private:
  bool OwnsBaseJoint() const;
  int StartGltfRecording(const char* path, float fps);
  void RecordGltfFrame();
  void ReleaseControllers();
};

#endif
