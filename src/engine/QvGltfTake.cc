// The glTF take's frames: axis conversion of each pose and the frame stream. The file itself
// is assembled in QvGltfFile.cc.
#include "engine/QvGltfTake.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "runtime/QvText.h"

float qvGLTFUnitScale = 1.0f;

namespace {

// Engine (z up, facing -y) to glTF (y up, facing +z): X = x, Y = z, Z = -y, a signed
// permutation: glTF axis i is engine axis kAxis[i] times kSign[i].
constexpr int kAxis[3] = {0, 2, 1};
constexpr float kSign[3] = {1.0f, 1.0f, -1.0f};

void ToGltfVector(const float* v, float* out) {
  const float s = qvGLTFUnitScale;
  for (int i = 0; i < 3; ++i) out[i] = s * kSign[i] * v[kAxis[i]];
}

// The rotation of an engine M9 (row vectors, v' = v M) as a glTF unit quaternion x, y, z, w.
// Column form R = M^T, in glTF axes C R C^T, then the quaternion of that matrix.
void ToGltfRotation(const float* m9, float* q) {
  double r[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r[i][j] = static_cast<double>(kSign[i] * kSign[j] * m9[3 * kAxis[j] + kAxis[i]]);
  }
  double w, x, y, z;
  const double trace = r[0][0] + r[1][1] + r[2][2];
  if (trace > 0.0) {
    const double s = 2.0 * sqrt(trace + 1.0);
    w = 0.25 * s, x = (r[2][1] - r[1][2]) / s, y = (r[0][2] - r[2][0]) / s, z = (r[1][0] - r[0][1]) / s;
  } else if (r[0][0] > r[1][1] && r[0][0] > r[2][2]) {
    const double s = 2.0 * sqrt(1.0 + r[0][0] - r[1][1] - r[2][2]);
    w = (r[2][1] - r[1][2]) / s, x = 0.25 * s, y = (r[0][1] + r[1][0]) / s, z = (r[0][2] + r[2][0]) / s;
  } else if (r[1][1] > r[2][2]) {
    const double s = 2.0 * sqrt(1.0 + r[1][1] - r[0][0] - r[2][2]);
    w = (r[0][2] - r[2][0]) / s, x = (r[0][1] + r[1][0]) / s, y = 0.25 * s, z = (r[1][2] + r[2][1]) / s;
  } else {
    const double s = 2.0 * sqrt(1.0 + r[2][2] - r[0][0] - r[1][1]);
    w = (r[1][0] - r[0][1]) / s, x = (r[0][2] + r[2][0]) / s, y = (r[1][2] + r[2][1]) / s, z = 0.25 * s;
  }
  const double n = sqrt(w * w + x * x + y * y + z * z);
  if (!(n > 1e-12) || !isfinite(n)) {  // a degenerate or non-finite matrix: no turn
    q[0] = q[1] = q[2] = 0.0f, q[3] = 1.0f;
    return;
  }
  q[0] = static_cast<float>(x / n), q[1] = static_cast<float>(y / n);
  q[2] = static_cast<float>(z / n), q[3] = static_cast<float>(w / n);
}

// q, or -q when that lies nearer to previous: the same rotation, and a LINEAR sampler then
// turns the short way between the two keys.
void KeepHemisphere(const float* previous, float* q) {
  const float dot = previous[0] * q[0] + previous[1] * q[1] + previous[2] * q[2] + previous[3] * q[3];
  if (dot < 0.0f) {
    for (int i = 0; i < 4; ++i) q[i] = -q[i];
  }
}

void ToGltfTransform(const float* m12, float* t, float* q) {
  ToGltfVector(m12 + 9, t);
  ToGltfRotation(m12, q);
}

}  // namespace

bool QVIsGltfPath(const char* path) {
  if (path == nullptr) return false;
  const char* slash = strrchr(path, '/');
  const char* name = slash != nullptr ? slash + 1 : path;
  const char* dot = strrchr(name, '.');
  if (dot == nullptr) return false;
  return QVCheckWord(dot + 1, "glb", 1, 0) != 0 || QVCheckWord(dot + 1, "gltf", 1, 0) != 0;
}

QvGltfTake::~QvGltfTake() {
  if (stream_ != nullptr) fclose(stream_);
}

