// A host that plays a capture file through the C API as `quvo play` does and prints every
// solved joint as the bits of its seven floats (quaternion, position), one line per joint,
// so that another host's numbers can be compared with these bit for bit.
//   reference_host FILE.qvm global|local|unity|unreal1|unreal2
#include <stdio.h>
#include <string.h>

#include <cstdint>
#include <cstring>

#include "StandardSkeleton.h"
#include "quvo/QvCApi.h"

namespace {

void Connected(int, bool, void*) {}
void Quiet(const char*) {}

uint32_t Bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, sizeof(u));
  return u;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: %s FILE.qvm global|local|unity|unreal1|unreal2\n", argv[0]);
    return 2;
  }
  const char* mode = argv[2];
  QvCBindDebugLogCallback(Quiet);
  const int id = QvCStartMocap(-1);
  quvo::tool::SkeletonJoints joints;
  if (id == 0 || !quvo::tool::DefineStandardSkeleton(id, &joints)) return 1;
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  if (!QvCConnectFile(id, argv[1], Connected)) return 1;
  int announced = 0, read = 0;
  QvCGetCaptureFileFrames(id, &announced, &read);
  for (int f = 0; f < read; ++f) {
    QvCAcquireDeviceData(id, true);
    QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    for (int j = 0; j < joints.count; ++j) {
      float m[7] = {1, 0, 0, 0, 0, 0, 0};
      if (strcmp(mode, "unity") == 0) {
        QvCGetUnityBoneJointMotionData(id, j, m);
      } else if (strncmp(mode, "unreal", 6) == 0) {
        QvCGetUnrealBoneJointMotionData(id, j, m, mode[6] - '0');
      } else {
        QvCGetBoneJointMotionData(id, j, m, strcmp(mode, "global") == 0);
      }
      printf("%d %d", f, j);
      for (float v : m) printf(" %08x", Bits(v));
      printf("\n");
    }
  }
  QvCDisconnect(id);
  QvCFinishMocap(id);
  return 0;
}
