/* A minimal host in C: plays a capture file on a three-joint leg and prints the thigh's
 * rotation per frame. Usage: quvo_c_host FILE.qvm */
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>

#include "quvo/QvCApi.h"
#include "quvo/QvTuning.h"

static void OnConnection(int channel, bool connected, void* user) {
  (void)user;
  printf("channel %d %s\n", channel, connected ? "connected" : "disconnected");
}

int main(int argc, char** argv) {
  float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float hips[3] = {0.0f, 0.0f, 1.0f}, thigh[3] = {0.1f, 0.0f, -0.05f}, shin[3] = {0.0f, 0.0f, -0.45f};
  float motion[7];
  int id, frame, thighJoint;

  if (argc < 2) {
    fprintf(stderr, "usage: %s FILE.qvm\n", argv[0]);
    return 2;
  }
  qvAnnounceInterfaces = "none"; /* this host talks to no Transponder: stay off the network */

  id = QvCStartMocap(-1); /* channel -1: a capture file */
  QvCBeginSkeleton(id, 3);
  QvCAddBoneJoint(id, "Hips", NULL, unit, hips);
  thighJoint = QvCAddBoneJoint(id, "LeftUpLeg", "Hips", unit, thigh);
  QvCAddBoneJoint(id, "LeftLeg", "LeftUpLeg", unit, shin);
  QvCAttachControllerToJoint(id, 6, 0);          /* sensor 6 on the hips */
  QvCAttachControllerToJoint(id, 8, thighJoint); /* sensor 8 on the thigh */
  QvCEndSkeleton(id);

  if (!QvCConnectFile(id, argv[1], OnConnection)) {
    fprintf(stderr, "cannot play %s\n", argv[1]);
    QvCFinishMocap(id);
    return 1;
  }
  for (frame = 0; frame < 5; ++frame) {
    QvCAcquireDeviceData(id, true);
    QvCGenerateMotionFromMocapData(id, true, true, false, false, false);
    QvCGetBoneJointMotionData(id, thighJoint, motion, true);
    printf("frame %d: thigh (%.3f, %.3f, %.3f, %.3f) at (%.3f, %.3f, %.3f)\n", frame, motion[0], motion[1],
           motion[2], motion[3], motion[4], motion[5], motion[6]);
  }
  QvCDisconnect(id);
  QvCFinishMocap(id);
  return 0;
}
