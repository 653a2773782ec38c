#include "QvStream/QvOscFrame.h"

#include <lo/lo_endian.h>
#include <string.h>

#include "quvo/QvStream.h"

namespace {

constexpr size_t kBundleHeaderBytes = 16;  // "#bundle\0" and the 8-byte time tag
constexpr size_t kElementSizeBytes = 4;    // the size word before each bundled message

// A Root/Pos or Bone/Pos message: the name, then 7 floats set per frame.
lo_message TransformMessage(const char* name) {
  lo_message m = lo_message_new();
  lo_message_add_string(m, name);
  for (int i = 0; i < 7; ++i) lo_message_add_float(m, 0.0f);
  return m;
}

// An argument's value, written in place: the arguments sit 4-byte aligned inside the
// message's data, short of the lo_arg union's alignment, so they are written bytewise.
void WriteFloat(lo_arg* arg, float value) { memcpy(reinterpret_cast<unsigned char*>(arg), &value, sizeof(value)); }

// Position, then rotation as VMC orders it: x, y, z, w.
void WriteTransform(lo_arg** argv, const QvVmcTransform& t) {
  for (int i = 0; i < 3; ++i) WriteFloat(argv[1 + i], t.position[i]);
  WriteFloat(argv[4], t.rotation[1]);
  WriteFloat(argv[5], t.rotation[2]);
  WriteFloat(argv[6], t.rotation[3]);
  WriteFloat(argv[7], t.rotation[0]);
}

}  // namespace

QvOscFrame::~QvOscFrame() { Release(); }

void QvOscFrame::Release() {
  // Each message sits in exactly one bundle, which frees it with itself.
  for (Bundle& b : bundles_) lo_bundle_free_recursive(b.bundle);
  bundles_.clear();
  messages_.clear();
  bones_.clear();
}

void QvOscFrame::Add(const char* path, lo_message message) {
  Message m;
  m.path = path;
  m.message = message;
  m.argv = lo_message_get_argv(message);
  m.length = lo_message_length(message, path);
  messages_.push_back(m);
}

void QvOscFrame::Build(const std::vector<std::string>& bones) {
  Release();
  bones_ = bones;
  messages_.reserve(bones_.size() + 3);
  Add("/VMC/Ext/Root/Pos", TransformMessage("root"));
  for (const std::string& bone : bones_) Add("/VMC/Ext/Bone/Pos", TransformMessage(bone.c_str()));
  lo_message ok = lo_message_new();
  lo_message_add_int32(ok, 1);
  Add("/VMC/Ext/OK", ok);
  lo_message time = lo_message_new();
  lo_message_add_float(time, 0.0f);
  Add("/VMC/Ext/T", time);

  const lo_timetag zero = {0, 0};
  size_t used = QVS_MAX_DATAGRAM_BYTES;  // forces a first bundle
  for (const Message& m : messages_) {
    const size_t element = kElementSizeBytes + m.length;
    if (used + element > QVS_MAX_DATAGRAM_BYTES) {
      Bundle b;
      b.bundle = lo_bundle_new(zero);
      b.bytes.assign(QVS_MAX_DATAGRAM_BYTES, 0);
      bundles_.push_back(std::move(b));
      used = kBundleHeaderBytes;
    }
    lo_bundle_add_message(bundles_.back().bundle, m.path, m.message);
    used += element;
  }
}

void QvOscFrame::Set(const QvVmcTransform& root, const QvVmcTransform* bones, float seconds) {
  WriteTransform(messages_[0].argv, root);
  for (size_t i = 0; i < bones_.size(); ++i) WriteTransform(messages_[1 + i].argv, bones[i]);
  WriteFloat(messages_.back().argv[0], seconds);
}

void QvOscFrame::Serialise(lo_timetag tag) {
  // liblo has no setter for a made bundle's time tag, and a new bundle per frame would
  // allocate: the tag is written over the serialised one, in the wire's byte order.
  const uint32_t wire[2] = {lo_htoo32(tag.sec), lo_htoo32(tag.frac)};
  for (Bundle& b : bundles_) {
    b.size = b.bytes.size();
    lo_bundle_serialise(b.bundle, b.bytes.data(), &b.size);
    memcpy(b.bytes.data() + 8, wire, sizeof(wire));
  }
}
