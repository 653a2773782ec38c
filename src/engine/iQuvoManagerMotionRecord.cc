// Motion recording and export of a capture instance: the in-memory BVH recorder and the BVH
// file, the glTF take (QvGltfTake), the skeleton dump and the solver's diagnostic values.
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "engine/QvBvhWriter.h"
#include "engine/QvGltfTake.h"
#include "engine/iQuvoManager.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"
#include "runtime/QvPath.h"
#include "runtime/QvText.h"

namespace {

constexpr int kInitialFrames = 10800;  // 3 minutes at 60 Hz
constexpr int kGrowthFrames = 7200;    // 2 minutes at 60 Hz, the smallest step
constexpr float kMaxFPS = 200.0f;      // Hz
constexpr int kDebugValues = 256;

// A take has no length limit of its own: the buffer grows by half its size (at least
// kGrowthFrames) whenever the next frame would fill it, until memory or the 4 GiB the memory
// functions take runs out. The text written per frame is about three times the bytes kept
// per frame, so the disk, not the buffer, bounds a take in practice.
int NextCapacity(int capacity) {
  const int64_t grown = static_cast<int64_t>(capacity) + (capacity / 2 > kGrowthFrames ? capacity / 2 : kGrowthFrames);
  return grown < INT32_MAX ? static_cast<int>(grown) : INT32_MAX;
}

// Bytes of a buffer of frames x channels floats; 0 when the memory functions cannot take it.
unsigned BufferBytes(int channels, int frames) {
  const uint64_t bytes = static_cast<uint64_t>(channels) * static_cast<uint64_t>(frames) * sizeof(float);
  return bytes <= UINT32_MAX ? static_cast<unsigned>(bytes) : 0u;
}

const char* DirectoryOrDefault(const char* dir) {
  if (dir != nullptr && dir[0] != 0) return dir;
  const char* appData = QVGetAppDataPath();
  return appData[0] != 0 ? appData : ".";
}

// Splits the file part of path (after the last '/', first 256 characters of path) at its
// last '.'. Returns false when a part does not fit its buffer.
bool SplitNameAndExtension(const char* path, char* name, size_t nameBytes, char* ext, size_t extBytes) {
  const size_t length = strnlen(path, kQVPathBytes);
  size_t start = length;
  while (start > 0 && path[start - 1] != '/') --start;
  size_t dot = length;
  for (size_t i = length; i > start; --i) {
    if (path[i - 1] == '.') {
      dot = i - 1;
      break;
    }
  }
  const size_t nameLength = dot - start;
  const size_t extLength = dot < length ? length - dot - 1 : 0;
  if (nameLength >= nameBytes || extLength >= extBytes) return false;
  QVCopyTextRange(name, nameBytes, path + start, nameLength);
  QVCopyTextRange(ext, extBytes, path + length - extLength, extLength);
  return true;
}

}  // namespace

