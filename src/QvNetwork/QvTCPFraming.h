// Framing of the Transponder's TCP byte stream into messages, free of sockets, locks and
// threads: the connection keeps the buffer, this unit says what its first bytes hold.
//
// A message is key, one byte not interpreted, total length (16 bits, little-endian, header
// included), payload. A length below the header cannot advance the framing, and one above
// kQVTCPMaxMessageBytes is far beyond any report a Transponder sends (the longest, a unit
// version text, is 132 bytes): either means the stream is out of step. A peer cannot make
// the framing wait for more than kQVTCPMaxMessageBytes bytes.
#ifndef QUVO_QVNETWORK_QVTCPFRAMING_H
#define QUVO_QVNETWORK_QVTCPFRAMING_H

static const int kQVTCPMaxMessageBytes = 1024;

// What the bytes at the start of a buffer hold: the length (> 0) of a whole message, 0 when
// the message they begin is not complete yet, or -1 when they cannot start a message.
int QVTCPMessageAt(const unsigned char* bytes, int available);

#endif
