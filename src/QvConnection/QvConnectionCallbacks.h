// The five host callbacks a connection calls. Each gets the instance's channel first and
// the user pointer bound with it last; all run on the host thread, inside the connection's
// Update or inside the operation that caused the event.
#ifndef QUVO_QVCONNECTION_QVCONNECTIONCALLBACKS_H
#define QUVO_QVCONNECTION_QVCONNECTIONCALLBACKS_H

// status 1 = connected, 0 = disconnected or connection lost.
typedef void (*QVConnectCallback)(int channel, unsigned status, void* user);

// portMask: hub ports that carry sensors (0 none, 1 port 0, 2 port 1, 3 both);
// extraSensorCount: extra transponder sensors present (ids 11, 12, 13, 16, 17).
typedef void (*QVCheckDeviceCallback)(int channel, unsigned char portMask, int extraSensorCount,
                                      void* user);

// sensorCount is 51; allCalibrated is 1 when every sensor of the present ports is calibrated.
typedef void (*QVCalibrationCallback)(int channel, unsigned char portMask, int sensorCount,
                                      unsigned allCalibrated, void* user);

// status 1: capture running, quality 0 (hub headings differ by < 15 degrees, or one port),
// 1 (15 to < 45 degrees) or 2 (>= 45 degrees); status 0 with quality -1: pose refused.
typedef void (*QVSetupPoseCallback)(int channel, unsigned status, int quality, void* user);

// port: the hub port that reported (0 or 1; a transponder passes its own port byte);
// code 3 = sensors missing with detail the hub sensor mask of the missing sensors; other
// codes and details come unchanged from the device's error reports. The library's own
// failure: code kQVErrorRecordingFailed on port kQVErrorPortLibrary.
typedef void (*QVErrorCallback)(int channel, int port, int code, unsigned char detail, void* user);

// The device-data recording stopped because its file did not take a frame (a full disk, an
// I/O error); detail is the errno value (ENOSPC 28 for a full disk). The file keeps every
// frame recorded before. Device codes are bytes, so this one cannot be a device's.
static const int kQVErrorRecordingFailed = 256;
static const int kQVErrorPortLibrary = -1;  // the port of errors that no device reported

#endif
