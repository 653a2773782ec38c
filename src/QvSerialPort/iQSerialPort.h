// iQSerialPort: one opened Hub port -- its serial device, the bytes it received, and the
// framing and parsing of those bytes into sensor frames, status and error reports.
//
// Threads. The receiver thread appends incoming bytes to the receive buffer under the port
// lock (ReceivedHubData); the host thread's Update moves them to the work buffer under the
// same lock (taken only when bytes are waiting) and frames and parses them without it. Only the host thread touches the work
// buffer, the message table, the skip count and the firmware text once the port is
// adopted. The disconnected flag is written by the receiver and read by the host.
//
// Ports are made by the port checker (QvSerialPortChecker.h), kept in its port table and
// deleted only by it; the serial connection borrows them.
#ifndef QUVO_QVSERIALPORT_IQSERIALPORT_H
#define QUVO_QVSERIALPORT_IQSERIALPORT_H

#include <atomic>

#include "QvRecords/QvMotionData.h"
#include "QvSerialPort/QvHubReply.h"
#include "QvSerialPort/platform/iQSerialDevice.h"
#include "runtime/QvLock.h"

static const unsigned kQVHubBaudRate = 230400;
static const int kQVHubSkipFrames = 5;             // data frames dropped after a capture start
static const int kQVHubReceiveGrowBytes = 8192;    // receive buffer growth step
static const int kQVHubWorkSpareBytes = 2048;      // work buffer room beyond what is needed
static const int kQVHubMessageCapacity = 64;       // frames kept per Update besides the data frame
static const int kQVHubPortLockId = 100;           // identifier and holder tag of the port lock

class iQSerialPort {
 public:
  iQSerialPort();   // closed, buffers empty, flags 0, skip count 0
  ~iQSerialPort();  // closes the device and frees the buffers
  iQSerialPort(const iQSerialPort&) = delete;
  iQSerialPort& operator=(const iQSerialPort&) = delete;

  // Serial device operations (see platform/iQSerialDevice.h). flags is not used.
  int Open(const char* name, unsigned baud, int flags);
  int Read(unsigned char* buffer, unsigned size);
  int Write(const unsigned char* bytes, unsigned length);
  void DiscardInput() { device.DiscardInput(); }
  int Close();
  // The device handle to wait on (iQSerialWait, iQSerialDevice::WaitReadable); -1 while
  // closed. The receiver waits on it without holding the ports lock.
  int GetWaitHandle() const { return device.GetHandle(); }

  void SetPortType(int type) { portType = type; }
  int GetPortType() const { return portType; }
  int GetChannelID() const { return channelId; }  // 0: nothing in the capture path sets it
  void SetOwner(void* connection) { owner = connection; }
  void* GetOwner() const { return owner; }
  int IsDisconnected() const { return disconnected.load(std::memory_order_acquire); }
  int IsSensorReady() const { return sensorReady; }
  const char* GetFirmwareVer() const { return firmwareText; }
  // Builds the firmware text from the device-information reply (length bytes, no
  // terminator needed).
  void SetFirmwareVer(const char* reply, int length);
  int GetSkipCount() const { return skipCount; }
  void ResetSkipCount() { skipCount = kQVHubSkipFrames; }
  // Data frames decoded into a frame record so far (the skipped ones not counted).
  unsigned GetParsedFrameCount() const { return parsedFrames; }
  // Data frames received while capturing so far: dropped, replaced and decoded ones alike
  // (what tells that the Hub is still sending).
  unsigned GetDataFrameCount() const { return dataFrames; }

  // Receiver side: length 0 does nothing, a negative length marks the port disconnected,
  // otherwise the bytes are appended to the receive buffer.
  void ReceivedHubData(int length, const unsigned char* data);

  // Host side, once per host update: frames everything received since the previous call
  // and acts on it for the session step; returns the step the port reports (the step passed
  // in unless an acknowledgement moved it to 4, or -1 after a failure report). status,
  // frame, errorFlag and headings may be null.
  int Update(int step, int format, iQDevicesStatusData* status, iQRawMotionData* frame,
             unsigned* errorFlag, float* headings);
  // Decodes one data frame of the format's length into out (QVDecodeHubDataFrame: the
  // entries of this port's sensors, sensor 1's orientation copied into sensor 51). Returns 0 for a frame dropped by the skip
  // count, the frame length (95 or 185) when decoded or when the port type is neither 0
  // nor 1, and -1 for a format other than 1 and 2.
  int ParseMotionData(int format, const unsigned char* frame, iQRawMotionData* out);

 private:
  struct Message {
    int length;                  // the frame's length byte
    unsigned char bytes[255];    // the frame, zero beyond its length
  };

  static void CollectFrame(void* port, const unsigned char* frame, int length);
  void MoveReceivedBytes();
  void ReportError(int code, unsigned char detail);
  void ApplyCalibration(iQDevicesStatusData* status);
  int ExamineMessages(int step, unsigned* errorFlag, float* headings);

  iQSerialDevice device;
  int portType;     // 0: hub port 0 (sensors 1-5), 1: hub port 1 (sensors 6-10)
  int channelId;
  std::atomic<int> disconnected;  // set once a read reported an error; never cleared
  int sensorReady;  // 1 after the last sensor-check report had every sensor ready
  void* owner;      // the serial connection using the port
  char firmwareText[kQVHubFirmwareTextBytes];

  unsigned char* receiveBuffer;  // guarded by portLock
  int receiveLength;
  // 1 while the receive buffer holds bytes: the host thread looks at it without the lock,
  // so that an update with nothing new never competes with the receiver for portLock.
  std::atomic<int> bytesWaiting;
  int receiveCapacity;
  unsigned char* workBuffer;     // bytes not yet framed (host thread only)
  int workLength;
  int workCapacity;

  int skipCount;
  unsigned parsedFrames;
  unsigned dataFrames;

  // Per Update: the newest data (or calibration) frame and the other frames.
  int framingStep;
  int framingDataLength;
  int lastDataLength;  // 0 when no data frame was seen
  unsigned char lastData[255];
  Message messages[kQVHubMessageCapacity];
  int messageCount;

  iQCriticalSection portLock;
};

#endif
