// Decoding of one Hub data frame into the frame record: the five sensor entries of a hub
// port in data format 1 (orientations) or 2 (raw readings and orientations).
//
// A data frame (layout in QvHubFraming.h) holds a header whose byte 8 is the layout flag,
// then five entries: a slot byte (1-5; with layout flag 1 in the second numbering, see
// QVRemapHubSlot), in format 2 nine little-endian int16 readings (accelerometer, gyroscope,
// magnetometer x, y, z), and the quaternion w, x, y, z as little-endian float32. Slot s of
// hub port p is sensor 5p + s; a slot byte outside 1-5 names no sensor and its entry is
// skipped. Pure: no device, no lock, no state.
#ifndef QUVO_QVSERIALPORT_QVHUBDATAFRAME_H
#define QUVO_QVSERIALPORT_QVHUBDATAFRAME_H

#include "QvRecords/QvMotionData.h"

// Decodes frame (length bytes) of the format from hub port portType (0 or 1) into out:
// entry e goes to out->sensors[id - 1] (its id, its readings in format 2, its quaternion;
// the other fields are kept), for the ids that out holds; then sensor 1's quaternion is
// copied into sensor 51 when out holds it. Returns the number of entries decoded (0-5), or
// -1 when nothing can be decoded: a format other than 1 and 2, a length other than the
// format's frame length, a port type other than 0 and 1, or a null frame. out may be null
// or hold no records: the entries are then only counted.
int QVDecodeHubDataFrame(const unsigned char* frame, int length, int format, int portType, iQRawMotionData* out);

#endif
