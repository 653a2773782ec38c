// The firmware-update detection: probes the serial ports with the Hub checker's probe and
// records every device that names a part (or is in bootloader mode) in the device table.
//
// A device that names its part goes to that part's slot (part 1 slot 0, part 2 slot 1). A
// device in bootloader mode names none; it takes a slot left free once probing has ended,
// so that it never holds the slot of a device that names its part, and gets that slot's
// part id, under which its status is reported. A second device naming a part that already
// has a device is not kept.
#include <stdio.h>
#include <string.h>

#include <new>

#include "QVFWUpdate/QvFWUAnswer.h"
#include "QVFWUpdate/QvFWULog.h"
#include "QVFWUpdate/QvFWUpdater.h"
#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "QvSerialPort/platform/iQSerialDevice.h"
#include "runtime/QvClock.h"
#include "runtime/QvText.h"
#include "runtime/QvThreadPoolRegistry.h"

std::atomic<iQvUSBDevice*> iFWUDivices[2] = {{nullptr}, {nullptr}};
std::atomic<int> iFWUNumUsedPort{0};
std::atomic<int> iBeFWUCheckPort{0};
std::atomic<int> iBeFWUFinishDetectingPortThread{1};
iQSerialPort* iFWUSerialPortChecker = nullptr;
char iCOMName[kQVFWUPathBytes] = {};
double iLastTime = 0.0;
double iCurrentTime = 0.0;

namespace {

constexpr int kReplyPollMs = 1;  // longest pause between two looks for an answer

// Devices in bootloader mode found during probing, placed when probing has ended.
struct PendingDevice {
  char comName[kQVSerialPortNameBytes];
  char version[kQVHubReplyMax + 1];
};

int KeepDetecting() { return iBeFWUCheckPort.load() == 1 ? 1 : 0; }

int HasDevice(int slot) {
  return (slot == 0 || slot == 1) && iFWUDivices[slot].load() != nullptr ? 1 : 0;
}

// Examines one answer: records a device that names its part, keeps one in bootloader mode
// for later; the count of devices found includes both.
void ExamineAnswer(const unsigned char* answer, int length, PendingDevice* pending, int* pendingCount) {
  char version[kQVHubReplyMax + 1];
  const int part = QVExamineFWUAnswer(answer, length, version, sizeof(version));
  if (part == kQVFWUNoDevice) return;
  if (iFWUSerialPortChecker != nullptr) iFWUSerialPortChecker->Close();
  if (part == kQVFWUBootloaderDevice) {
    if (*pendingCount >= 2) return;
    PendingDevice& device = pending[(*pendingCount)++];
    QVCopyText(device.comName, sizeof(device.comName), iCOMName);  // cut to the record
    snprintf(device.version, sizeof(device.version), "%s", version);
    iFWUNumUsedPort.fetch_add(1);
    return;
  }
  if (QVSetupFWUDetectedDevice(part - 1, iCOMName, part, version) == 1) iFWUNumUsedPort.fetch_add(1);
}

void PlacePendingDevices(const PendingDevice* pending, int pendingCount) {
  for (int i = 0; i < pendingCount; ++i) {
    for (int slot = 0; slot < 2; ++slot) {
      if (HasDevice(slot) == 1) continue;
      QVSetupFWUDetectedDevice(slot, pending[i].comName, slot + 1, pending[i].version);
      break;
    }
  }
}

}  // namespace

int QVSetupFWUDetectedDevice(int slot, const char* comName, int partID, const char* reply) {
  if (slot != 0 && slot != 1) return 0;
  if (iFWUDivices[slot].load() != nullptr) return 0;
  iQvUSBDevice* device = new (std::nothrow) iQvUSBDevice(comName, partID, reply);
  if (device == nullptr) return 0;
  iFWUDivices[slot].store(device);
  return 1;
}

const char* QVGetQvDeviceComName(int slot) {
  if (HasDevice(slot) == 0) return nullptr;
  return iFWUDivices[slot].load()->GetComName();
}

const char* QVGetQvDeviceFirmwareVer(int slot) {
  if (HasDevice(slot) == 0) return nullptr;
  return iFWUDivices[slot].load()->GetFWVer();
}

