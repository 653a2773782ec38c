#include "QvConnection/QvConnectionTable.h"

#include "runtime/QvLock.h"

namespace {

constexpr int kLockId = 103;
constexpr int kTagEnter = 1;
constexpr int kTagLeave = 2;
constexpr int kTagUse = 3;
constexpr int kEntries = 64;  // device connections set up at a time

struct Entry {
  int channel;
  iQDataConnection* connection;  // null: a free entry
};

// The table is used only under its lock; a lock that cannot be taken changes nothing.
iQCriticalSection tableLock;
Entry entries[kEntries];

void RemoveLocked(iQDataConnection* connection) {
  for (Entry& e : entries) {
    if (e.connection == connection) e.connection = nullptr;
  }
}

}  // namespace

void QVInitializeConnectionTable() {
  QVInitializeCriticalSection(&tableLock, kLockId);
  for (Entry& e : entries) e.connection = nullptr;
}

void QVReleaseConnectionTable() { QVDeleteCriticalSection(&tableLock); }

void QVEnterConnection(int channel, iQDataConnection* connection) {
  if (connection == nullptr) return;
  QVLockGuard lock(&tableLock, kTagEnter);
  if (lock.Locked() != 1) return;
  RemoveLocked(connection);
  // Behind every entry already made, so the first connection of a channel stays the one found.
  int last = -1;
  for (int i = 0; i < kEntries; ++i) {
    if (entries[i].connection != nullptr) last = i;
  }
  if (last + 1 < kEntries) {
    entries[last + 1] = Entry{channel, connection};
    return;
  }
  for (Entry& e : entries) {  // the back is full: any free entry
    if (e.connection == nullptr) {
      e = Entry{channel, connection};
      return;
    }
  }
}

void QVLeaveConnection(iQDataConnection* connection) {
  if (connection == nullptr) return;
  QVLockGuard lock(&tableLock, kTagLeave);
  if (lock.Locked() == 1) RemoveLocked(connection);
}

int QVWithConnection(int channel, int (*use)(iQDataConnection* connection, void* context), void* context) {
  QVLockGuard lock(&tableLock, kTagUse);
  if (lock.Locked() != 1) return use(nullptr, context);
  for (const Entry& e : entries) {
    if (e.connection != nullptr && e.channel == channel) return use(e.connection, context);
  }
  return use(nullptr, context);
}
