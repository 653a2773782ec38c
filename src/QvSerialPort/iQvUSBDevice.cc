// iQvUSBDevice: the detected device's record and its serial operations.
#include "QvSerialPort/iQvUSBDevice.h"

#include <stdio.h>

#include "QvSerialPort/iQSerialPort.h"

namespace {

void CopyText(char* out, size_t size, const char* text) {
  // snprintf ends the text with a zero even when it cuts it, so a 300-character version leaves 255
  // characters in fwVer.
  snprintf(out, size, "%s", text != nullptr ? text : "");
}

}  // namespace

iQvUSBDevice::iQvUSBDevice(const char* name, int part, const char* version)
    : comName{},
      fwVer{},
      partID(part),
      fileName{},
      filePath{},
      progress(0.0f),
      firmwareData(nullptr),
      firmwareSize(0) {
  CopyText(comName, sizeof(comName), name);
  CopyText(fwVer, sizeof(fwVer), version);
}

iQvUSBDevice::~iQvUSBDevice() { device.Close(); }

int iQvUSBDevice::SetupFirmwareData(const char* name, const char* path, unsigned char* data,
                                    unsigned size) {
  CopyText(fileName, sizeof(fileName), name);
  CopyText(filePath, sizeof(filePath), path);
  // Only the pointer is kept and the destructor does not free it, so the caller's buffer must stay
  // valid for as long as the image is used through this object.
  firmwareData = data;
  firmwareSize = size;
  return 1;
}

int iQvUSBDevice::Open() { return device.Open(comName, kQVHubBaudRate); }

int iQvUSBDevice::Close() {
  device.Close();
  return 1;
}

int iQvUSBDevice::Read(unsigned char* buffer, const unsigned& maxLength, unsigned long& count) {
  const int got = device.Read(buffer, maxLength);
  // A failed device (-1) and an empty queue (0) both end as count 0 and result 0, so a caller
  // cannot tell them apart here.
  count = got > 0 ? static_cast<unsigned long>(got) : 0;
  return got > 0 ? 1 : 0;
}

int iQvUSBDevice::Write(unsigned char* bytes, const unsigned& length, unsigned long& written) {
  const int put = device.Write(bytes, length);
  written = put > 0 ? static_cast<unsigned long>(put) : 0;
  // The sign is tested before the cast because -1 would turn into a huge unsigned value. If 40 of
  // 100 bytes go out, written is 40 and the result 0.
  return put >= 0 && static_cast<unsigned>(put) == length ? 1 : 0;
}
