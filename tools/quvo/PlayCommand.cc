// quvo play FILE.qvm: plays a capture file through the solver on the standard humanoid,
// as a host's file playback does, and writes the solved motion as BVH.
//
// With --unity or --unreal MODE the joints' motion is also read back each frame in that
// engine's convention, as its plug-in reads it; --csv writes those values.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "CaptureSummary.h"
#include "Commands.h"
#include "ProgressBar.h"
#include "SolveStats.h"
#include "StandardSkeleton.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

struct PlayOptions {
  std::string file;
  std::string bvh;
  bool unity = false;
  int unrealMode = 0;  // 0: not asked
  std::string csv;
  bool quiet = false;
};

constexpr int kMaxLibraryPath = 255;

bool heardConnected = false;
void OnConnection(int, bool connected, void*) { heardConnected = connected; }

// The convention the joints are read back in.
enum class Convention { kLibrary, kUnity, kUnreal };

void ReadJoint(int id, int joint, Convention c, int unrealMode, float out[7]) {
  switch (c) {
    case Convention::kLibrary: QvCGetBoneJointMotionData(id, joint, out, false); break;
    case Convention::kUnity: QvCGetUnityBoneJointMotionData(id, joint, out); break;
    case Convention::kUnreal: QvCGetUnrealBoneJointMotionData(id, joint, out, unrealMode); break;
  }
}

int RunPlay(const PlayOptions& o) {
  CaptureSummary summary;
  std::string why;
  if (!SummarizeCapture(o.file, &summary, &why)) return Fail("%s: refused: %s", o.file.c_str(), why.c_str());
  if (summary.frames == 0) return Fail("%s: holds no frames to play", o.file.c_str());
  const std::string bvh = o.bvh.empty() ? BaseName(o.file) + ".bvh" : o.bvh;
  if (Extension(bvh) != "bvh") return Fail("the motion file must end in .bvh: %s", bvh.c_str());
  if (bvh.size() > kMaxLibraryPath) return Fail("the BVH path is too long (255 characters at most)");
  const Convention convention =
      o.unity ? Convention::kUnity : o.unrealMode != 0 ? Convention::kUnreal : Convention::kLibrary;
  FILE* csv = nullptr;
  if (!o.csv.empty()) {
    csv = fopen(o.csv.c_str(), "w");
    if (csv == nullptr) return Fail("cannot write %s", o.csv.c_str());
    fprintf(csv, "frame,joint,qw,qx,qy,qz,px,py,pz\n");
  }

  PrepareLibrary("none", false);
  const int id = QvCStartMocap(-1);
  SkeletonJoints joints;
  if (id == 0 || !DefineStandardSkeleton(id, &joints)) {
    if (id != 0) QvCFinishMocap(id);
    if (csv != nullptr) fclose(csv);
    return Fail("the library did not set up a capture instance");
  }
  // The file holds the samples as the live session smoothed them: smoothing them again
  // would lag behind the motion that was recorded.
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  heardConnected = false;
  if (!QvCConnectFile(id, o.file.c_str(), OnConnection) || !heardConnected) {
    QvCFinishMocap(id);
    if (csv != nullptr) fclose(csv);
    return Fail("%s: the library could not play it", o.file.c_str());
  }
  int announced = 0;
  int read = 0;
  if (QvCGetCaptureFileFrames(id, &announced, &read) == 0 && announced > 0) {
    fprintf(stderr, "quvo: %s is cut short: playing its %d whole frames of the %d its header announces\n",
            o.file.c_str(), read, announced);
  }
  const float rate = static_cast<float>(summary.rate > 0 ? summary.rate : 60);
  QvCStartRecordMotionData(id, bvh.c_str(), rate, 1);

  ProgressBar progress("playing", summary.frames, !o.quiet);
  SolveTimes times;
  int solved = 0;
  for (int f = 0; f < summary.frames; ++f) {
    QvCAcquireDeviceData(id, true);
    const double start = NowSeconds();
    const bool ok = QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    times.Add(NowSeconds() - start);
    solved += ok ? 1 : 0;
    if (ok && (csv != nullptr || convention != Convention::kLibrary)) {
      for (int j = 0; j < joints.count; ++j) {
        float m[7] = {1, 0, 0, 0, 0, 0, 0};
        ReadJoint(id, j, convention, o.unrealMode, m);
        if (csv != nullptr) {
          fprintf(csv, "%d,%d,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f\n", f, j, m[0], m[1], m[2], m[3], m[4], m[5], m[6]);
        }
      }
    }
    progress.Update(f + 1);
  }
  progress.Finish();
  float hips[7] = {1, 0, 0, 0, 0, 0, 0};
  ReadJoint(id, joints.hips, convention, o.unrealMode, hips);
  const bool written = QvCFinishRecordMotionData(id);
  QvCDisconnect(id);
  QvCFinishMocap(id);
  if (csv != nullptr) fclose(csv);
  if (!written) return Fail("the library did not write %s", bvh.c_str());

  printf("%s: %d frames solved of %d at %.0f Hz, solve time mean %.1f us, p99 %.1f us\n", o.file.c_str(), solved,
         summary.frames, static_cast<double>(rate), times.Mean(), times.Quantile(0.99));
  if (convention != Convention::kLibrary) {
    printf("hips at the last frame (%s%s): rotation (%.4f, %.4f, %.4f, %.4f), position (%.4f, %.4f, %.4f)\n",
           convention == Convention::kUnity ? "Unity" : "Unreal mode ",
           convention == Convention::kUnreal ? std::to_string(o.unrealMode).c_str() : "", hips[0], hips[1], hips[2],
           hips[3], hips[4], hips[5], hips[6]);
  }
  printf("wrote %s\n", AbsolutePath(bvh).c_str());
  if (csv != nullptr) printf("wrote %s\n", AbsolutePath(o.csv).c_str());
  return 0;
}

}  // namespace

void AddPlayCommand(CLI::App& parent, std::vector<Command>* commands) {
  auto o = std::make_shared<PlayOptions>();
  CLI::App* app =
      parent.add_subcommand("play", "Play a capture file through the solver on the standard humanoid and write BVH");
  app->add_option("file", o->file, "The capture file (.qvm)")->required();
  app->add_option("--bvh", o->bvh, "The BVH file to write (default: the capture file's name with .bvh)");
  CLI::Option* unity = app->add_flag("--unity", o->unity, "Read the joints back in Unity's convention");
  CLI::Option* unreal =
      app->add_option("--unreal", o->unrealMode, "Read the joints back in Unreal's convention, mode 1 or 2");
  unreal->check(CLI::Range(1, 2));
  unity->excludes(unreal);
  app->add_option("--csv", o->csv, "Write every frame's joint motion (local, in the chosen convention) as CSV");
  app->add_flag("--quiet", o->quiet, "No progress bar");
  commands->push_back({app, [o] { return RunPlay(*o); }});
}

}  // namespace quvo::tool
