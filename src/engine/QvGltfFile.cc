// Assembly of a glTF take: tinygltf describes the document (nodes, skin, mesh, accessors,
// animation) and writes its JSON; the buffer is laid out here and streamed from the frame
// stream into the file, column by column, so that a long take never sits in memory.
//
// tinygltf is compiled into this file (its single-header form, with nlohmann's JSON, both
// header-only), so the library gains no run-time dependency. Its own writers need the whole
// buffer as one vector (and copy it once more for a .glb) and do not check the stream, so
// the container is framed here: a .glb is the 12-byte header, the JSON chunk and the BIN
// chunk; a .gltf is the JSON with the buffer as a base64 data URI.
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE
#define TINYGLTF_NO_INCLUDE_STB_IMAGE_WRITE
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <tiny_gltf.h>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "engine/QvGltfTake.h"

namespace {

constexpr int kFloat = TINYGLTF_COMPONENT_TYPE_FLOAT;
constexpr size_t kChunkBytes = 1u << 20;  // frame records read at a time while assembling

size_t Align4(size_t n) { return (n + 3) & ~static_cast<size_t>(3); }

// A 4x4 column-major affine matrix of a translation and a unit quaternion (x, y, z, w).
struct Affine {
  double m[16];
};

Affine FromTR(const float* t, const float* q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  Affine a{};
  a.m[0] = 1 - 2 * (y * y + z * z), a.m[1] = 2 * (x * y + z * w), a.m[2] = 2 * (x * z - y * w);
  a.m[4] = 2 * (x * y - z * w), a.m[5] = 1 - 2 * (x * x + z * z), a.m[6] = 2 * (y * z + x * w);
  a.m[8] = 2 * (x * z + y * w), a.m[9] = 2 * (y * z - x * w), a.m[10] = 1 - 2 * (x * x + y * y);
  a.m[12] = t[0], a.m[13] = t[1], a.m[14] = t[2], a.m[15] = 1;
  return a;
}

Affine Multiply(const Affine& a, const Affine& b) {
  Affine c{};
  for (int col = 0; col < 4; ++col) {
    for (int row = 0; row < 4; ++row) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a.m[4 * k + row] * b.m[4 * col + k];
      c.m[4 * col + row] = sum;
    }
  }
  return c;
}

// The inverse of a rigid transform: R^T and -R^T t; the last row exactly 0 0 0 1.
Affine InverseRigid(const Affine& a) {
  Affine r{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) r.m[4 * j + i] = a.m[4 * i + j];
  }
  for (int i = 0; i < 3; ++i) r.m[12 + i] = -(r.m[i] * a.m[12] + r.m[4 + i] * a.m[13] + r.m[8 + i] * a.m[14]);
  r.m[15] = 1.0;
  return r;
}

void Point(const Affine& a, double* p) { p[0] = a.m[12], p[1] = a.m[13], p[2] = a.m[14]; }

bool WriteAll(int fd, const void* data, size_t bytes, off_t at) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = pwrite(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, bytes -= static_cast<size_t>(n), at += n;
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t bytes, off_t at) {
  char* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = pread(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;  // the stream ended before its frames
      return false;
    }
    p += n, bytes -= static_cast<size_t>(n), at += n;
  }
  return true;
}

// A run of floats of each frame record that becomes one accessor's data.
struct Column {
  int first;   // float index in the record
  int width;   // floats per frame
  size_t at;   // byte offset in the buffer
};

int AddView(tinygltf::Model& model, size_t offset, size_t bytes, int target) {
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = offset;
  view.byteLength = bytes;
  view.target = target;
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size()) - 1;
}

int AddAccessor(tinygltf::Model& model, int view, int componentType, int type, size_t count,
                std::vector<double> min = {}, std::vector<double> max = {}) {
  tinygltf::Accessor accessor;
  accessor.bufferView = view;
  accessor.byteOffset = 0;
  accessor.componentType = componentType;
  accessor.type = type;
  accessor.count = count;
  accessor.minValues = std::move(min);
  accessor.maxValues = std::move(max);
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size()) - 1;
}

void SetRest(tinygltf::Node& node, const float* t, const float* q) {
  node.translation = {t[0], t[1], t[2]};
  node.rotation = {q[0], q[1], q[2], q[3]};
}

}  // namespace

