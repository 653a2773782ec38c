// Framing of UDP frame packets.
#include "QvNetwork/QvUDPFraming.h"

#include "QvNetwork/QvPacketFrame.h"
#include "QvRecords/QvMotionData.h"

// Picks the header size from the data format and cuts single packets off a datagram; the caller
// passes that size in and can step on by the returned length.
int QVUDPHeaderSize(int format) { return format == kQVDataFormatPacked ? kQVUDPHeaderPacked : kQVUDPHeaderFull; }

int QVUDPPacketAt(const unsigned char* bytes, int available, int header, QvUDPPacket* out) {
  if (available < kQVPacketHeaderSize) return 0;
  const int length = QVPacketLength(bytes);
  // With the 12-byte header the accepted lengths run from 12 to 524.
  if (length < header || length - header > kQVUDPMaxPayload || length > available) return 0;
  out->key = bytes[0];
  out->length = length;
  out->sequence = header == kQVUDPHeaderPacked ? QVLoadUInt32LE(bytes + 4) : QVLoadUInt64LE(bytes + 4);
  out->payload = bytes + header;
  out->payloadLength = length - header;
  return length;
}
