// Framing shared by every packet of the Transponder link: byte 0 is the key, byte 1 is not
// interpreted, bytes 2 and 3 hold the total length of the packet (header included,
// little-endian). The hello, the channel announcement, the TCP messages and the UDP frame
// packets all use it.
#ifndef QUVO_QVNETWORK_QVPACKETFRAME_H
#define QUVO_QVNETWORK_QVPACKETFRAME_H

#include "runtime/QvLittleEndian.h"

static const int kQVPacketHeaderSize = 4;

inline int QVPacketKey(const unsigned char* packet) { return packet[0]; }
inline int QVPacketLength(const unsigned char* packet) { return QVLoadUInt16LE(packet + 2); }

#endif
