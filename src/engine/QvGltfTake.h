// Motion recording into glTF 2.0: one take of a skeleton, streamed frame by frame to a
// temporary file and assembled into a .glb (binary) or .gltf (JSON with the buffer embedded
// as base64) when it is finished.
//
// Axes and units: glTF is y up, right-handed, in metres, with a character facing +z. The
// engine frame is z up with the character facing -y, so every vector (x, y, z) becomes
// (x, z, -y) and every rotation is the same turn about the mapped axis; lengths are
// multiplied by qvGLTFUnitScale (metres per skeleton unit, 1 by default).
//
// Content: one node per joint of the recorded hierarchy (the root and everything below it,
// pre-order, the root first) with the bind pose as its rest transform; a skin of those nodes
// with their inverse bind matrices; a mesh of one small box per bone, skinned to the bone's
// parent joint, so that viewers that animate only skinned meshes show the motion; and one
// animation with LINEAR samplers: the root's translation and rotation, every other joint's
// rotation, and, when a frame of the take carried base motion, a "QuvoBase" node above the
// root with its own translation and rotation channels (the root is then animated relative to
// it). Times are seconds from the first frame, taken from the frames' time stamps.
//
// Memory: one frame record (4 floats per joint and 11 more) and the bind pose; the frames
// go to an unlinked temporary file in the output's directory, so a crash leaves nothing
// behind. The file is assembled under a temporary name in the same directory and renamed
// into place; a failed write removes it and keeps the take for another try.
#ifndef QUVO_ENGINE_QVGLTFTAKE_H
#define QUVO_ENGINE_QVGLTFTAKE_H

#include <stdio.h>

#include <string>
#include <vector>

#include "engine/QvBoneJoint.h"
#include "quvo/QvTuning.h"  // qvGLTFUnitScale

// 1 when the path's extension (after the last '.' of its file name) is glb or gltf in any
// case: the motion recordings that are written as glTF.
bool QVIsGltfPath(const char* path);

class QvGltfTake {
 public:
  QvGltfTake() = default;
  ~QvGltfTake();
  QvGltfTake(const QvGltfTake&) = delete;
  QvGltfTake& operator=(const QvGltfTake&) = delete;

  // Starts a take of the hierarchy below and including root (its bind pose as it is now)
  // for the file `path` (.glb or .gltf; a bare name goes to directory `dir`). false with
  // *why when the frame stream cannot be created in the output's directory.
  bool Open(const char* path, const char* dir, const iQBoneJoint* root, float fallbackFps, std::string* why);

  // Appends the current pose: the root's transform (relative to base when base is not
  // null, else global) and every other joint's localMotion; base (M12) is the base motion.
  // timeMs is the time stamp of the frame's device data (negative: unknown). false with
  // *why when the stream cannot be written: the take then ends with the frames that reached
  // the disk whole (later calls return false with an empty *why).
  bool AddFrame(double timeMs, const float* base, const float* root, std::string* why);

  // Assembles the file and renames it into place. false with *why (errno kept) otherwise;
  // the take is then kept and nothing is left under the file's name.
  bool Write(std::string* why);

  int Frames() const { return frames_; }
  int Joints() const { return static_cast<int>(joints_.size()); }
  const std::string& Path() const { return path_; }

  struct Joint {
    std::string name;
    int parent;          // index in joints_, -1 for the root
    float restT[3];      // glTF axes, metres
    float restR[4];      // x, y, z, w
    const iQBoneJoint* source;
  };

 private:
  void EndStreamAtDisk();  // after a failed write: the take ends with its whole frames on disk
  int RecordFloats() const { return 11 + 4 * static_cast<int>(joints_.size()); }

  std::vector<Joint> joints_;
  std::string path_;        // the file to write
  FILE* stream_ = nullptr;  // the frames, one record each, unlinked
  int frames_ = 0;
  bool streamFailed_ = false;  // a write failed: no more frames, the whole ones on disk stay
  bool anyBase_ = false;
  float step_ = 1.0f / 60.0f;  // s, spacing of frames without a usable time stamp
  double originMs_ = -1.0;     // time stamp of t = 0, negative until one is known
  float lastTime_ = 0.0f;      // s
  std::vector<float> record_;  // one frame
};

#endif
