/*
 * A host program in C99 that uses the library through its public C header only: starts an
 * instance, defines a small skeleton, plays a capture file, solves every frame, records the
 * motion and writes it as BVH, then checks the file.
 *
 * Usage: api_c_host <capture file> <output directory>. Exit status 0 when every check
 * passed.
 */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

static int failures = 0;
static int checks = 0;

#define CHECK(condition)                                                     \
  do {                                                                       \
    ++checks;                                                                \
    if (!(condition)) {                                                      \
      ++failures;                                                            \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
    }                                                                        \
  } while (0)

static int connectCalls = 0;
static int connectChannel = -100;
static bool connectState = false;

static void OnConnection(int channel, bool connected, void* user) {
  ++connectCalls;
  connectChannel = channel;
  connectState = connected && user == NULL;
}

static void QuietLog(const char* line) { (void)line; }

struct JointDef {
  const char* name;
  const char* parent;
  float offset[3];
  int sensor; /* 0: none */
};

/* A lower body and a spine, z up, facing -y, in units of metres. */
static const struct JointDef kJoints[] = {
    {"Reference", "", {0.0f, 0.0f, 0.0f}, 0},       {"Hips", "Reference", {0.0f, 0.0f, 1.0f}, 6},
    {"Spine", "Hips", {0.0f, 0.0f, 0.3f}, 1},       {"Head", "Spine", {0.0f, 0.0f, 0.4f}, 0},
    {"LeftUpLeg", "Hips", {0.1f, 0.0f, -0.05f}, 8}, {"LeftLeg", "LeftUpLeg", {0.0f, 0.0f, -0.45f}, 7},
    {"LeftFoot", "LeftLeg", {0.0f, 0.0f, -0.45f}, 0}, {"RightUpLeg", "Hips", {-0.1f, 0.0f, -0.05f}, 10},
    {"RightLeg", "RightUpLeg", {0.0f, 0.0f, -0.45f}, 9}, {"RightFoot", "RightLeg", {0.0f, 0.0f, -0.45f}, 0},
};
#define JOINT_COUNT ((int)(sizeof(kJoints) / sizeof(kJoints[0])))
#define FRAMES 10

static int Finite(const float* values, int count) {
  int i;
  for (i = 0; i < count; ++i) {
    if (!isfinite(values[i])) return 0;
  }
  return 1;
}

/* 1 when the BVH file names every joint but the reference and holds `frames` frames. */
static int CheckBvh(const char* path, int frames) {
  char text[16384];
  char expected[32];
  size_t length;
  int i;
  FILE* file = fopen(path, "r");
  if (file == NULL) return 0;
  length = fread(text, 1, sizeof(text) - 1, file);
  fclose(file);
  text[length] = '\0';
  if (strncmp(text, "HIERARCHY\nROOT Hips\n", 20) != 0) return 0;
  for (i = 2; i < JOINT_COUNT; ++i) {
    if (strstr(text, kJoints[i].name) == NULL) return 0;
  }
  snprintf(expected, sizeof(expected), "Frames: %d\n", frames);
  return strstr(text, "MOTION\n") != NULL && strstr(text, expected) != NULL;
}

int main(int argc, char** argv) {
  char bvhPath[512];
  float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float out[7];
  float baseQ[4], baseP[3];
  int id, i, frame, hips = -1, acquired = 0;

  if (argc < 3) {
    fprintf(stderr, "usage: %s <capture file> <output directory>\n", argv[0]);
    return 2;
  }
  /* Starting the library starts its network system: no channel announcements here. */
  setenv("QUVO_ANNOUNCE", "none", 1);
  qvAnnounceInterfaces = "none";
  QvCBindDebugLogCallback(QuietLog);

  id = QvCStartMocap(-1);
  CHECK(id != 0);

  QvCBeginSkeleton(id, JOINT_COUNT);
  for (i = 0; i < JOINT_COUNT; ++i) {
    int joint = QvCAddBoneJoint(id, kJoints[i].name, kJoints[i].parent, unit, (float*)kJoints[i].offset);
    CHECK(joint == i);
    if (strcmp(kJoints[i].name, "Hips") == 0) hips = joint;
  }
  for (i = 0; i < JOINT_COUNT; ++i) {
    if (kJoints[i].sensor > 0) QvCAttachControllerToJoint(id, kJoints[i].sensor, i);
  }
  QvCAddJointRadius(id, 6, 0.05f);
  QvCAddJointRadius(id, 9, 0.05f);
  QvCEndSkeleton(id);

  CHECK(QvCConnectFile(id, argv[1], OnConnection));
  CHECK(connectCalls == 1 && connectChannel == -1 && connectState);
  CHECK(!QvCCheckDevice(id, NULL)); /* a capture file takes no commands */

  snprintf(bvhPath, sizeof(bvhPath), "%s/c_host_take.bvh", argv[2]);
  remove(bvhPath);
  CHECK(QvCStartRecordMotionData(id, bvhPath, 60.0f, 1));
  for (frame = 0; frame < FRAMES; ++frame) {
    /* The file marks a frame as skipped: extrapolation makes it a frame all the same. */
    if (QvCAcquireDeviceData(id, true)) ++acquired;
    CHECK(QvCGenerateMotionFromMocapData(id, true, true, true, false, false));
    for (i = 0; i < 7; ++i) out[i] = NAN;
    QvCGetBoneJointMotionData(id, hips, out, true);
    CHECK(Finite(out, 7));
    QvCGetUnityBoneJointMotionData(id, hips, out);
    CHECK(Finite(out, 7));
    QvCGetBaseMotionData(id, baseQ, baseP);
    CHECK(Finite(baseQ, 4) && Finite(baseP, 3));
  }
  CHECK(acquired == FRAMES);
  CHECK(QvCFinishRecordMotionData(id));
  CHECK(CheckBvh(bvhPath, FRAMES));

  QvCDisconnect(id);
  QvCFinishMocap(id);
  CHECK(QvCGetDeviceStatus(id) == -1);
  if (failures == 0) remove(bvhPath);

  printf("c_host: %d passed, %d failed\n", checks - failures, failures);
  return failures == 0 ? 0 : 1;
}