int iQuvoManager::StartRecordMotionData(const char* path, float fps, int mode) {
  if (path == nullptr || mode != 1) return 0;
  // The rows are laid out by the root's hierarchy; without a root there is nothing to record.
  if (boneJoints == nullptr || rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return 0;
  const int joints = 1 + QVCountJointsInWalk(boneJoints[rootJointIndex].firstChild);
  if (joints > (INT32_MAX - 3) / 3) return 0;
  const int channels = 3 + 3 * joints;
  // A recording must at least be able to grow once.
  if (BufferBytes(channels, kInitialFrames + kGrowthFrames) == 0) {
    QV_LOG("%d joints are too many to record", joints);
    return 0;
  }

  // A recording in progress is dropped without export.
  if (QVIsGltfPath(path)) return StartGltfRecording(path, fps);
  DropMotionRecording();
  float* buffer = static_cast<float*>(QvMalloc(BufferBytes(channels, kInitialFrames)));
  if (buffer == nullptr) {
    QV_LOG("no memory for a motion recording of %d channels", channels);
    return 0;
  }
  motionRecordMode = 1;
  // NaN counts as 0, like a negative rate.
  motionRecordFPS = fps >= 0.0f ? (fps > kMaxFPS ? kMaxFPS : fps) : 0.0f;
  motionRecordFrames = 0;
  motionRecordCapacity = kInitialFrames;
  motionRecordChannels = channels;
  motionRecordBuffer = buffer;
  QVCopyText(motionRecordPath, sizeof(motionRecordPath), path);
  return 1;
}

void iQuvoManager::RecordMotionData() {
  if (motionGltf != nullptr) {
    RecordGltfFrame();
    return;
  }
  if (motionRecordBuffer == nullptr) return;
  if (boneJoints == nullptr || rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return;
  if (motionRecordFrames + 1 >= motionRecordCapacity) {
    int capacity = NextCapacity(motionRecordCapacity);
    // Near the memory functions' limit the last step is what still fits.
    while (capacity > motionRecordFrames + 1 && BufferBytes(motionRecordChannels, capacity) == 0) {
      capacity = motionRecordFrames + 1 + (capacity - motionRecordFrames - 1) / 2;
    }
    const unsigned bytes = BufferBytes(motionRecordChannels, capacity);
    void* grown = capacity > motionRecordFrames + 1 && bytes != 0 ? QvRealloc(motionRecordBuffer, bytes) : nullptr;
    if (grown == nullptr) {
      // The frames so far are still whole: write them rather than lose the take.
      QV_LOG("no memory to grow the motion recording past %d frames", motionRecordFrames);
      FinishRecordMotionData();
      return;
    }
    motionRecordBuffer = static_cast<float*>(grown);
    motionRecordCapacity = capacity;
  }

  float* row = motionRecordBuffer + static_cast<size_t>(motionRecordChannels) * motionRecordFrames;
  iQBoneJoint& root = boneJoints[rootJointIndex];
  row[0] = root.globalMotion[9];
  row[1] = root.globalMotion[10];
  row[2] = root.globalMotion[11];
  // The cursor belongs to this call: instances recording on different threads share nothing.
  int cursor = 3;
  if (motionRecordMode == 1 && motionRecordChannels >= 6) {
    const int mode = qvUseZUP4BVH;
    QVBVHAnglesFromM9(mode, root.globalMotion, row + 3);
    cursor = 6;
    QVExportJointMotionToRow(row, motionRecordChannels, &cursor, root.firstChild, mode);
  }
  // Rows without angles (a device-data recording took over) hold zeros, not stale memory.
  for (int i = cursor; i < motionRecordChannels; ++i) row[i] = 0.0f;
  ++motionRecordFrames;
}

void iQuvoManager::DropMotionRecording() {
  delete motionGltf;
  motionGltf = nullptr;
  QvFree(motionRecordBuffer);
  motionRecordBuffer = nullptr;
  motionRecordCapacity = motionRecordFrames = motionRecordChannels = 0;
  motionRecordMode = 0;
}

int iQuvoManager::FinishRecordMotionData() {
  if (motionRecordMode != 1) return 0;
  if (motionGltf != nullptr) {
    std::string why;
    if (!motionGltf->Write(&why)) {
      const int error = errno;
      QV_LOG("glTF take kept, not written: %s", why.c_str());
      errno = error;
      return 0;
    }
    DropMotionRecording();
    return 1;
  }
  const int written = ExportBVH(motionRecordPath);
  if (written != 1) return 0;  // the take stays in memory for another try
  DropMotionRecording();
  return written;
}

int iQuvoManager::StartGltfRecording(const char* path, float fps) {
  DropMotionRecording();
  // A bare name goes where a BVH file would go.
  const bool bare = strchr(path, '/') == nullptr;
  QvGltfTake* take = new QvGltfTake();
  std::string why;
  if (!take->Open(path, bare ? DirectoryOrDefault(nullptr) : nullptr, &boneJoints[rootJointIndex], fps, &why)) {
    const int error = errno;
    QV_LOG("no glTF take: %s", why.c_str());
    delete take;
    errno = error;
    return 0;
  }
  motionGltf = take;
  motionRecordMode = 1;
  motionRecordFPS = fps >= 0.0f ? (fps > kMaxFPS ? kMaxFPS : fps) : 0.0f;
  motionRecordFrames = 0;
  QVCopyText(motionRecordPath, sizeof(motionRecordPath), path);
  return 1;
}

void iQuvoManager::RecordGltfFrame() {
  if (motionRecordMode != 1 || boneJoints == nullptr || rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return;
  const iQBoneJoint& root = boneJoints[rootJointIndex];
  // With a base motion the root moves relative to it; otherwise the root's global motion,
  // as in the BVH.
  const bool base = motionBaseRequested != 0;
  std::string why;
  if (!motionGltf->AddFrame(frameTimeMs, base ? baseMotionMatrix : nullptr, base ? root.localMotion : root.globalMotion,
                            &why)) {
    if (!why.empty()) QV_LOG("glTF frame %d not recorded: %s", motionRecordFrames, why.c_str());
    motionRecordFrames = motionGltf->Frames();
    return;
  }
  motionRecordFrames = motionGltf->Frames();
}

int iQuvoManager::ExportBVH(const char* path) {
  if (path == nullptr || boneJoints == nullptr || numBoneJoints <= 0) return 0;
  if (rootJointIndex < 0 || rootJointIndex >= numBoneJoints) return 0;

  char dir[kQVPathBytes];
  char name[kQVPathBytes];
  char ext[kQVSplitExtensionBytes];
  QVSplitFileName(path, dir, nullptr, nullptr);
  if (!SplitNameAndExtension(path, name, sizeof(name), ext, sizeof(ext))) return 0;
  if (ext[0] == 0) QVCopyText(ext, sizeof(ext), "bvh");
  if (!QVCheckWord(ext, "BVH", 1, 0)) return 0;

  char fileName[kQVPathBytes];
  const int length = snprintf(fileName, sizeof(fileName), "%s/%s.%s", DirectoryOrDefault(dir), name, ext);
  if (length < 0 || length >= static_cast<int>(sizeof(fileName))) return 0;  // never a cut name
  FILE* file = fopen(fileName, "w");
  if (file == nullptr) return 0;

  const int mode = qvUseZUP4BVH;
  iQBoneJoint& root = boneJoints[rootJointIndex];
  fprintf(file, "HIERARCHY\n");
  fprintf(file, "ROOT %s\n", root.name);
  fprintf(file, "{\n");
  fprintf(file, "\tOFFSET  0.0 0.0 0.0\n");
  fputs(QVBVHRootChannelLine(mode), file);
  QVExportJointToBVH(file, 1, root.firstChild);
  fprintf(file, "}\n");

  fprintf(file, "MOTION\n");
  fprintf(file, "Frames: %d\n", motionRecordFrames);
  fprintf(file, "Frame Time: %f\n", static_cast<double>(1.0f / motionRecordFPS));
  if (motionRecordBuffer != nullptr) {
    for (int f = 0; f < motionRecordFrames; ++f) {
      const float* row = motionRecordBuffer + static_cast<size_t>(motionRecordChannels) * f;
      for (int c = 0; c < motionRecordChannels; ++c) fprintf(file, "%f   ", static_cast<double>(row[c]));
      fputc('\n', file);
    }
  }
  // A full disk must not pass for a written take.
  const bool failed = ferror(file) != 0;
  return fclose(file) == 0 && !failed ? 1 : 0;
}

void iQuvoManager::ExportBoneJoints(const char* name) {
  if (name == nullptr || boneJoints == nullptr || numBoneJoints <= 0) return;
  int used = 0;
  for (int i = 0; i < numBoneJoints; ++i) used += boneJoints[i].id >= 0 ? 1 : 0;
  if (used != numBoneJoints) return;

  char path[kQVPathBytes];
  const int length = snprintf(path, sizeof(path), "%s/%s.txt", DirectoryOrDefault(nullptr), name);
  if (length < 0 || length >= static_cast<int>(sizeof(path))) return;
  FILE* file = fopen(path, "w");
  if (file == nullptr) return;

  fprintf(file, "BoneNumber %d\n", numBoneJoints);
  for (int i = 0; i < numBoneJoints; ++i) {
    const iQBoneJoint& joint = boneJoints[i];
    if (joint.parent != nullptr) {
      fprintf(file, "BoneJoint %d %s %s\n", i, joint.name, joint.parent->name);
    } else {
      fprintf(file, "BoneJoint %d %s (null)\n", i, joint.name);
    }
    fprintf(file, "M12");
    for (int k = 0; k < 12; ++k) fprintf(file, " %f", static_cast<double>(joint.initialLocal[k]));
    fprintf(file, "\n");
  }
  fprintf(file, "ControllerNumber %d\n", numControllers);
  for (int i = 0; i < numControllers; ++i) {
    fprintf(file, "Controller %d BoneJoint %d\n", i, controllers[i].jointIndex);
  }
  fclose(file);
}

void iQuvoManager::GetDebugData(float* out, int from, int to) const {
  if (out == nullptr) return;
  const int first = from > 0 ? from : 0;
  const int last = to < kDebugValues - 1 ? to : kDebugValues - 1;
  for (int i = first; i <= last; ++i) out[i] = debugData[i];
}
