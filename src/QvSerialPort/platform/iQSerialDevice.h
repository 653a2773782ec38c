// iQSerialDevice: one open serial device, the platform layer under iQSerialPort (Hub ports)
// and iQvUSBDevice (devices in firmware-update mode).
//
// Open takes a port name ("\\.\COM%d" or a device path, see QvSerialPortNames.h) and puts
// the line in raw mode at the given baud rate. Read never waits: it returns the bytes that
// are waiting, 0 when none are, and -1 when the device failed or went away (on Linux a
// hung-up device reads end of file or fails with EIO or ENODEV). Write sends a whole
// command, waiting briefly while the output queue is full; it returns the bytes written
// (fewer only when the queue stayed full) or -1 when the device failed or went away. Read
// and Write may run on two threads at once; Open and Close must not overlap them.
#ifndef QUVO_QVSERIALPORT_PLATFORM_IQSERIALDEVICE_H
#define QUVO_QVSERIALPORT_PLATFORM_IQSERIALDEVICE_H

class iQSerialDevice {
 public:
  iQSerialDevice() : handle(-1) {}
  ~iQSerialDevice() { Close(); }
  iQSerialDevice(const iQSerialDevice&) = delete;
  iQSerialDevice& operator=(const iQSerialDevice&) = delete;

  int Open(const char* name, unsigned baud);  // 1 when open (an open device is closed first)
  int Read(unsigned char* buffer, unsigned size);
  int Write(const unsigned char* bytes, unsigned length);
  void DiscardInput();  // drops the bytes received and not yet read
  void Close();
  int IsOpen() const { return handle >= 0 ? 1 : 0; }
  int GetHandle() const { return handle; }  // -1 while closed

  // Waits up to timeoutMs for bytes (or a failure) on a device handle taken earlier with
  // GetHandle; returns at once for a handle that is no longer open. Takes no object, so a
  // thread may wait without holding the device while another closes it.
  static void WaitReadable(int handle, int timeoutMs);

 private:
  int handle;  // file descriptor; -1 while closed
};

#endif
