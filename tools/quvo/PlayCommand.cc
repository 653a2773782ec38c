// quvo play FILE.qvm: plays a capture file through the solver on the standard humanoid,
// as a host's file playback does, and writes the solved motion as BVH (or, with --gltf, as
// glTF 2.0: the library writes either, chosen by the file's extension).
//
// With --unity or --unreal MODE the joints' motion is also read back each frame in that
// engine's convention, as its plug-in reads it; --csv writes those values.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "CaptureInput.h"
#include "BvhExport.h"
#include "CaptureSummary.h"
#include "Commands.h"
#include "OutputFile.h"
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
  std::string gltf;
  bool unity = false;
  int unrealMode = 0;  // 0: not asked
  std::string csv;
  bool force = false;
  bool json = false;
  std::string up = "z";
  std::string units = "m";
  std::string frames;  // "A:B", "" all
};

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

// Where the character stands, in the library's frame (z up), as the BVH's root holds it:
// the hips' global position, and the heading, degrees about z counter-clockwise from facing
// -y: the first angle (Zrotation) of the hips' global rotation taken apart in the BVH's
// Z-X-Y order, so the base motion's turn is in it.
struct RootPose {
  float position[3];
  double heading;
};

RootPose ReadRoot(int id, const SkeletonJoints& joints) {
  RootPose r{};
  float hips[7] = {1, 0, 0, 0, 0, 0, 0};
  QvCGetBoneJointMotionData(id, joints.hips, hips, true);
  for (int k = 0; k < 3; ++k) r.position[k] = hips[4 + k];
  const double w = hips[0], x = hips[1], y = hips[2], z = hips[3];
  // R = Rz Rx Ry: the z angle is atan2(-R01, R11) of the rotation matrix.
  r.heading = atan2(2.0 * (w * z - x * y), 1.0 - 2.0 * (x * x + z * z)) * 180.0 / M_PI;
  return r;
}

// The capture instance of a playback, finished however the command ends.
struct Playback {
  int id = 0;
  ~Playback() {
    if (id == 0) return;
    QvCDisconnect(id);
    QvCFinishMocap(id);
  }
};

