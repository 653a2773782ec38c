// Framing of the Transponder's UDP datagrams into frame packets, free of sockets, locks and
// threads.
//
// A datagram holds one or more packets back to back: key, one byte not interpreted, total
// length (16 bits, little-endian, header included), the sequence number (32 bits in data
// format 3, 64 bits otherwise, unsigned, little-endian), then the data records. A packet too
// short for its sequence number, one whose records exceed kQVUDPMaxPayload, or one cut off
// by the end of the datagram ends the framing of that datagram.
#ifndef QUVO_QVNETWORK_QVUDPFRAMING_H
#define QUVO_QVNETWORK_QVUDPFRAMING_H

#include <stdint.h>

static const int kQVUDPMaxPayload = 512;    // record bytes a packet may carry
static const int kQVUDPHeaderPacked = 8;    // key, unused, length, 32-bit sequence
static const int kQVUDPHeaderFull = 12;     // key, unused, length, 64-bit sequence

struct QvUDPPacket {
  unsigned char key;
  int length;                    // total packet length
  uint64_t sequence;
  const unsigned char* payload;  // the data records, inside the datagram
  int payloadLength;
};

// Header size of a frame packet in this data format (8 for format 3, else 12).
int QVUDPHeaderSize(int format);
// Frames the packet at the start of bytes (available bytes of the datagram left): its length
// (> 0) with out filled, or 0 when the rest of the datagram holds no packet.
int QVUDPPacketAt(const unsigned char* bytes, int available, int header, QvUDPPacket* out);

#endif
