// Framing of Hub bytes into frames.
#include "QvSerialPort/QvHubFraming.h"

int QVFrameHubBytes(const unsigned char* bytes, int count, QVHubFrameSink sink, void* context) {
  if (bytes == nullptr || count <= 0) return 0;
  int at = 0;
  while (at < count) {
    const unsigned char key = bytes[at];
    if (key != kQVHubKeyData && key != kQVHubKeyError) {
      ++at;
      continue;
    }
    if (count - at < kQVHubMinFrameStart) break;
    const int length = bytes[at + 1];
    if (length < 2) {
      ++at;
      continue;
    }
    if (length > count - at) break;
    if (sink != nullptr) sink(context, bytes + at, length);
    at += length;
  }
  return at;
}