int RunPlay(const PlayOptions& o) {
  const bool gltf = !o.gltf.empty();
  if (gltf && !o.bvh.empty()) return UsageError("one motion file per playback: --bvh or --gltf");
  const std::string defaultBvh = (o.file == "-" ? std::string("stdin") : BaseName(o.file)) + ".bvh";
  const std::string bvhPath = gltf ? o.gltf : o.bvh.empty() ? defaultBvh : o.bvh;
  if (gltf && Extension(bvhPath) != "glb" && Extension(bvhPath) != "gltf") {
    return UsageError("the glTF file must end in .glb or .gltf: %s", bvhPath.c_str());
  }
  if (!gltf && Extension(bvhPath) != "bvh") return UsageError("the motion file must end in .bvh: %s", bvhPath.c_str());
  if (gltf && (o.up != "z" || o.units != "m" || !o.frames.empty())) {
    return UsageError("--up, --units and --frames change BVH files; glTF is y up in metres");
  }
  BvhExportOptions exportOptions;
  std::string rangeProblem;
  exportOptions.up = o.up[0];
  exportOptions.scale = o.units == "cm" ? 100.0 : 1.0;
  if (!o.frames.empty() && !ParseFrameRange(o.frames, &exportOptions, &rangeProblem)) {
    return UsageError("%s", rangeProblem.c_str());
  }
  // From here a signal only ends the playback early, so the temporary files always go.
  CatchInterrupts();
  std::string why;
  std::vector<std::string> outputs = {bvhPath};
  if (!o.csv.empty()) outputs.push_back(o.csv);
  if (!CheckOutputs({o.file}, outputs, o.force, &why)) return Fail("%s", why.c_str());
  CaptureInput input;
  if (!input.Open(o.file, &why)) return Fail("%s", why.c_str());
  CaptureSummary summary;
  if (!SummarizeCapture(input.ReadPath(), &summary, &why)) return Fail("%s: refused: %s", o.file.c_str(), why.c_str());
  if (summary.frames == 0) return Fail("%s: holds no frames to play", o.file.c_str());
  const Convention convention =
      o.unity ? Convention::kUnity : o.unrealMode != 0 ? Convention::kUnreal : Convention::kLibrary;

  OutputFile bvh(bvhPath);
  if (!bvh.Create(&why)) return Fail("%s", why.c_str());
  // The library's own file, rewritten into bvh when the BVH options ask for a change.
  OutputFile libraryFile(bvhPath + ".solved.bvh");
  if (!exportOptions.AsWritten() && !libraryFile.Create(&why)) return Fail("%s", why.c_str());
  const std::string& libraryBvh = exportOptions.AsWritten() ? bvh.TempPath() : libraryFile.TempPath();
  if (libraryBvh.size() > kMaxLibraryPath) return UsageError("the BVH path is too long (225 characters at most)");
  OutputFile csvFile(o.csv.empty() ? std::string() : o.csv);
  FILE* csv = nullptr;
  if (!o.csv.empty()) {
    if (!csvFile.Create(&why) || (csv = csvFile.Open(&why)) == nullptr) return Fail("%s", why.c_str());
    fprintf(csv, "frame,time_s,joint,name,qw,qx,qy,qz,px,py,pz,root_x,root_y,root_z,heading_deg\n");
  }
  auto failWith = [&](const std::string& problem) {
    if (csv != nullptr) fclose(csv);
    return Fail("%s", problem.c_str());
  };

  PrepareLibrary("none", Verbose());
  Playback playback;
  playback.id = QvCStartMocap(-1);
  const int id = playback.id;
  SkeletonJoints joints;
  if (id == 0 || !DefineStandardSkeleton(id, &joints)) return failWith("the library did not set up a capture instance");
  // The file holds the samples as the live session smoothed them: smoothing them again
  // would lag behind the motion that was recorded.
  QvCSetSmoothDeviceData(id, false, 0.0f, 0.0f);
  heardConnected = false;
  if (!QvCConnectFile(id, input.ReadPath().c_str(), OnConnection) || !heardConnected) {
    return failWith(o.file + ": the library could not play it");
  }
  int announced = 0;
  int read = 0;
  if (QvCGetCaptureFileFrames(id, &announced, &read) == 0 && announced > 0 && !Quiet()) {
    fprintf(stderr, "quvo: %s is cut short: playing its %d whole frames of the %d its header announces\n",
            o.file.c_str(), read, announced);
  }
  const float rate = static_cast<float>(summary.rate > 0 ? summary.rate : 60);
  if (!QvCStartRecordMotionData(id, libraryBvh.c_str(), rate, 1)) {
    return failWith("the library did not start the motion recording of " + bvhPath);
  }

  ProgressBar progress("playing", summary.frames, !Quiet());
  SolveTimes times;
  int solved = 0;
  for (int f = 0; f < summary.frames && !Interrupted(); ++f) {
    QvCAcquireDeviceData(id, true);
    const double start = NowSeconds();
    const bool ok = QvCGenerateMotionFromMocapData(id, true, true, true, false, false);
    times.Add(NowSeconds() - start);
    solved += ok ? 1 : 0;
    if (ok && (csv != nullptr || convention != Convention::kLibrary)) {
      const RootPose root = ReadRoot(id, joints);
      for (int j = 0; j < joints.count; ++j) {
        float m[7] = {1, 0, 0, 0, 0, 0, 0};
        ReadJoint(id, j, convention, o.unrealMode, m);
        if (csv != nullptr) {
          const char* name = static_cast<size_t>(j) < joints.names.size() ? joints.names[static_cast<size_t>(j)].c_str() : "";
          fprintf(csv, "%d,%.6f,%d,%s,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.6f,%.3f\n", f,
                  f / static_cast<double>(rate), j, name, m[0], m[1], m[2], m[3], m[4], m[5], m[6], root.position[0],
                  root.position[1], root.position[2], root.heading);
        }
      }
    }
    progress.Update(f + 1);
  }
  progress.Finish();
  if (Interrupted()) {
    QvCFinishRecordMotionData(id);  // into the temporary file, which goes
    if (csv != nullptr) fclose(csv);
    fprintf(stderr, "quvo: play interrupted: no output written\n");
    return kExitInterrupted;
  }
  float hips[7] = {1, 0, 0, 0, 0, 0, 0};
  ReadJoint(id, joints.hips, convention, o.unrealMode, hips);
  errno = 0;
  const bool written = QvCFinishRecordMotionData(id);
  const int bvhError = errno;
  if (!written) {
    return failWith("cannot write " + bvhPath + (bvhError != 0 ? std::string(": ") + strerror(bvhError) : ""));
  }
  if (!exportOptions.AsWritten() && !RewriteBvh(libraryBvh, bvh.TempPath(), exportOptions, &why)) {
    return failWith(why);
  }
  if (csv != nullptr) {
    FILE* done = csv;
    csv = nullptr;
    if (!csvFile.Close(done, &why)) return Fail("%s", why.c_str());
  }
  if (!bvh.Commit(&why) || (!o.csv.empty() && !csvFile.Commit(&why))) return Fail("%s", why.c_str());

  if (o.json) {
    printf("{\"file\": \"%s\", \"frames\": %d, \"solved\": %d, \"rate_hz\": %.0f, \"solve_mean_us\": %.1f, "
           "\"solve_p99_us\": %.1f, \"%s\": \"%s\", \"csv\": %s}\n",
           JsonText(o.file).c_str(), summary.frames, solved, static_cast<double>(rate), times.Mean(),
           times.Quantile(0.99), gltf ? "gltf" : "bvh", JsonText(AbsolutePath(bvhPath)).c_str(),
           o.csv.empty() ? "null" : ("\"" + JsonText(AbsolutePath(o.csv)) + "\"").c_str());
    return 0;
  }
  printf("%s: %d frames solved of %d at %.0f Hz, solve time mean %.1f us, p99 %.1f us\n", o.file.c_str(), solved,
         summary.frames, static_cast<double>(rate), times.Mean(), times.Quantile(0.99));
  if (convention != Convention::kLibrary) {
    printf("hips at the last frame (%s%s): rotation (%.4f, %.4f, %.4f, %.4f), position (%.4f, %.4f, %.4f)\n",
           convention == Convention::kUnity ? "Unity" : "Unreal mode ",
           convention == Convention::kUnreal ? std::to_string(o.unrealMode).c_str() : "", hips[0], hips[1], hips[2],
           hips[3], hips[4], hips[5], hips[6]);
  }
  printf("wrote %s\n", AbsolutePath(bvhPath).c_str());
  if (!o.csv.empty()) printf("wrote %s\n", AbsolutePath(o.csv).c_str());
  return 0;
}

}  // namespace

