// The updater's life (initialise, release, release at unload) and the update request.
#include "QVFWUpdate/QvFWUpdater.h"

#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "QVFWUpdate/QvFWULog.h"
#include "QVFWUpdate/QvFWUTuning.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "runtime/QvClock.h"
#include "runtime/QvMemory.h"
#include "runtime/QvThreadPoolRegistry.h"

int iBeInitializedFWUpdater = 0;
int iFWUThreadPoolID = 0;
int iFWUMaxUsedPort = 2;
// Usable for the whole process: a transfer that outlived a release may still take it.
iQCriticalSection iReadFirmware_CS = QV_PROCESS_CRITICAL_SECTION(kQVFWUImageLockId);
char iFWFilePath[kQVFWUPathBytes] = {};
char iFWFileName[kQVFWUPathBytes] = {};
unsigned char* iFWFileContent = nullptr;
int iFWFileSize = 0;
std::atomic<int> iBeAutoUpdate{0};
std::atomic<int> iFWUTransfersRunning{0};
std::atomic<int> iBeFWUStopRequested{0};
iQvAutoReleaseFWUpdater iFWUAutoRelease;

namespace {

constexpr float kPoolQuietWaitMs = 2.0f;  // the pool's own wait before it is deleted

void CopyText(char* out, const char* text) { snprintf(out, kQVFWUPathBytes, "%s", text != nullptr ? text : ""); }

const char* BaseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Reads the whole file into a new image; 1 when it could be read. An empty file is no
// image: sent, it would leave the devices without firmware.
int LoadImage(const char* path) {
  FILE* file = path != nullptr ? fopen(path, "rb") : nullptr;
  if (file == nullptr) return 0;
  long length = -1;
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  if (length == 0) QV_FWU_LOG("firmware update refused: %s is empty", path);
  if (length <= 0 || length > INT_MAX || fseek(file, 0, SEEK_SET) != 0) {
    fclose(file);
    return 0;
  }
  QvFree(iFWFileContent);
  iFWFileContent = nullptr;
  iFWFileSize = 0;
  unsigned char* image = static_cast<unsigned char*>(QvMalloc(static_cast<unsigned>(length)));
  if (image == nullptr) {
    fclose(file);
    return 0;
  }
  const size_t got = fread(image, 1, static_cast<size_t>(length), file);
  fclose(file);
  if (got != static_cast<size_t>(length)) {
    QvFree(image);
    return 0;
  }
  iFWFileContent = image;
  iFWFileSize = static_cast<int>(length);
  return 1;
}

// A part is finished when it is done (3, progress 1.0) or failed or was not found (negative;
// the query leaves the progress of a part without a device unwritten, so it is taken as 1.0
// here). A part at state 2 with progress 1.0 has sent its data but still has EOT and the
// closing block to go. 1 once one part is done and the other finished too.
int Succeeded(int state1, int state2, float progress1, float progress2) {
  if (state1 < 0) progress1 = 1.0f;
  if (state2 < 0) progress2 = 1.0f;
  const bool finished1 = (state1 == 3 || state1 < 0) && progress1 >= 1.0f;
  const bool finished2 = (state2 == 3 || state2 < 0) && progress2 >= 1.0f;
  return (state1 == 3 || state2 == 3) && finished1 && finished2 ? 1 : 0;
}

int WaitForResult() {
  const double start = QVGetCurrentSystemTick();
  for (;;) {
    const unsigned seen = QVFWUStatusChangeCount();
    // Read before the status: a result that came before the end is then always seen.
    const int running = QVIsFirmwareUpdateRunning();
    int state1 = 0;
    int state2 = 0;
    float progress1 = 0.0f;
    float progress2 = 0.0f;
    QvQueryFirmwareUpdateStatus(&state1, &state2, &progress1, &progress2);
    if (state1 < 0 && state2 < 0) return 0;
    if (Succeeded(state1, state2, progress1, progress2) == 1) return 1;
    if (running == 0) return 0;
    int pause = qvFWUStatusPollMs > 0 ? qvFWUStatusPollMs : 1;
    if (qvFWUUpdateWaitLimitMs > 0) {
      const double left = qvFWUUpdateWaitLimitMs - (QVGetCurrentSystemTick() - start);
      if (left <= 0.0) {
        QV_FWU_LOG("firmware update still running after %d ms", qvFWUUpdateWaitLimitMs);
        return 0;
      }
      if (left < pause) pause = static_cast<int>(left) + 1;
    }
    QVFWUWaitStatusChange(seen, pause);
  }
}

// Waits up to limitMs (ms) for the detection and the transfers to end; their ends count as
// status changes and wake the wait. 1 once nothing runs.
int WaitForThreadsToEnd(int limitMs) {
  const double start = QVGetCurrentSystemTick();
  for (;;) {
    const unsigned seen = QVFWUStatusChangeCount();
    if (QVIsFirmwareUpdateRunning() == 0) return 1;
    const double left = limitMs - (QVGetCurrentSystemTick() - start);
    if (left <= 0.0) return 0;
    QVFWUWaitStatusChange(seen, static_cast<int>(left) + 1);
  }
}

// Closes and deletes the devices of the table and frees the image: only once no thread of
// an update uses them.
void FreeDevicesAndImage() {
  for (int slot = 0; slot < 2; ++slot) {
    iQvUSBDevice* device = iFWUDivices[slot].exchange(nullptr);
    if (device != nullptr) {
      device->Close();
      delete device;
    }
  }
  QvFree(iFWFileContent);
  iFWFileContent = nullptr;
  iFWFileSize = 0;
}

}  // namespace

