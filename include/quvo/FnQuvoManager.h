// The quvo class interface for C++ hosts: FnQuvoManager (one capture instance),
// FnQuvoThreadPool (one thread pool) and the library-level free functions.
//
// A facade object holds nothing but an id. Every method looks its target up at the moment
// of the call and forwards to it, so facades are cheap, may be copied freely and never
// dangle: once the target is gone (or for an id never issued) every method returns its
// "nothing" value (0, -1, -2 or null as noted) and changes nothing. Creating a facade does
// not create an instance; instances come only from QvStartMocap.
//
// Conventions are those of the C API (quvo/QvCApi.h): quaternions w, x, y, z; positions
// x, y, z in the host's unit; the plain methods in the library's frame (right-handed, z up,
// facing -y), the Unity and Unreal methods in the engine's, converted on the way in and out
// (the Unreal ones take the Unreal mode last). The host's input arrays are never modified;
// outputs are written only with finished values, and a null output is skipped.
//
// Threads: drive an instance from one thread. The instance-level callbacks below run inside
// AcquireDeviceData or inside the call that caused them, with the channel first and the
// bound user pointer last.
#ifndef QUVO_FNQUVOMANAGER_H
#define QUVO_FNQUVOMANAGER_H

#include "quvo/QvExport.h"

// status 1 = connected, 0 = disconnected or the link was lost.
typedef void (*QvConnectCallback)(int channel, unsigned status, void* user);
// portMask: Hub ports with sensors (0 none, 1 port 0, 2 port 1, 3 both); extraSensorCount:
// extra Transponder sensors present.
typedef void (*QvCheckDeviceCallback)(int channel, unsigned char portMask, int extraSensorCount, void* user);
// sensorCount is 51; allCalibrated 1 when every sensor of the present ports is calibrated.
typedef void (*QvCalibrationCallback)(int channel, unsigned char portMask, int sensorCount,
                                      unsigned allCalibrated, void* user);
// status 1: capture runs, quality 0, 1 or 2 (Hub heading spread < 15, < 45, >= 45 degrees);
// status 0 with quality -1: the Transponder refused the set-up pose.
typedef void (*QvSetupPoseCallback)(int channel, unsigned status, int quality, void* user);
// port: the reporting Hub port or the Transponder's port byte; code 3 = sensors missing,
// detail their Hub sensor mask; other codes come from the device unchanged.
typedef void (*QvErrorCallback)(int channel, int port, int code, unsigned char detail, void* user);
// A frame was solved (the joint and base motion are this frame's); runs on the host's thread
// at the end of GenerateMotionFromMocapData.
typedef void (*QvFrameSolvedCallback)(int channel, void* user);
typedef void (*QvThreadJob)(void* data);

// Library level.
// Creates an instance on the channel (-1 file, 0 Hub, 1+ Transponder; below -1 leaves it
// unassigned) and returns its id, 0 on failure. The first one starts the library.
QV_API unsigned QvStartMocap(int channel);
// Destroys the instance; the last one stops the library.
QV_API void QvFinishMocap(unsigned id);
QV_API void QvResetMocapSystem();  // kept for compatibility: does nothing
// Binds the sink of every log line (null: the platform log). It runs with the log lock
// held, on whatever thread logged, and must not log itself.
QV_API void QvBindDebugLogCallback(void (*sink)(const char* line));
// A pool of n workers (n <= 0: the default of 4) and its id; 0 when none was made.
QV_API unsigned QvCreateThreadPool(int n);
// Stops the pool (waiting about 2 s for running jobs) and forgets it; unknown ids do nothing.
QV_API void QvDeleteThreadPool(unsigned id);

class QV_API FnQuvoFunction {
 public:
  explicit FnQuvoFunction(unsigned id);
  ~FnQuvoFunction();
  unsigned GetID() const { return id; }

 protected:
  unsigned id;
};

class QV_API FnQuvoManager : public FnQuvoFunction {
 public:
  explicit FnQuvoManager(unsigned id);

  void AssignChannelID(int channel);  // taken only for channel >= -1

  // Skeleton definition, joint by joint in the bind pose (rotation as a quaternion, offset
  // from the parent). A null parent name adds a joint without a parent. -1 on failure.
  int BeginSkeleton(int jointCount);
  void EndSkeleton();
  int AddBoneJoint(const char* name, const char* parentName, float* quaternion, float* offset);
  int AddUnityBoneJoint(const char* name, const char* parentName, float* quaternion, float* offset);
  int AddUnrealBoneJoint(const char* name, const char* parentName, float* quaternion, float* offset,
                         int mode);
  void AddJointRadius(int joint, float radius);
  void AttachControllerToJoint(unsigned sensorId, int joint);
  // The skeleton as defined: joints (-1 without an instance), a joint's name (up to 63
  // characters; null for an invalid joint) and parent (-1 for a top joint or an invalid one).
  int GetBoneJointCount();
  const char* GetBoneJointName(int joint);
  int GetBoneJointParent(int joint);
  // A joint's bind pose, local (global = 0) or world, known once EndSkeleton ran; outputs
  // are left as they were for an invalid joint.
  void GetBoneJointInitialData(int joint, float* quaternion, float* position, unsigned global);
  void SetSpineMotionWeight(float weight);
  void SetSmoothDeviceData(unsigned enabled, float factor, float minWeight);