void AddPlayCommand(CLI::App& parent, std::vector<Command>* commands) {
  auto o = std::make_shared<PlayOptions>();
  CLI::App* app =
      parent.add_subcommand("play", "Play a capture file through the solver on the standard humanoid and write BVH");
  app->add_option("file", o->file, "The capture file (.qvm)")->required();
  app->add_option("--bvh", o->bvh, "The BVH file to write (default: the capture file's name with .bvh)");
  app->add_option("--gltf", o->gltf,
                  "Write the motion as glTF 2.0 instead of BVH: .glb (binary) or .gltf (JSON), y up, metres");
  CLI::Option* unity = app->add_flag("--unity", o->unity, "Read the joints back in Unity's convention");
  CLI::Option* unreal =
      app->add_option("--unreal", o->unrealMode, "Read the joints back in Unreal's convention, mode 1 or 2");
  unreal->check(CLI::Range(1, 2));
  unity->excludes(unreal);
  app->add_option("--csv", o->csv,
                  "Write every frame's joint motion as CSV: frame, time (s), joint index and name, local rotation "
                  "(w x y z) and local position (metres) in the chosen convention, then the root's position "
                  "(metres) and heading (degrees about z, 0 facing -y) in the library's frame");
  app->add_option("--up", o->up, "Up axis of the BVH: z as the library solves (default), or y (facing +z)")
      ->check(CLI::IsMember({"y", "z"}));
  app->add_option("--units", o->units, "Lengths of the BVH: m (default) or cm")->check(CLI::IsMember({"m", "cm"}));
  app->add_option("--frames", o->frames, "Frames of the BVH: A:B keeps frames A to B-1 (from 0); A: or :B");
  app->add_flag("--force", o->force, "Overwrite existing output files");
  app->add_flag("--json", o->json, "Print the summary as one JSON object");
  commands->push_back({app, [o] { return RunPlay(*o); }});
}

}  // namespace quvo::tool
