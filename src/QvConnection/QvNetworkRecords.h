// Decoding of the data records that the Transponder's frame packets carry, free of sockets,
// locks and threads: the packed 32-bit quaternion, the body size of each record kind in each
// data format, one record into the frame, and the walk over a packet's records.
//
// Records: key 0xA1 (sensors 1-5) and 0xA2 (6-10) carry a hub data frame's layout (formats 1
// and 2: 8 bytes, layout flag, five entries of slot and quaternion, with raw readings in
// format 2, 1 byte) or five packed quaternions (format 3); 0xA3 carries one sensor (id and
// entry, or id and packed quaternion). Any other key's body is skipped as a hub record's.
#ifndef QUVO_QVCONNECTION_QVNETWORKRECORDS_H
#define QUVO_QVCONNECTION_QVNETWORKRECORDS_H

#include "QvRecords/QvMotionData.h"

// Data record keys in UDP frame packets.
static const unsigned char kQVRecordHubPort0 = 0xA1;  // sensors 1-5
static const unsigned char kQVRecordHubPort1 = 0xA2;  // sensors 6-10
static const unsigned char kQVRecordSingle = 0xA3;    // one sensor

// Scale of a packed quaternion component: 1 / (sqrt(2) * 511).
static const float kQVPackedComponentScale = 0.0013837711f;

// Unpacks a packed 32-bit quaternion (component fields of 10 bits, the largest component
// left out and recomputed, never negative).
void QVDecompressQuaternion(unsigned packed, iQQuaternionData* out);
// Body size of a data record with this key in this format, -1 for a format other than 1-3.
int QVNetworkRecordBodySize(int format, unsigned char key);
// Decodes one record body (of QVNetworkRecordBodySize bytes) into the frame: each sensor it
// names (outside 1-51: skipped) gets its id, quaternion and, in format 2, raw readings.
// The body size, or -1 for a format other than 1-3.
int QVDecodeNetworkRecord(int format, unsigned char key, const unsigned char* body, iQRawMotionData* frame);
// Decodes the records of a packet: from offset 0 while the offset is below limit, a key
// byte and its body; a body that would run past length bytes ends the walk. Then sensor 51
// takes sensor 1's quaternion.
void QVDecodeNetworkRecords(int format, const unsigned char* records, int length, int limit, iQRawMotionData* frame);

#endif