bool QvGltfTake::Write(std::string* why) {
  if (stream_ == nullptr) {
    *why = "no take";
    return false;
  }
  // Frames the disk refuses now end the take; those before it are assembled.
  if (!streamFailed_ && fflush(stream_) != 0) EndStreamAtDisk();
  const size_t J = joints_.size();
  const size_t F = static_cast<size_t>(frames_);

  // Bind pose in glTF space: world transforms from the rest transforms, down the hierarchy.
  std::vector<Affine> world(J);
  for (size_t k = 0; k < J; ++k) {
    const Affine local = FromTR(joints_[k].restT, joints_[k].restR);
    world[k] = joints_[k].parent < 0 ? local : Multiply(world[static_cast<size_t>(joints_[k].parent)], local);
  }
  double height = 0.0;  // the character's extent, for the size of the boxes
  for (size_t k = 0; k < J; ++k) {
    double p[3], q[3];
    Point(world[k], p);
    Point(world[0], q);
    height = std::max(height, sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2])));
  }
  const double half = height > 0.0 ? 0.012 * height : 0.01;  // half width of a bone's box

  // The static part of the buffer: inverse bind matrices and the boxes.
  std::vector<float> ibm(16 * J);
  for (size_t k = 0; k < J; ++k) {
    const Affine inv = InverseRigid(world[k]);
    for (int e = 0; e < 16; ++e) ibm[16 * k + static_cast<size_t>(e)] = static_cast<float>(inv.m[e]);
    ibm[16 * k + 3] = ibm[16 * k + 7] = ibm[16 * k + 11] = 0.0f;
    ibm[16 * k + 15] = 1.0f;
  }
  std::vector<float> positions;
  std::vector<uint16_t> jointIds;
  std::vector<float> weights;
  std::vector<uint32_t> indices;
  auto addBox = [&](const double* from, const double* to, size_t joint) {
    double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    double length = sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    double a[3] = {from[0], from[1], from[2]};
    if (length < 2.0 * half) {  // no bone to speak of: a cube around the joint
      d[0] = 0.0, d[1] = 1.0, d[2] = 0.0;
      a[1] -= half;
      length = 2.0 * half;
    } else {
      for (double& v : d) v /= length;
    }
    // Two directions across the bone.
    double u[3] = {0.0, 0.0, 0.0};
    u[fabs(d[0]) < 0.9 ? 0 : 1] = 1.0;
    double c[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
    double cn = sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    for (double& v : c) v /= cn;
    const double e[3] = {c[1] * d[2] - c[2] * d[1], c[2] * d[0] - c[0] * d[2], c[0] * d[1] - c[1] * d[0]};
    const uint32_t first = static_cast<uint32_t>(positions.size() / 3);
    for (int corner = 0; corner < 8; ++corner) {
      const double along = (corner & 4) != 0 ? length : 0.0;
      const double s1 = (corner & 1) != 0 ? half : -half;
      const double s2 = (corner & 2) != 0 ? half : -half;
      for (int i = 0; i < 3; ++i) positions.push_back(static_cast<float>(a[i] + along * d[i] + s1 * c[i] + s2 * e[i]));
      jointIds.insert(jointIds.end(), {static_cast<uint16_t>(joint), 0, 0, 0});
      weights.insert(weights.end(), {1.0f, 0.0f, 0.0f, 0.0f});
    }
    // Six faces, two triangles each, wound outwards.
    static const int kFaces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& f : kFaces) {
      indices.insert(indices.end(), {first + f[0], first + f[1], first + f[2], first + f[0], first + f[2], first + f[3]});
    }
  };
  for (size_t k = 1; k < J; ++k) {
    double from[3], to[3];
    Point(world[static_cast<size_t>(joints_[k].parent)], from);
    Point(world[k], to);
    addBox(from, to, static_cast<size_t>(joints_[k].parent));
  }
  if (J == 1) {
    double p[3];
    Point(world[0], p);
    addBox(p, p, 0);
  }
  const size_t V = positions.size() / 3;
  const bool wideIndices = V > 65535;
  std::vector<uint16_t> shortIndices;
  if (!wideIndices) shortIndices.assign(indices.begin(), indices.end());

  // Buffer layout.
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = "quvo motion recording";
  size_t at = 0;
  auto place = [&](size_t bytes) {
    const size_t offset = at;
    at = Align4(at + bytes);
    return offset;
  };
  const size_t ibmAt = place(ibm.size() * 4);
  const size_t posAt = place(positions.size() * 4);
  const size_t jointsAt = place(jointIds.size() * 2);
  const size_t weightsAt = place(weights.size() * 4);
  const size_t indexBytes = indices.size() * (wideIndices ? 4 : 2);
  const size_t indicesAt = place(indexBytes);

  const int ibmAccessor = AddAccessor(model, AddView(model, ibmAt, ibm.size() * 4, 0), kFloat, TINYGLTF_TYPE_MAT4, J);
  std::vector<double> pmin(3, INFINITY), pmax(3, -INFINITY);
  for (size_t v = 0; v < V; ++v) {
    for (size_t i = 0; i < 3; ++i) {
      pmin[i] = std::min(pmin[i], static_cast<double>(positions[3 * v + i]));
      pmax[i] = std::max(pmax[i], static_cast<double>(positions[3 * v + i]));
    }
  }
  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  primitive.attributes["POSITION"] = AddAccessor(model, AddView(model, posAt, positions.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER),
                                                 kFloat, TINYGLTF_TYPE_VEC3, V, pmin, pmax);
  primitive.attributes["JOINTS_0"] =
      AddAccessor(model, AddView(model, jointsAt, jointIds.size() * 2, TINYGLTF_TARGET_ARRAY_BUFFER),
                  TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, V);
  primitive.attributes["WEIGHTS_0"] = AddAccessor(
      model, AddView(model, weightsAt, weights.size() * 4, TINYGLTF_TARGET_ARRAY_BUFFER), kFloat, TINYGLTF_TYPE_VEC4, V);
  primitive.indices = AddAccessor(model, AddView(model, indicesAt, indexBytes, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER),
                                  wideIndices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT : TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                  TINYGLTF_TYPE_SCALAR, indices.size());
  tinygltf::Mesh mesh;
  mesh.name = "bones";
  mesh.primitives.push_back(primitive);
  model.meshes.push_back(mesh);

  // Nodes: the joints (0 .. J-1, the root first), the mesh, and the base when used.
  for (size_t k = 0; k < J; ++k) {
    tinygltf::Node node;
    SetRest(node, joints_[k].restT, joints_[k].restR);
    model.nodes.push_back(node);
    if (joints_[k].parent >= 0) model.nodes[static_cast<size_t>(joints_[k].parent)].children.push_back(static_cast<int>(k));
  }
  tinygltf::Node meshNode;
  meshNode.name = "bones";
  meshNode.mesh = 0;
  meshNode.skin = 0;
  model.nodes.push_back(meshNode);
  const int meshIndex = static_cast<int>(J);
  int top = 0;
  if (anyBase_) {
    tinygltf::Node baseNode;
    baseNode.name = "QuvoBase";
    baseNode.children.push_back(0);
    model.nodes.push_back(baseNode);
    top = static_cast<int>(J) + 1;
  }
  tinygltf::Skin skin;
  skin.name = "skeleton";
  skin.inverseBindMatrices = ibmAccessor;
  skin.skeleton = 0;
  for (size_t k = 0; k < J; ++k) skin.joints.push_back(static_cast<int>(k));
  model.skins.push_back(skin);
  tinygltf::Scene scene;
  scene.name = "take";
  scene.nodes = {top, meshIndex};
  model.scenes.push_back(scene);
  model.defaultScene = 0;

  // The animation: one column of the frame records per sampler.
  std::vector<Column> columns;
  if (F > 0) {
    tinygltf::Animation animation;
    animation.name = "take";
    auto column = [&](int first, int width) {
      columns.push_back({first, width, place(F * static_cast<size_t>(width) * 4)});
      return AddView(model, columns.back().at, F * static_cast<size_t>(width) * 4, 0);
    };
    // The last whole frame's time bounds the input (after a failed write it is not the last added).
    float times[2] = {0.0f, 0.0f};
    if (!ReadAll(fileno(stream_), &times[1], sizeof(float), static_cast<off_t>((F - 1) * record_.size() * 4))) {
      *why = std::string("cannot read the frame stream: ") + strerror(errno);
      return false;
    }
    const int input = AddAccessor(model, column(0, 1), kFloat, TINYGLTF_TYPE_SCALAR, F, {times[0]}, {times[1]});
    auto channel = [&](int view, int type, int node, const char* path) {
      tinygltf::AnimationSampler sampler;
      sampler.input = input;
      sampler.output = AddAccessor(model, view, kFloat, type, F);
      sampler.interpolation = "LINEAR";
      animation.samplers.push_back(sampler);
      tinygltf::AnimationChannel target;
      target.sampler = static_cast<int>(animation.samplers.size()) - 1;
      target.target_node = node;
      target.target_path = path;
      animation.channels.push_back(target);
    };
    channel(column(8, 3), TINYGLTF_TYPE_VEC3, 0, "translation");
    for (size_t k = 0; k < J; ++k) channel(column(11 + 4 * static_cast<int>(k), 4), TINYGLTF_TYPE_VEC4, static_cast<int>(k), "rotation");
    if (anyBase_) {
      channel(column(1, 3), TINYGLTF_TYPE_VEC3, top, "translation");
      channel(column(4, 4), TINYGLTF_TYPE_VEC4, top, "rotation");
    }
    model.animations.push_back(animation);
  }
  const size_t binBytes = at;

  // The document's JSON, with the buffer added (tinygltf takes a buffer's length from data it holds).
  const size_t dot = path_.rfind('.');
  const bool binary = dot != std::string::npos && strcasecmp(path_.c_str() + dot, ".glb") == 0;
  const std::string kUriMark = "@quvo-buffer@";
  std::string json;
  try {
    std::ostringstream text;
    tinygltf::TinyGLTF writer;
    if (!writer.WriteGltfSceneToStream(&model, text, false, false)) {
      *why = "tinygltf could not write the document";
      return false;
    }
    nlohmann::json doc = nlohmann::json::parse(text.str());
    nlohmann::json buffer = {{"byteLength", binBytes}};
    if (!binary) buffer["uri"] = kUriMark;
    doc["buffers"] = nlohmann::json::array({buffer});
    // The joints' names as the host gave them; bytes that are not UTF-8 become U+FFFD.
    for (size_t k = 0; k < J; ++k) doc["nodes"][k]["name"] = joints_[k].name;
    json = doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception& e) {
    *why = std::string("cannot write the glTF document: ") + e.what();
    return false;
  }
  if (binary && (binBytes > UINT32_MAX - 64 - Align4(json.size()))) {
    *why = "the take is larger than the 4 GiB a .glb file can hold";
    errno = EFBIG;
    return false;
  }

  // The output under a temporary name beside the file.
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash);
  const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
  std::string partial = folder + "/." + name + ".partial-XXXXXX";
  const int out = mkstemp(&partial[0]);
  if (out < 0) {
    *why = std::string("cannot create the file: ") + strerror(errno);
    return false;
  }
  fchmod(out, 0644);
  int bin = out;  // where the buffer is laid out
  off_t binAt = 0;
  int error = 0;
  auto fail = [&](const std::string& what) {
    error = errno != 0 ? errno : EIO;
    *why = what + ": " + strerror(error);
    return false;
  };
  auto run = [&]() -> bool {
    if (binary) {
      const size_t jsonPadded = Align4(json.size());
      json.append(jsonPadded - json.size(), ' ');
      const uint32_t total = static_cast<uint32_t>(12 + 8 + jsonPadded + 8 + binBytes);
      const uint32_t header[5] = {0x46546C67u, 2u, total, static_cast<uint32_t>(jsonPadded), 0x4E4F534Au};
      if (!WriteAll(out, header, sizeof(header), 0) || !WriteAll(out, json.data(), json.size(), 20)) {
        return fail("cannot write the file");
      }
      const uint32_t chunk[2] = {static_cast<uint32_t>(binBytes), 0x004E4942u};
      if (!WriteAll(out, chunk, sizeof(chunk), static_cast<off_t>(20 + jsonPadded))) return fail("cannot write the file");
      binAt = static_cast<off_t>(28 + jsonPadded);
    } else {
      // The base64 text needs the buffer in order: it is laid out in a scratch file first.
      std::string scratch = folder + "/." + name + ".buffer-XXXXXX";
      bin = mkstemp(&scratch[0]);
      if (bin < 0) return fail("cannot create the buffer's scratch file");
      unlink(scratch.c_str());
    }
    // The static part, then the frames column by column, a chunk of frames at a time.
    const std::vector<uint8_t> zeros(4, 0);
    if (!WriteAll(bin, ibm.data(), ibm.size() * 4, binAt + static_cast<off_t>(ibmAt)) ||
        !WriteAll(bin, positions.data(), positions.size() * 4, binAt + static_cast<off_t>(posAt)) ||
        !WriteAll(bin, jointIds.data(), jointIds.size() * 2, binAt + static_cast<off_t>(jointsAt)) ||
        !WriteAll(bin, weights.data(), weights.size() * 4, binAt + static_cast<off_t>(weightsAt)) ||
        !(wideIndices ? WriteAll(bin, indices.data(), indexBytes, binAt + static_cast<off_t>(indicesAt))
                      : WriteAll(bin, shortIndices.data(), indexBytes, binAt + static_cast<off_t>(indicesAt))) ||
        !WriteAll(bin, zeros.data(), Align4(indicesAt + indexBytes) - (indicesAt + indexBytes),
                  binAt + static_cast<off_t>(indicesAt + indexBytes))) {
      return fail("cannot write the file");
    }
    const size_t recordBytes = record_.size() * 4;
    const size_t chunkFrames = std::max<size_t>(1, kChunkBytes / recordBytes);
    std::vector<float> frames(chunkFrames * record_.size());
    std::vector<float> gathered(chunkFrames * 4);
    const int stream = fileno(stream_);
    for (size_t first = 0; first < F; first += chunkFrames) {
      const size_t n = std::min(chunkFrames, F - first);
      if (!ReadAll(stream, frames.data(), n * recordBytes, static_cast<off_t>(first * recordBytes))) {
        return fail("cannot read the frame stream");
      }
      for (const Column& c : columns) {
        const size_t w = static_cast<size_t>(c.width);
        for (size_t f = 0; f < n; ++f) {
          memcpy(&gathered[f * w], &frames[f * record_.size() + static_cast<size_t>(c.first)], w * 4);
        }
        if (!WriteAll(bin, gathered.data(), n * w * 4, binAt + static_cast<off_t>(c.at + first * w * 4))) {
          return fail("cannot write the file");
        }
      }
    }
    if (!binary) {
      // JSON up to the mark, the buffer as base64 (whole groups of three bytes), the rest.
      const size_t mark = json.find(kUriMark);
      const std::string head = json.substr(0, mark) + "data:application/octet-stream;base64,";
      const std::string tail = json.substr(mark + kUriMark.size());
      off_t to = 0;
      if (!WriteAll(out, head.data(), head.size(), to)) return fail("cannot write the file");
      to += static_cast<off_t>(head.size());
      std::vector<unsigned char> block(3 * 65536);
      for (size_t from = 0; from < binBytes; from += block.size()) {
        const size_t n = std::min(block.size(), binBytes - from);
        if (!ReadAll(bin, block.data(), n, static_cast<off_t>(from))) return fail("cannot read the buffer's scratch file");
        const std::string encoded = tinygltf::base64_encode(block.data(), static_cast<unsigned int>(n));
        if (!WriteAll(out, encoded.data(), encoded.size(), to)) return fail("cannot write the file");
        to += static_cast<off_t>(encoded.size());
      }
      if (!WriteAll(out, tail.data(), tail.size(), to)) return fail("cannot write the file");
    }
    if (fsync(out) != 0) return fail("cannot write the file");
    return true;
  };
  bool ok = run();
  if (bin != out && bin >= 0) close(bin);
  if (close(out) != 0 && ok) ok = fail("cannot write the file");
  if (ok && rename(partial.c_str(), path_.c_str()) != 0) ok = fail("cannot rename the file into place");
  if (!ok) {
    unlink(partial.c_str());
    errno = error;
    return false;
  }
  return true;
}
