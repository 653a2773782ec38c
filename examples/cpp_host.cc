// A minimal host in C++ through the facade: plays a capture file on a three-joint leg,
// reads the thigh in Unity's convention and records the motion as BVH.
// Usage: quvo_cpp_host FILE.qvm OUT.bvh
#include <stdio.h>

#include "quvo/FnQuvoManager.h"
#include "quvo/QvTuning.h"

namespace {

void OnConnect(int channel, unsigned status, void*) { printf("channel %d status %u\n", channel, status); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s FILE.qvm OUT.bvh\n", argv[0]);
    return 2;
  }
  qvAnnounceInterfaces = "none";  // this host talks to no Transponder: stay off the network

  const unsigned id = QvStartMocap(-1);  // channel -1: a capture file
  FnQuvoManager mocap(id);
  float unit[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  float hips[3] = {0.0f, 0.0f, 1.0f}, thigh[3] = {0.1f, 0.0f, -0.05f}, shin[3] = {0.0f, 0.0f, -0.45f};
  mocap.BeginSkeleton(3);
  const int hipsJoint = mocap.AddBoneJoint("Hips", nullptr, unit, hips);
  const int thighJoint = mocap.AddBoneJoint("LeftUpLeg", "Hips", unit, thigh);
  mocap.AddBoneJoint("LeftLeg", "LeftUpLeg", unit, shin);
  mocap.AttachControllerToJoint(6, hipsJoint);
  mocap.AttachControllerToJoint(8, thighJoint);
  mocap.EndSkeleton();

  if (mocap.Connect(argv[1], OnConnect, nullptr) != 1) {
    fprintf(stderr, "cannot play %s\n", argv[1]);
    QvFinishMocap(id);
    return 1;
  }
  mocap.StartRecordMotionData(argv[2], 60.0f, 1);
  for (int frame = 0; frame < 5; ++frame) {
    mocap.AcquireDeviceData(1);
    mocap.GenerateMotionFromMocapData(1, 1, 0, 0, 0);
    float q[4], p[3];
    mocap.GetUnityBoneJointMotionData(thighJoint, q, p);
    printf("frame %d: thigh in Unity (%.3f, %.3f, %.3f, %.3f)\n", frame, q[0], q[1], q[2], q[3]);
  }
  const int written = mocap.FinishRecordMotionData();
  printf("%s %s\n", written == 1 ? "wrote" : "could not write", argv[2]);
  mocap.Disconnect();
  QvFinishMocap(id);
  return written == 1 ? 0 : 1;
}
