// libFuzzer target: capture files of any version and any damage through LoadMocapFile.
//
// Each input is written to one temporary .qvm file and loaded; every frame the reader keeps
// is then read in full, so a frame record pointing outside its allocation shows under the
// sanitizers.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "QvCapture/iQDataImporter.h"

namespace {

// One file name per process in $TMPDIR (fuzz.sh points it at a memory file system when there
// is one). The file is removed after each load: a new file each time also spares the file
// system the write-out that rewriting a truncated file can cause.
const std::string& InputPath() {
  static const std::string path = [] {
    const char* tmp = getenv("TMPDIR");
    return std::string(tmp != nullptr && tmp[0] != 0 ? tmp : "/tmp") + "/quvo-capture-fuzz-" +
           std::to_string(static_cast<long>(getpid())) + ".qvm";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = InputPath();
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  iQDataImporter importer;
  const int loaded = importer.LoadMocapFile(path.c_str());
  unlink(path.c_str());
  if (loaded != 0) {
    volatile float sum = 0.0f;
    const int count = importer.GetMocapDataNumber();
    for (int k = 0; k < count; ++k) {
      sum = sum + static_cast<float>(importer.IsSkipFrame(k));
      const iQRawMotionData* frame = importer.GetMocapData(k);
      if (frame == nullptr) continue;
      for (int s = 0; s < frame->sensorCount; ++s) {
        const iQSensorMotionData& r = frame->sensors[s];
        sum = sum + r.quaternion.w + r.auxVector[2] + static_cast<float>(r.rawData[8] + r.sensorId);
      }
    }
    (void)sum;
  }
  return 0;
}
