// libFuzzer target: capture files of any version and any damage through the capture reader.
//
// Each input is read as a whole file from memory (the reader takes any stdio stream). Beyond
// memory safety (every frame kept is read in full, so a record outside its allocation shows
// under the sanitizers) the target checks what the reader promises:
// - a refused file has a one-line reason and keeps no frame; a loaded one has none;
// - no more frames are kept than announced (except for an unfinished recording, announced 0);
// - every record with a sensor id holds that id's own slot, a rotation (four finite
//   components, squared length 0.25-2.25) and a finite position within 1e6: no NaN, infinity
//   or non-unit quaternion reaches a decoded frame; records without a sensor hold no sample;
// - the rate is -1 or 1-1000 Hz, and every skip flag is 0 or 1.
// A broken promise aborts, which libFuzzer reports with the input.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "QvCapture/iQDataImporter.h"

namespace {

void Check(bool promise, const char* what) {
  if (promise) return;
  fprintf(stderr, "capture reader broke its promise: %s\n", what);
  abort();
}

bool IsRotation(const iQQuaternionData& q) {
  const float parts[4] = {q.w, q.x, q.y, q.z};
  for (float v : parts) {
    if (!isfinite(v)) return false;
  }
  const double squared = static_cast<double>(q.w) * q.w + static_cast<double>(q.x) * q.x +
                         static_cast<double>(q.y) * q.y + static_cast<double>(q.z) * q.z;
  // The reader sums in single precision: allow its rounding at the ends of the band.
  return squared >= 0.25 * (1.0 - 1e-6) && squared <= 2.25 * (1.0 + 1e-6);
}

// The checks read every record: they guide nothing, so they carry no coverage probes (which
// would cost more than the reader itself).
__attribute__((no_sanitize("coverage"))) void CheckFrames(const iQDataImporter& importer) {
  const int count = importer.GetMocapDataNumber();
  const int announced = importer.GetAnnouncedFrames();
  Check(count >= 0 && announced >= 0, "negative frame counts");
  Check(announced == 0 || count <= announced, "more frames kept than announced");
  const int rate = importer.GetMocapDataFPS();
  Check(rate == -1 || (rate >= 1 && rate <= 1000), "a rate outside 1-1000 Hz");
  Check(importer.GetLoadRefusal()[0] == '\0', "a loaded file with a refusal");
  for (int k = 0; k < count; ++k) {
    Check(importer.IsSkipFrame(k) == 0 || importer.IsSkipFrame(k) == 1, "a skip flag other than 0 or 1");
    const iQRawMotionData* frame = importer.GetMocapData(k);
    if (frame == nullptr) continue;
    Check(frame->frameIndex == k && frame->sensorCount == kQVNumSensors, "a frame out of place");
    for (int s = 0; s < frame->sensorCount; ++s) {
      const iQSensorMotionData& r = frame->sensors[s];
      if (r.sensorId < 0) {
        Check(r.quaternion.w == 0.0f && r.quaternion.x == 0.0f && r.auxVector[0] == 0.0f,
              "a record without a sensor holds a sample");
        continue;
      }
      Check(r.sensorId == s + 1, "a record in another sensor's slot");
      Check(IsRotation(r.quaternion), "a sample that is no rotation (NaN, infinite or far from unit length)");
      for (float v : r.auxVector) Check(fabsf(v) <= 1.0e6f, "a position that is not finite within 1e6");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;  // fmemopen needs at least one byte; the reader refuses it anyway
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (stream == nullptr) return 0;
  iQDataImporter importer;
  const int loaded = importer.LoadMocapStream(stream, static_cast<int64_t>(size));
  fclose(stream);
  if (loaded == 0) {
    const char* why = importer.GetLoadRefusal();
    Check(why[0] != '\0' && strchr(why, '\n') == nullptr, "a refusal without a one-line reason");
    Check(importer.GetMocapDataNumber() == 0, "a refused file keeps frames");
    return 0;
  }
  CheckFrames(importer);
  return 0;
}
