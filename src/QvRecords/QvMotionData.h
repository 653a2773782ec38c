// The frame records that carry sensor data from the transports and capture files through a
// connection to the engine (and back into capture files), the per-device status table, the hub sensor mask, the data-format codes and the
// session-step codes of a connection.
//
// Sensors are numbered 1 to 51; every per-sensor table has 51 entries and entry i describes
// sensor i + 1. A Hub port carries five sensors (port 0: 1-5, port 1: 6-10); status, error
// and calibration bytes name them through the hub sensor mask below.
#ifndef QUVO_QVRECORDS_QVMOTIONDATA_H
#define QUVO_QVRECORDS_QVMOTIONDATA_H

#include <stdint.h>
#include <string.h>

#include "math/QvQuaternion.h"

static const int kQVNumSensors = 51;       // records per frame, entries per device table
static const int kQVNumRawReadings = 9;    // accelerometer, gyroscope, magnetometer x, y, z
static const int kQVHubSensorsPerPort = 5;
static const int kQVHubPorts = 2;

// The constant word every record carries; nothing interprets it. Its memory order must be
// 00 00 00 01, which this value gives on the little-endian targets the library runs on.
static const uint32_t kQVSensorFixedWord = 0x01000000u;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "kQVSensorFixedWord assumes little-endian memory order");

// One sensor in one frame.
struct iQSensorMotionData {
  int32_t sensorId;             // 1-51; -1 = the frame holds no data for this sensor
  uint32_t fixedWord;           // always kQVSensorFixedWord
  iQQuaternionData quaternion;  // as delivered, in device axes (w first)
  float auxVector[3];           // filled only in frames read from capture files
  int16_t rawData[kQVNumRawReadings];  // sensor units: accel xyz, gyro xyz, mag xyz
};

// One frame.
struct iQRawMotionData {
  uint64_t timeStamp;   // recorded frames only
  int32_t frameIndex;   // recorded frames only
  int32_t sensorCount;  // records in sensors (51 for live connections)
  iQSensorMotionData* sensors;  // entry i for sensor i + 1
};

struct iQDeviceStatus {
  int32_t deviceId;    // sensor id, entry i + 1
  int32_t calibrated;  // 1 once the sensor reported its magnetic calibration complete
  int32_t connected;   // 1 while the sensor is present
};

// The device table behind IsDeviceConnected and IsDeviceCalibration.
struct iQDevicesStatusData {
  int32_t deviceCount;  // 51 once allocated, 0 for connections without devices
  iQDeviceStatus* devices;
};

// A record that holds no data: sensorId -1, the fixed word, every other byte (padding too) 0.
inline void QVResetSensorRecord(iQSensorMotionData* record) {
  memset(record, 0, sizeof(*record));
  record->sensorId = -1;
  record->fixedWord = kQVSensorFixedWord;
}

// Hub sensor mask: the bit of slot k (1-5) of a hub port; entry k - 1.
static const unsigned char kQVHubSensorMask[kQVHubSensorsPerPort] = {0x20, 0x02, 0x01, 0x08,
                                                                     0x04};

// Sensor id of slot (1-5) on a hub port (0 or 1).
inline int QVHubSensorId(int port, int slot) { return port * kQVHubSensorsPerPort + slot; }

// Writes the ids of the sensors whose bits are set in mask for a hub port, in slot order,
// into ids (room for five) and returns how many. A port other than 0 or 1 names no sensor;
// bits outside the mask table are ignored.
inline int QVHubMaskToSensorIds(int port, unsigned mask, int* ids) {
  if (port < 0 || port >= kQVHubPorts) return 0;
  int count = 0;
  for (int slot = 1; slot <= kQVHubSensorsPerPort; ++slot) {
    if ((mask & kQVHubSensorMask[slot - 1]) != 0) ids[count++] = QVHubSensorId(port, slot);
  }
  return count;
}

// Data formats (mocapDataFormat).
static const int kQVDataFormatQuaternion = 1;  // orientation quaternions only
static const int kQVDataFormatRaw = 2;         // quaternions plus raw readings
static const int kQVDataFormatPacked = 3;      // packed 32-bit quaternions (transponder only)

// Session steps (mocapStep). Frames are delivered only above kQVStepCaptureStarting; the
// data format can change only below it.
static const int kQVStepNone = -1;                 // constructed, never set up
static const int kQVStepDisconnected = 0;
static const int kQVStepWaitTransponder = 1;       // set up, waiting for the TCP peer
static const int kQVStepNoHub = 2;                 // transponder connected, reports no hub
static const int kQVStepSensorCheck = 3;           // hub sensor check sent (20 s limit)
static const int kQVStepIdle = 4;                  // connected and idle
static const int kQVStepCalibrating = 10;          // magnetic calibration running
static const int kQVStepCalibrated = 11;           // calibration complete, or pose refused
static const int kQVStepCaptureStarting = 20;      // waiting for the set-up pose report
static const int kQVStepCapturing = 21;            // frames are delivered
static const int kQVStepStoppingCapture = 100;     // hub: waiting for stop acknowledgements
static const int kQVStepStoppingCalibration = 101; // hub: waiting for stop acknowledgements

#endif
