// The exported QvS functions: a table of the instances' streams, looked up by id.
//
// Start, stop and the bone map may be called from any host thread (each instance from its
// own), so the table has a lock; the frame callback reaches its stream through the pointer
// bound with it and takes no lock. An entry goes with QvSStopStream, or at the next call
// once its instance is gone.
#include <stdio.h>

#include <memory>
#include <mutex>
#include <vector>

#include "QvStream/QvVmcStream.h"
#include "quvo/QvCApi.h"
#include "quvo/QvStream.h"

namespace {

std::mutex& TableLock() {
  static std::mutex lock;
  return lock;
}

std::vector<std::unique_ptr<QvVmcStream>>& Table() {
  static std::vector<std::unique_ptr<QvVmcStream>> streams;
  return streams;
}

bool HasInstance(int id) { return QvCGetBoneJointCount(id) >= 0; }

// The stream of an instance (made when create is set), null without one. Entries of
// finished instances go first. Called with the lock held.
QvVmcStream* Find(int id, bool create) {
  auto& table = Table();
  for (size_t i = 0; i < table.size();) {
    if (!HasInstance(table[i]->Id())) {
      table.erase(table.begin() + static_cast<long>(i));
    } else {
      ++i;
    }
  }
  for (auto& s : table) {
    if (s->Id() == id) return s.get();
  }
  if (!create) return nullptr;
  table.push_back(std::make_unique<QvVmcStream>(id));
  return table.back().get();
}

bool ValidJoint(int id, int joint) { return joint >= 0 && joint < QvCGetBoneJointCount(id); }

}  // namespace

extern "C" {

int QvSStartStream(int id, const char* host, int port) {
  if (!HasInstance(id)) return -1;
  std::lock_guard<std::mutex> hold(TableLock());
  return Find(id, true)->Start(host, port);
}

int QvSStopStream(int id) {
  std::lock_guard<std::mutex> hold(TableLock());
  auto& table = Table();
  for (size_t i = 0; i < table.size(); ++i) {
    if (table[i]->Id() != id) continue;
    const int ran = table[i]->Running() ? 1 : 0;
    table.erase(table.begin() + static_cast<long>(i));  // stops it
    return ran;
  }
  return 0;
}

int QvSSetBoneName(int id, int jointIndex, const char* bone) {
  if (!ValidJoint(id, jointIndex)) return -1;
  std::lock_guard<std::mutex> hold(TableLock());
  Find(id, true)->SetBoneName(jointIndex, bone);
  return 1;
}

int QvSGetBoneName(int id, int jointIndex, char* buffer) {
  if (!ValidJoint(id, jointIndex) || buffer == nullptr) return -1;
  std::lock_guard<std::mutex> hold(TableLock());
  QvVmcStream* s = Find(id, true);
  const std::string bone = s->BoneName(jointIndex);
  snprintf(buffer, 64, "%s", bone.c_str());
  return bone.empty() ? 0 : 1;
}

int QvSGetStreamCounts(int id, QvSStreamCounts* counts) {
  if (!HasInstance(id)) return -1;
  std::lock_guard<std::mutex> hold(TableLock());
  QvVmcStream* s = Find(id, false);
  if (s == nullptr || !s->Running()) return 0;
  if (counts != nullptr) *counts = s->Counts();
  return 1;
}

}  // extern "C"