bool QvGltfTake::Open(const char* path, const char* dir, const iQBoneJoint* root, float fallbackFps,
                      std::string* why) {
  joints_.clear();
  // The hierarchy in pre-order, iteratively: a chain of any depth needs no stack.
  const iQBoneJoint* j = root;
  std::vector<int> indexOf;  // of the joints on the path from the root, by depth
  int depth = 0;
  while (j != nullptr) {
    Joint joint;
    joint.name = j->name;
    joint.parent = depth > 0 ? indexOf[static_cast<size_t>(depth - 1)] : -1;
    // The root rests where its bind pose puts it in the world; the others relative to their parent.
    ToGltfTransform(j == root ? j->initialGlobal : j->initialLocal, joint.restT, joint.restR);
    joint.source = j;
    if (indexOf.size() <= static_cast<size_t>(depth)) indexOf.resize(static_cast<size_t>(depth) + 1);
    indexOf[static_cast<size_t>(depth)] = static_cast<int>(joints_.size());
    joints_.push_back(joint);
    if (j->firstChild != nullptr) {
      j = j->firstChild;
      ++depth;
      continue;
    }
    while (j != root && j->nextSibling == nullptr) {
      j = j->parent;
      --depth;
    }
    j = j == root ? nullptr : j->nextSibling;
  }
  // JOINTS_0 holds 16-bit joint indices.
  if (joints_.size() > 65535) {
    *why = "a glTF skin holds at most 65535 joints";
    return false;
  }

  path_ = dir != nullptr && dir[0] != 0 ? std::string(dir) + "/" + path : std::string(path);
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
  const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string pattern = folder + "/." + base + ".frames-XXXXXX";
  const int fd = mkstemp(&pattern[0]);
  if (fd < 0) {
    *why = std::string("cannot create the frame stream: ") + strerror(errno);
    return false;
  }
  unlink(pattern.c_str());  // gone with the descriptor, whatever ends the process
  stream_ = fdopen(fd, "w+b");
  if (stream_ == nullptr) {
    *why = std::string("cannot open the frame stream: ") + strerror(errno);
    close(fd);
    return false;
  }
  frames_ = 0;
  streamFailed_ = false;
  anyBase_ = false;
  step_ = fallbackFps > 0.0f ? 1.0f / fallbackFps : 1.0f / 60.0f;
  originMs_ = -1.0;
  lastTime_ = 0.0f;
  record_.assign(static_cast<size_t>(RecordFloats()), 0.0f);
  return true;
}

void QvGltfTake::EndStreamAtDisk() {
  // Frames still in the buffer may be lost with it: the take keeps those whole on disk.
  clearerr(stream_);
  struct stat info;
  const off_t recordBytes = static_cast<off_t>(record_.size() * sizeof(float));
  frames_ = fstat(fileno(stream_), &info) == 0 ? static_cast<int>(std::min<off_t>(info.st_size / recordBytes, frames_)) : 0;
  // Nothing more goes through the buffer; Write reads the whole frames by descriptor.
  streamFailed_ = true;
}

bool QvGltfTake::AddFrame(double timeMs, const float* base, const float* root, std::string* why) {
  if (stream_ == nullptr || root == nullptr) return false;
  if (streamFailed_) {
    why->clear();  // said once, when it failed
    return false;
  }
  float* r = record_.data();
  // Time: seconds since the first frame's stamp; a frame without a stamp, or one not later
  // than the frame before (a file played round, a clock step), follows one step later.
  const bool known = timeMs >= 0.0 && isfinite(timeMs);
  float t = 0.0f;
  if (frames_ > 0) {
    t = lastTime_ + step_;
    if (known && originMs_ >= 0.0) {
      const float stamped = static_cast<float>((timeMs - originMs_) / 1000.0);
      if (stamped > lastTime_) t = stamped;
    }
    if (!(t > lastTime_)) t = nextafterf(lastTime_, INFINITY);
  }
  if (known && originMs_ < 0.0) originMs_ = timeMs - 1000.0 * t;
  lastTime_ = t;
  r[0] = t;

  float q[4];
  if (base != nullptr) {
    anyBase_ = true;
    ToGltfTransform(base, r + 1, q);
  } else {
    r[1] = r[2] = r[3] = 0.0f;
    q[0] = q[1] = q[2] = 0.0f, q[3] = 1.0f;
  }
  if (frames_ > 0) KeepHemisphere(r + 4, q);
  memcpy(r + 4, q, sizeof(q));
  ToGltfTransform(root, r + 8, q);
  if (frames_ > 0) KeepHemisphere(r + 11, q);
  memcpy(r + 11, q, sizeof(q));
  for (size_t k = 1; k < joints_.size(); ++k) {
    float* slot = r + 11 + 4 * k;
    ToGltfRotation(joints_[k].source->localMotion, q);
    if (frames_ > 0) KeepHemisphere(slot, q);
    memcpy(slot, q, sizeof(q));
  }
  if (fwrite(r, sizeof(float), record_.size(), stream_) != record_.size()) {
    *why = std::string("cannot write the frame stream, the take ends here: ") + strerror(errno);
    EndStreamAtDisk();
    return false;
  }
  ++frames_;
  return true;
}
