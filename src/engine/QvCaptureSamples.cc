/*
 * Clears each output slot before copying in whatever buffers its controller has, so a skipped slot
 * still holds defined values.
 */
#include "engine/QvCaptureSamples.h"

#include <string.h>

void QVFillCaptureSamples(const iQControllerData* controllers, int count, QVCaptureSample* out) {
  for (int i = 0; i < kQVNumControllers; ++i) {
    QVCaptureSample& s = out[i];
    memset(&s, 0, sizeof(s));
    s.rotation = iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f};
    // With count 2, entries 2 to 50 stop here, already zeroed and holding the identity rotation.
    if (controllers == nullptr || i >= count) continue;
    const iQControllerData& c = controllers[i];
    if (c.jointIndex < 0) continue;
    s.attached = 1;
    if (c.rotation != nullptr) memcpy(&s.rotation, c.rotation, sizeof(s.rotation));
    if (c.rawReadings != nullptr) memcpy(s.rawData, c.rawReadings, sizeof(s.rawData));
    if (c.position != nullptr) {
      s.hasPosition = 1;
      memcpy(s.position, c.position, sizeof(s.position));
    }
  }
}