int QVIsFirmwareUpdateRunning() {
  // The detection counts its transfers before it reports its end, so the end flag is read
  // first.
  const int detecting = iBeFWUFinishDetectingPortThread.load() == 0 ? 1 : 0;
  return detecting == 1 || iFWUTransfersRunning.load() > 0 ? 1 : 0;
}

void QVInitializeFirmwareUpdater() {
  if (iBeInitializedFWUpdater != 0) QVReleaseFirmwareUpdater();
  // What a release had to leave to threads that did not end in time is freed here: an update
  // starts only once no thread of the previous one runs.
  if (QVIsFirmwareUpdateRunning() == 0) FreeDevicesAndImage();
  QVLoadSerialPortPaths();
  iBeFWUStopRequested.store(0);
  iFWUThreadPoolID = static_cast<int>(QvCreateThreadPool(kQVFWUPoolWorkers));
  iBeInitializedFWUpdater = 1;
}

void QVReleaseFirmwareUpdater() {
  if (iBeInitializedFWUpdater == 0) return;
  iBeInitializedFWUpdater = 0;
  // Stop the detection before it can start transfers, and the transfers at their next look.
  iBeFWUStopRequested.store(1);
  iBeAutoUpdate.store(0);
  iBeFWUCheckPort.store(0);
  const int ended = WaitForThreadsToEnd(qvFWUFinishWaitMs);
  if (ended == 0) QV_FWU_LOG("firmware update threads not finished");
  if (iFWUThreadPoolID != 0) {
    iQSyThreadPool* pool = QVGetThreadPool(static_cast<unsigned>(iFWUThreadPoolID));
    if (pool != nullptr) {
      pool->CleanJobs();
      pool->WaitRunning(kPoolQuietWaitMs);
    }
    QvDeleteThreadPool(static_cast<unsigned>(iFWUThreadPoolID));
    iFWUThreadPoolID = 0;
  }
  // The pool's deletion waited for its workers once more. What a thread that still runs
  // uses stays where it is, and the next update, which starts only once that thread has
  // ended, frees it: nothing is freed under a thread, and nothing is lost.
  if (ended == 1 || QVIsFirmwareUpdateRunning() == 0) {
    FreeDevicesAndImage();
  } else {
    QV_FWU_LOG("devices and image left to the firmware update threads still running");
  }
}

iQvAutoReleaseFWUpdater::~iQvAutoReleaseFWUpdater() { QVReleaseFirmwareUpdater(); }

int QvUpdateDeviceFirmware(const char* path, const char* name, unsigned wait) {
  if (QVIsFirmwareUpdateRunning() == 1) {
    QV_FWU_LOG("firmware update refused: an update is running");
    return 0;
  }
  QVInitializeFirmwareUpdater();
  CopyText(iFWFilePath, path);
  // An empty name would end a YMODEM batch: announce the file's own name then.
  CopyText(iFWFileName, name != nullptr && name[0] != '\0' ? name : BaseName(iFWFilePath));
  if (LoadImage(path) == 0) {
    QVFWUOnError(1, -1);
    QVFWUOnError(2, -1);
    return 0;
  }
  iBeAutoUpdate.store(1);
  QVDetectFWUDeviceByUSB();
  if (wait == 0) return 1;
  return WaitForResult();
}
