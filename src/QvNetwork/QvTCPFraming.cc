// Framing of the TCP byte stream.
#include "QvNetwork/QvTCPFraming.h"

#include "QvNetwork/QvPacketFrame.h"

// Checks the length field before asking whether all bytes have arrived, so an impossible length
// gives -1 without further waiting.
int QVTCPMessageAt(const unsigned char* bytes, int available) {
  if (available < kQVPacketHeaderSize) return 0;
  const int length = QVPacketLength(bytes);
  if (length < kQVPacketHeaderSize || length > kQVTCPMaxMessageBytes) return -1;
  return available >= length ? length : 0;
}