  // Session control: 1 when the request was made, 0 when refused or without an instance.
  int Connect(const char* path, QvConnectCallback callback, void* user);  // a capture file
  int Connect(QvConnectCallback callback, void* user);                    // the devices
  void Disconnect();
  // A capture file being played: the frames its header announces (0 for a recording that was
  // never finished) and the whole frames read from it, which are the frames played. 1 when
  // every announced frame was read, 0 when fewer were (cut short or never finished), -1
  // without a loaded file or instance (outputs untouched). Either output may be null.
  int GetCaptureFileFrames(int* announced, int* read);
  // Why the latest file was refused (1), "" when it was loaded (0); -1 without a file connection.
  int GetCaptureFileRefusal(char* buffer, int size);
  int GetCaptureFileRate();  // Hz; -1 without a loaded file or instance, or when the file does not tell
  // A sensor's record in a frame of that file: out gets 13 floats (quaternion in device axes,
  // nine raw readings, 0 where the file has none). 2 with raw readings, 1 orientations only, 0
  // no sample of the sensor in the frame, -1 without a file, frame or sensor id 1-51.
  int GetCaptureFileRecord(int frame, int sensorId, float* out);
  int GetConnectionChannel();  // -2 without an instance
  int GetDeviceStatus();       // the session step; -1 without a connection or instance
  int CheckDevices(QvCheckDeviceCallback callback, void* user);
  int IsDeviceCalibration(int sensorId);
  int IsDeviceConnected(int sensorId);
  int DoCalibration(QvCalibrationCallback callback, void* user);
  int SetupNaturalPose(QvSetupPoseCallback callback, void* user);  // starts capture
  int StopCalibration();
  int StopCapture();
  // Heading reset in the natural pose while capturing: 1 done, 0 nothing changed.
  int ResetHeading();
  void SetCaptureDataFormat(int format);  // 1, 2 or 3; taken only before capture starts
  int GetCaptureDataFormat();             // 0 without a connection
  void BindMocapErrorCallback(QvErrorCallback callback, void* user);
  // One per instance, replaced by the next bind; null unbinds.
  void BindFrameSolvedCallback(QvFrameSolvedCallback callback, void* user);

  // Per frame.
  int AcquireDeviceData(unsigned extrapolate);  // lets the connection update first
  void ApplyDeviceData(unsigned sensorId, float* quaternion, float* position);
  void ApplyUnityDeviceData(unsigned sensorId, float* quaternion, float* position);
  void ApplyUnrealDeviceData(unsigned sensorId, float* quaternion, float* position, int mode);
  int GenerateMotionFromMocapData(unsigned extractRootPosition, unsigned extractRootHeading,
                                  unsigned footConstraints, unsigned multipleContacts, unsigned applyLocator);
  // Joint motion: local (global = 0) or world. The engine variants report local motion; the
  // root joint's local motion is the root motion the solve extracted. Outputs are left as
  // they were for an invalid joint or an instance without a skeleton.
  void GetBoneJointMotionData(int joint, float* quaternion, float* position, unsigned global);
  void GetUnityBoneJointMotionData(int joint, float* quaternion, float* position);
  void GetUnrealBoneJointMotionData(int joint, float* quaternion, float* position, int mode);
  void GetBaseMotionData(float* quaternion, float* position);
  void GetUnityBaseMotionData(float* quaternion, float* position);
  void GetUnrealBaseMotionData(float* quaternion, float* position, int mode);
  void SetBaseInitialMotionData(float* quaternion, float* position);
  void SetUnityBaseInitialMotionData(float* quaternion, float* position);
  void SetUnrealBaseInitialMotionData(float* quaternion, float* position, int mode);
  void SetLocator(unsigned sensorId, float height);
  int GetLocatorMotionData(float* quaternion, float* position, unsigned global);
  int GetUnityLocatorMotionData(float* quaternion, float* position, unsigned global);
  int GetUnrealLocatorMotionData(float* quaternion, float* position, unsigned global, int mode);
  int ResetCharacterPosition(unsigned resetBase, unsigned resetRoot);  // 1 done, 0 no instance

  // Recording.
  int StartRecordDeviceData(const char* path, float rate);  // capture file, rate in Hz
  void FinishRecordDeviceData();
  int StartRecordMotionData(const char* path, float fps, int mode);  // BVH, mode 1 only
  int FinishRecordMotionData();                                      // 1 when the BVH file was written

  // Version texts of the connection (at most 63, 63 and 127 characters); null without one.
  const char* GetTransponderVersion();
  const char* GetHubVersion();
  const char* GetVEKiVersion();
};

class QV_API FnQuvoThreadPool : public FnQuvoFunction {
 public:
  explicit FnQuvoThreadPool(unsigned id);

  int ThreadNumber();  // workers of the pool
  // Queues job(data) and wakes a free worker; returns that worker's index (0 .. n - 1), or
  // -1 when every worker is busy (the job runs as soon as one is free) or the queue of 1,024
  // jobs is full (nothing queued). 0 also stands for a missing pool. The third argument is
  // the queue position, not a size: non-zero queues the job behind the earlier non-zero
  // jobs (first in, first out); 0 puts it at the far end, after every non-zero job, where a
  // later 0 job runs before an earlier one.
  int Run(QvThreadJob job, void* data, unsigned size);
  // Waits (sleeping) until nothing is queued and every worker is idle, or timeout ms have
  // passed since the call began (timeout <= 0: no limit).
  void WaitRunning(float timeout);
  int CleanJobs();  // drops the queued jobs (running ones go on); 1, or 0 without a pool
  int IsAllThreadsActive();
  int GetActiveThreadCount();
};

#endif
