// The transfer jobs: one per device found, on the firmware-update pool.
#include "QVFWUpdate/QvFWULog.h"
#include "QVFWUpdate/QvFWUpdater.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "runtime/QvThreadPoolRegistry.h"

namespace {

int KeepTransferring() { return iBeFWUStopRequested.load() == 0 ? 1 : 0; }

void TransferJob(void* device) { QVDoUpdateFirmwareForQvDevice(device); }

}  // namespace

void QVDoUpdateDeviceFirmware(const char* name, const char* path) {
  iQSyThreadPool* pool = QVGetThreadPool(static_cast<unsigned>(iFWUThreadPoolID));
  if (pool == nullptr) return;
  for (int slot = 0; slot < 2; ++slot) {
    iQvUSBDevice* device = iFWUDivices[slot].load();
    if (device == nullptr) continue;
    device->SetupFirmwareData(name, path, iFWFileContent, static_cast<unsigned>(iFWFileSize));
    // Counted before it is queued, so that the update never looks ended in between. The
    // pool has a worker for each transfer; a job that had to wait still runs (and ends at
    // once when a release has begun), so every count is taken back.
    iFWUTransfersRunning.fetch_add(1);
    if (pool->Run(&TransferJob, device, 1) == 0) {
      QV_FWU_LOG("update pool refused the transfer to %s", device->GetComName());
      iFWUTransfersRunning.fetch_sub(1);
    }
  }
}

int QVDoUpdateFirmwareForQvDevice(void* argument) {
  iQvUSBDevice* device = static_cast<iQvUSBDevice*>(argument);
  int result = 0;
  if (device != nullptr && KeepTransferring() == 1) {
    if (device->Open() == 0) {
      // Nothing can have asked for the blocks.
      QVFWUOnError(device->GetPartID(), -3);
    } else {
      iQvYmodemSender sender(device, iFWFileName, iFWFileContent, static_cast<unsigned>(iFWFileSize),
                             device->GetPartID(), &iReadFirmware_CS, &KeepTransferring);
      result = sender.YmodemUploadFile();
      device->Close();
    }
  }
  iFWUTransfersRunning.fetch_sub(1);
  QVFWUNotifyStatusChange();
  return result;
}
