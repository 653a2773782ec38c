// iQvUSBDevice: a device found by the firmware-update detection, on the serial port it
// answered on.
//
// It holds the port name, the part id the detection gave it, its answer to the probe (its
// version text) and, once an update is handed to it, the firmware image (not owned). The
// serial operations open the port named comName at 230400 baud and never wait on a read.
// The firmware updater adds the YMODEM transfer as further member functions.
#ifndef QUVO_QVSERIALPORT_IQVUSBDEVICE_H
#define QUVO_QVSERIALPORT_IQVUSBDEVICE_H

#include "QvSerialPort/platform/iQSerialDevice.h"

class iQvUSBDevice {
 public:
  // Texts are cut to their fields (63, 255 characters); null counts as empty.
  iQvUSBDevice(const char* comName, int partID, const char* fwVer);
  ~iQvUSBDevice();
  iQvUSBDevice(const iQvUSBDevice&) = delete;
  iQvUSBDevice& operator=(const iQvUSBDevice&) = delete;

  // Stores the image (shared, not owned) and the file's name and path for the upload; 1.
  int SetupFirmwareData(const char* fileName, const char* filePath, unsigned char* data,
                        unsigned size);
  const char* GetComName() const { return comName; }
  const char* GetFWVer() const { return fwVer; }
  int GetPartID() const { return partID; }
  float GetProgress() const { return progress; }

  // Serial operations. Open: non-zero when open. Read: non-zero with count = bytes read
  // when something was read, 0 (count 0) when nothing could be. Write: non-zero with
  // written = length when every byte went out, else 0 with written = the bytes that did.
  int Open();
  int Close();
  int Read(unsigned char* buffer, const unsigned& maxLength, unsigned long& count);
  int Write(unsigned char* bytes, const unsigned& length, unsigned long& written);

 private:
  iQSerialDevice device;   // the open port
  char comName[64];        // port the device answered on during detection
  char fwVer[256];         // the device's answer to the detection probe
  int partID;              // 1 upper body, 2 lower body (from the detection)
  char fileName[256];      // firmware file name announced to the device
  char filePath[256];      // path of the firmware file
  float progress;          // fraction of the image sent, 0 to 1
  unsigned char* firmwareData;  // the image (shared with the updater)
  unsigned firmwareSize;        // bytes in the image
};

#endif
