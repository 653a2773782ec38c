// iQDataConnection: the abstract source of sensor frames for one capture instance.
//
// A capture instance owns at most one connection, talks to it only through the operations
// below and deletes it through the virtual destructor. The concrete kinds (capture file,
// Transponder, Hub) derive from it and drive the session step; this class holds what they
// share: the live frame, the device table, the version texts, the host callbacks, the
// error path, frame timing and the device-data recording hooks. Everything here runs on the
// host thread and takes no lock.
#ifndef QUVO_QVCONNECTION_IQDATACONNECTION_H
#define QUVO_QVCONNECTION_IQDATACONNECTION_H

#include "QvConnection/QvConnectionCallbacks.h"
#include "QvRecords/QvMotionData.h"

class iQDataExporter;
struct QVCaptureSample;

class iQDataConnection {
 public:
  iQDataConnection();
  virtual ~iQDataConnection();
  iQDataConnection(const iQDataConnection&) = delete;
  iQDataConnection& operator=(const iQDataConnection&) = delete;

  // Virtual operations, in slot order.
  // The instance passes its channel, the connection itself and itself; 0 = not a device
  // connection.
  virtual int SetupDeviceConnection(int channel, void* connection, void* instance);
  virtual int SetupFileConnection(const char* path);  // 0 = not a file connection
  // Concrete kinds release their transport first, then run this: link down (the connect
  // callback hears status 0 when the link had come up), step 0, device flags cleared.
  virtual void Disconnect();
  virtual void SetMocapDataFormat(int format);  // taken only below kQVStepCaptureStarting
  virtual int IsSkipFrame(int index);           // 0
  virtual int GetMocapDataNumber() = 0;
  // A frame or null; writes the frame's delta time (s) through deltaSeconds when not null.
  // The frame stays valid until the next Update.
  virtual iQRawMotionData* GetMocapData(int index, float* deltaSeconds) = 0;
  virtual int GetMocapDataFPS() = 0;
  virtual int SendCommand(unsigned char* bytes, int length) = 0;
  virtual int IsAvailable() = 0;
  virtual int Update() = 0;  // once per host update, on the host thread
  // Logs the report; code 3 on hub port 0 or 1 marks the sensors in detail (hub sensor
  // mask) disconnected; then forwards to the error callback.
  virtual void ErrorCall(int port, int code, unsigned char detail);
  virtual const char* GetTransponderVersion();
  virtual const char* GetHubVersion();
  virtual const char* GetVEKiVersion();

  int GetMocapStep() const { return mocapStep; }
  int GetMocapDataFormat() const { return mocapDataFormat; }
  int IsRecording() const { return recording; }
  // The entry's flag for sensor ids 1-51 within the device table; 0 for any other id.
  int IsDeviceCalibration(int id) const;
  int IsDeviceConnected(int id) const;
  // Seconds since the previous call (sub-millisecond resolution); 0 on the first.
  float CalculateDeltaTime();
  // 1 when the latest GetMocapData of a live kind handed out a frame that it had not handed
  // out before; 0 when it returned the same frame again, however short the time between the
  // calls (whether a frame is new is never told from the time step).
  int IsNewFrame() const { return frameIsNew; }

  // Each stores one callback with its user pointer, replacing the previous pair.
  void BindConnectCallback(QVConnectCallback callback, void* user);
  void BindCheckDeviceCallback(QVCheckDeviceCallback callback, void* user);
  void BindCalibrationCallback(QVCalibrationCallback callback, void* user);
  void BindSetupPoseCallback(QVSetupPoseCallback callback, void* user);
  void BindErrorCallback(QVErrorCallback callback, void* user);

  // Device-data recording into a capture file. Start creates the exporter on first use and
  // returns (and keeps in recording) the result of its StartRecord: rate in Hz, truncated to
  // an integer; sensorCount up to 51; the connection's data format decides whether raw
  // readings are written; rootHeight is the bind height of the skeleton's root joint (host
  // units). RecordFrameData writes one frame from the instance's sensor samples (flag 1:
  // no new device data); without an exporter it does nothing. Finish completes the file and
  // clears recording; the exporter stays for the next recording.
  int StartRecordDeviceData(const char* path, float rate, int sensorCount, float rootHeight);
  void RecordFrameData(const QVCaptureSample* samples, unsigned flag);
  void FinishRecordDeviceData();

 protected:
  // For the live kinds: the 51 frame records (empty) and the 51 device entries (ids 1-51,
  // flags 0), from the system allocator. Releasing is safe when nothing is allocated; the
  // destructor releases whatever is left.
  void AllocateFrameRecords();
  void ReleaseFrameRecords();
  void AllocateDeviceTable();
  void ReleaseDeviceTable();
  // For GetMocapData of the live kinds. When a frame was parsed since the previous hand-out
  // (newFrame), moves that flag to frameIsNew and returns the seconds since the previous new
  // frame (0 for the first); otherwise clears frameIsNew and returns 0.
  float HandOutFrame();

  int mocapStep;             // session step (kQVStep...)
  double lastFrameTick;      // tick of the previous CalculateDeltaTime; 0 = none yet
  double checkStartTick;     // tick at which the hub sensor check was sent
  char transponderVersion[64];
  char hubVersion[64];
  char unitVersion[128];
  int linkUp;                // 1 once the connect callback heard status 1
  int linkLost;              // set by a receive thread when the peer went away
  unsigned char portMask;    // hub ports with sensors: 0 none, 1 port 0, 2 port 1, 3 both
  int extraSensorCount;      // extra transponder sensors (ids 11, 12, 13, 16, 17)
  int delayedConnect;        // a TCP peer waits to be adopted by Update
  int mocapDataFormat;       // kQVDataFormat...
  int channelId;             // first argument of every callback
  int connectionKind;        // 0 file, 1 network, 2 serial
  QVConnectCallback connectCallback;
  QVCheckDeviceCallback checkDeviceCallback;
  QVCalibrationCallback calibrationCallback;
  QVSetupPoseCallback setupPoseCallback;
  QVErrorCallback errorCallback;
  void* connectUser;
  void* checkDeviceUser;
  void* calibrationUser;
  void* setupPoseUser;
  void* errorUser;
  iQRawMotionData frame;     // the live frame
  float hubHeadings[2];      // degrees per hub port at capture start; -10000 = not reported
  iQDevicesStatusData deviceStatus;
  int newFrame;              // 1 when a frame was parsed since the last GetMocapData
  int frameIsNew;            // 1 when the latest GetMocapData handed out a new frame
  iQDataExporter* exporter;  // capture-file writer, created by the first recording; owned
  int recording;             // result of the last recording start; 0 after its finish

 private:
  iQDeviceStatus* DeviceEntry(int id) const;  // null outside 1-51 or the table
};

#endif
