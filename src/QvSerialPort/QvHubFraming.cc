// Framing of Hub bytes into frames, and the slot remap of the second entry layout.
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

int QVRemapHubSlot(int slot) {
  static const int kRemap[6] = {0, 1, 4, 5, 2, 3};
  return slot >= 1 && slot <= 5 ? kRemap[slot] : slot;
}
