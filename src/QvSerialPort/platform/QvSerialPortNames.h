// Mapping of the standard serial port names to this platform's devices.
//
// Callers name ports "\\.\COM%d" with the indices 0 to 255. Here index i is the i-th path
// of a colon-separated list of device paths, and indices past the end of the list do not
// open. The list comes from qvSerialPortPaths when the host set it, else from the
// environment variable QUVO_SERIAL_PORTS when it is set (an empty value means no port),
// else it is the USB serial devices: the /dev/ttyUSB* devices followed by the /dev/ttyACM*
// devices, each group in numeric order. Only USB serial devices are listed by default so
// that probe bytes never reach an unrelated terminal. A name that starts with '/' is taken
// as a device path as it stands.
#ifndef QUVO_QVSERIALPORT_PLATFORM_QVSERIALPORTNAMES_H
#define QUVO_QVSERIALPORT_PLATFORM_QVSERIALPORTNAMES_H

#include "quvo/QvExport.h"

// Colon-separated device paths; null (the default) leaves the choice to QUVO_SERIAL_PORTS.
extern "C" QV_API const char* qvSerialPortPaths;

static const int kQVSerialPortCandidates = 256;  // indices 0 .. 255
static const int kQVSerialPathBytes = 256;       // one device path, terminator included

// Reads the setting (the global, then the environment, then the default list) into the
// table that name resolution uses. The serial subsystem calls it when it starts; until the
// first call, resolution loads the setting itself.
void QVLoadSerialPortPaths();
// Number of paths in the loaded table.
int QVGetSerialPortPathCount();
// Writes the device path of a port name into path (size bytes); 1 when the name maps to a
// device, 0 otherwise (unknown form, index past the list, path too long).
int QVResolveSerialPortName(const char* name, char* path, int size);
// Writes the default list for a device directory (the ttyUSB* entries, then the ttyACM*
// entries, each in numeric order) into out as a colon-separated list, cut at whole paths to
// fit size bytes; returns the number of paths written.
int QVListUsbSerialDevices(const char* directory, char* out, int size);

#endif
