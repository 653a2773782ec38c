// The firmware updater: a process-wide singleton of globals that loads a firmware image,
// finds the suit's devices on the serial ports, hands the image to each device found and
// keeps a status (state code and progress) for part 1 (upper body) and part 2 (lower body).
//
// Status codes: 0 nothing reported yet, 2 transfer running (progress = fraction sent),
// 3 done (1.0), -1 the firmware file could not be read, -2 detection did not find the part,
// -3 ... -8 transfer errors (QvYmodemSender.h); every negative code comes with progress 1.0.
//
// Threads. The host thread starts updates and queries the status. The detection runs as a
// job of the firmware-update pool (3 workers) and, when it found devices, queues one
// transfer job per device on the same pool. The status lock (202) guards the status; the
// firmware-read lock (201) guards copying from the shared image. The device table and the
// count of devices found are written by the detection thread only and read by the host
// without a lock (atomic slots).
//
// Lifetime. The image lives in QvMalloc memory: it outlives library start and stop. An
// update is refused while the previous one still runs (detection or transfers), because
// re-initialising would free the devices and the image those threads use. The release (by
// the next update or at library unload) stops the detection and the transfers and waits for
// them (qvFWUFinishWaitMs, then the pool's own wait); what a thread that did not end still
// uses (the devices, the image) stays in place and is freed by the next update, which
// starts only once that thread has ended.
#ifndef QUVO_QVFWUPDATE_QVFWUPDATER_H
#define QUVO_QVFWUPDATE_QVFWUPDATER_H

#include <atomic>

#include "quvo/QvExport.h"
#include "runtime/QvLock.h"

class iQvUSBDevice;
class iQSerialPort;

static const int kQVFWUPathBytes = 256;       // path and name texts, terminator included
static const int kQVFWUStatusLockId = 202;    // identifier and holder tag of the status lock
static const int kQVFWUImageLockId = 201;     // identifier and holder tag of the image lock
static const int kQVFWUPoolWorkers = 3;       // the detection and one transfer per part

extern int iBeInitializedFWUpdater;           // 1 while initialised (host thread)
extern int iFWUThreadPoolID;                  // the firmware-update pool, 0 for none
extern int iFWUMaxUsedPort;                   // slots of the device table: 2
// Device table: slot 0 holds part 1 (upper body), slot 1 part 2 (lower body).
extern std::atomic<iQvUSBDevice*> iFWUDivices[2];
extern std::atomic<int> iFWUNumUsedPort;      // devices found by the current detection
extern int iFWUState[2];                      // state code of part 1 and part 2
extern float iFWUProgressRate[2];             // progress of part 1 and part 2, 0 to 1
extern iQCriticalSection iFWUStateUpdate_CS;  // status lock
extern iQCriticalSection iReadFirmware_CS;    // firmware-read lock
extern char iFWFilePath[kQVFWUPathBytes];     // path of the firmware file
extern char iFWFileName[kQVFWUPathBytes];     // name announced to the devices
extern unsigned char* iFWFileContent;         // the image (QvMalloc), null for none
extern int iFWFileSize;                       // bytes in the image
extern std::atomic<int> iBeAutoUpdate;        // 1: detection hands the image over
extern std::atomic<int> iBeFWUCheckPort;      // 1 while detection shall go on
extern std::atomic<int> iBeFWUFinishDetectingPortThread;  // 1 once detection has ended
extern std::atomic<int> iFWUTransfersRunning; // transfer jobs queued or running
extern std::atomic<int> iBeFWUStopRequested;  // 1 while a release stops the threads
extern iQSerialPort* iFWUSerialPortChecker;   // the detection's probe (detection thread)
extern char iCOMName[kQVFWUPathBytes];        // name of the port probed last
extern double iLastTime;                      // tick of the last probe (ms)
extern double iCurrentTime;                   // tick of the last time check (ms)

// Its destructor releases the updater when the library is unloaded.
class iQvAutoReleaseFWUpdater {
 public:
  iQvAutoReleaseFWUpdater() = default;
  ~iQvAutoReleaseFWUpdater();
  iQvAutoReleaseFWUpdater(const iQvAutoReleaseFWUpdater&) = delete;
  iQvAutoReleaseFWUpdater& operator=(const iQvAutoReleaseFWUpdater&) = delete;
};
extern iQvAutoReleaseFWUpdater iFWUAutoRelease;

// Starts an update of every device found with the file at path, announced as name (null or
// empty: the file's base name). Returns 0 when an update still runs (nothing changes) or the
// file cannot be read (both parts -1). With wait 0 it returns 1 once the detection started;
// otherwise it waits: 1 as soon as one part is done (3) and the other is done, failed or
// missing; 0 when both parts failed, when the update ended otherwise, or after
// qvFWUUpdateWaitLimitMs.
QV_API int QvUpdateDeviceFirmware(const char* path, const char* name, unsigned wait);
// Both state codes (the state pointers must not be null); progress1 (progress2) only when
// the part's slot holds a device and the pointer is not null.
QV_API void QvQueryFirmwareUpdateStatus(int* state1, int* state2, float* progress1, float* progress2);

void QVInitializeFirmwareUpdater();
void QVReleaseFirmwareUpdater();
// 1 while a detection or a transfer of the current update runs.
int QVIsFirmwareUpdateRunning();

// Detection (QvFWUDetection.cc).
void QVDetectFWUDeviceByUSB();
void QvDetectingThreadCB(void* argument);
// Records a device in slot 0 or 1 when that slot is empty; 1 when recorded.
int QVSetupFWUDetectedDevice(int slot, const char* comName, int partID, const char* reply);
const char* QVGetQvDeviceComName(int slot);
const char* QVGetQvDeviceFirmwareVer(int slot);
int QVBeDetectedQvDeviceByPartID(int slot);
void QVFWUOnDetected(unsigned upper, unsigned lower);

// Status reports (QvFWUStatus.cc); part ids other than 1 and 2 change nothing.
void QVFWUOnError(int partID, int code);
void QVFWUOnUpdate(int partID, int state, float progress);
// Resets both parts to state 0, progress 0.
void QVFWUResetStatus();
// Reports so far, and a wait of up to ms until there are more than seen (at once when there
// already are); the waiting update reads the count before it reads the status, so that no
// report between the two is missed.
unsigned QVFWUStatusChangeCount();
// Counts a change and wakes the waiter (the reports do; so do the ends of the detection
// and of each transfer).
void QVFWUNotifyStatusChange();
void QVFWUWaitStatusChange(unsigned seen, int ms);

// Transfers (QvFWUTransfer.cc): hands the image to every device in the table and queues
// one transfer job per device; the job opens the device, sends the image and closes it.
void QVDoUpdateDeviceFirmware(const char* name, const char* path);
int QVDoUpdateFirmwareForQvDevice(void* device);

#endif