int QVBeDetectedQvDeviceByPartID(int slot) { return HasDevice(slot); }

void QVDetectFWUDeviceByUSB() {
  iFWUNumUsedPort.store(0);
  QVFWUResetStatus();
  for (int slot = 0; slot < 2; ++slot) {
    iQvUSBDevice* device = iFWUDivices[slot].exchange(nullptr);
    if (device != nullptr) {
      device->Close();
      delete device;
    }
  }
  iQSyThreadPool* pool = QVGetThreadPool(static_cast<unsigned>(iFWUThreadPoolID));
  if (pool == nullptr) return;
  iBeFWUCheckPort.store(1);
  iBeFWUFinishDetectingPortThread.store(0);
  if (pool->Run(&QvDetectingThreadCB, nullptr, 1) == 0) {
    QV_FWU_LOG("update pool refused the device detection");
    iBeFWUCheckPort.store(0);
    iBeFWUFinishDetectingPortThread.store(1);
  }
}

void QvDetectingThreadCB(void*) {
  bool waiting = false;
  int nextIndex = 0;
  unsigned char answer[kQVHubReplyMax + 1];
  PendingDevice pending[2];
  int pendingCount = 0;
  while (iBeFWUCheckPort.load() == 1) {
    if (waiting) {
      int length = 0;
      const int got = QVCollectSerialProbeReply(iFWUSerialPortChecker, answer, &length);
      if (got == kQVProbeReply) {
        ExamineAnswer(answer, length, pending, &pendingCount);
        waiting = false;
        ++nextIndex;
        continue;
      }
      if (got == kQVProbeNothing) {
        iCurrentTime = QVGetCurrentSystemTick();
        if ((iCurrentTime - iLastTime) * 1000.0 / QVGetCurrentSystemTickFreq() >
            static_cast<double>(qvSerialReplyTimeoutMs)) {
          waiting = false;
          ++nextIndex;
        } else {
          // Ends as soon as the answer arrives.
          iQSerialDevice::WaitReadable(iFWUSerialPortChecker->GetWaitHandle(), kReplyPollMs);
        }
      }
      continue;
    }
    delete iFWUSerialPortChecker;
    iFWUSerialPortChecker = nullptr;
    if (iFWUNumUsedPort.load() >= 2) break;
    iFWUSerialPortChecker = new (std::nothrow) iQSerialPort();
    if (iFWUSerialPortChecker == nullptr) break;
    char name[kQVSerialPortNameBytes] = {};
    const int index = QVSendSerialProbe(iFWUSerialPortChecker, nextIndex, &KeepDetecting, name);
    if (index < 0) break;
    snprintf(iCOMName, sizeof(iCOMName), "%s", name);
    nextIndex = index;
    iLastTime = QVGetCurrentSystemTick();
    waiting = true;
  }
  delete iFWUSerialPortChecker;
  iFWUSerialPortChecker = nullptr;
  PlacePendingDevices(pending, pendingCount);

  iBeFWUCheckPort.store(0);
  if (HasDevice(0) == 0 && HasDevice(1) == 0) {
    QVFWUOnDetected(0, 0);
  } else {
    QVFWUOnDetected(static_cast<unsigned>(QVBeDetectedQvDeviceByPartID(0)),
                    static_cast<unsigned>(QVBeDetectedQvDeviceByPartID(1)));
  }
  iBeFWUFinishDetectingPortThread.store(1);
  QVFWUNotifyStatusChange();
}

void QVFWUOnDetected(unsigned upper, unsigned lower) {
  if (upper == 0) QVFWUOnError(1, -2);
  if (lower == 0) QVFWUOnError(2, -2);
  if (upper == 0 && lower == 0) {
    QV_FWU_LOG("QUVO USB Device Detection Failed.");
    return;
  }
  QV_FWU_LOG("Detect Result:\n    Upper Body Part: %s, Lower Body Part: %s", upper != 0 ? "TRUE" : "FALSE",
             lower != 0 ? "TRUE" : "FALSE");
  if (iBeAutoUpdate.load() == 1 && iBeFWUStopRequested.load() == 0) {
    QVDoUpdateDeviceFirmware(iFWFileName, iFWFilePath);
  }
}
