// Serial port names on POSIX systems: the device list and its lookup by index.
#include "QvSerialPort/platform/QvSerialPortNames.h"

#include <dirent.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern "C" {
const char* qvSerialPortPaths = nullptr;
}

namespace {

constexpr int kListBytes = kQVSerialPortCandidates * 64;  // room for 256 typical paths

// Entries are found by offset into one shared buffer, so filling the table allocates nothing.
struct PortTable {
  char list[kListBytes];                 // the paths, each terminated
  int offsets[kQVSerialPortCandidates];  // start of path i in list
  int count;
  int loaded;
};

// Guards gTable and the static buffer in LoadLocked. It is not recursive, so code that runs with
// it held must not call the public functions that take it.
pthread_mutex_t gTableLock = PTHREAD_MUTEX_INITIALIZER;
PortTable gTable;

// Splits a colon-separated list into the table (empty entries are dropped).
void FillTable(const char* source) {
  gTable.count = 0;
  int used = 0;
  const char* at = source;
  while (at != nullptr && *at != '\0' && gTable.count < kQVSerialPortCandidates) {
    const char* end = strchr(at, ':');
    const size_t length = end != nullptr ? static_cast<size_t>(end - at) : strlen(at);
    // The extra 1 is the terminator. "/dev/ttyUSB0::/dev/ttyACM0" stores two paths at offsets 0
    // and 13 and leaves used at 26. An entry that does not fit is skipped without using an index,
    // so the entries after it move down by one.
    if (length > 0 && used + static_cast<int>(length) + 1 <= kListBytes) {
      memcpy(gTable.list + used, at, length);
      gTable.list[used + length] = '\0';
      gTable.offsets[gTable.count++] = used;
      used += static_cast<int>(length) + 1;
    }
    at = end != nullptr ? end + 1 : nullptr;
  }
  // Set even when no path was found, so that an empty list counts as loaded and is not looked up
  // again on each call.
  gTable.loaded = 1;
}

// Called with gTableLock held. The first source that is not null decides, even when it is empty:
// an empty qvSerialPortPaths gives no ports and the environment is not consulted.
void LoadLocked() {
  if (qvSerialPortPaths != nullptr) {
    FillTable(qvSerialPortPaths);
    return;
  }
  const char* environment = getenv("QUVO_SERIAL_PORTS");
  if (environment != nullptr) {
    FillTable(environment);
    return;
  }
  // Static to keep 16 KB off the stack; the lock makes sharing it sound, and FillTable copies the
  // paths out of it.
  static char defaults[kListBytes];
  QVListUsbSerialDevices("/dev", defaults, kListBytes);
  FillTable(defaults);
}

// Numeric order within one prefix: shorter names first, then by characters, so that
// ttyUSB2 comes before ttyUSB10.
int CompareDeviceNames(const void* a, const void* b) {
  // qsort passes pointers to the array's elements, which are themselves char pointers, hence the
  // extra dereference.
  const char* x = *static_cast<char* const*>(a);
  const char* y = *static_cast<char* const*>(b);
  const size_t lx = strlen(x);
  const size_t ly = strlen(y);
  if (lx != ly) return lx < ly ? -1 : 1;
  return strcmp(x, y);
}

// Appends directory/name for every entry of the directory that starts with prefix.
int AppendGroup(const char* directory, const char* prefix, char* out, int size, int* used) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return 0;
  char* names[kQVSerialPortCandidates];
  int found = 0;
  const size_t prefixLength = strlen(prefix);
  for (struct dirent* entry = readdir(dir); entry != nullptr && found < kQVSerialPortCandidates;
       entry = readdir(dir)) {
    if (strncmp(entry->d_name, prefix, prefixLength) != 0) continue;
    // Copied because a later readdir may overwrite the entry; the loop below frees each copy,
    // whether or not its path was written.
    names[found++] = strdup(entry->d_name);
  }
  closedir(dir);
  qsort(names, static_cast<size_t>(found), sizeof(char*), CompareDeviceNames);
  int written = 0;
  for (int i = 0; i < found; ++i) {
    char entry[kQVSerialPathBytes];
    const int length = snprintf(entry, sizeof(entry), "%s/%s", directory, names[i]);
    // Counts the separator when a path is already there. The strict comparison below keeps a byte
    // for the terminator: with 12 bytes used and a 12-byte path, need is 13 and size must be at
    // least 26.
    const int need = length + (*used > 0 ? 1 : 0);
    if (length > 0 && length < kQVSerialPathBytes && *used + need < size) {
      if (*used > 0) out[(*used)++] = ':';
      memcpy(out + *used, entry, static_cast<size_t>(length));
      *used += length;
      out[*used] = '\0';
      ++written;
    }
    free(names[i]);
  }
  return written;
}

// Index of a "\\.\COM<n>" name, or -1.
int CandidateIndex(const char* name) {
  static const char kPrefix[] = "\\\\.\\COM";
  const size_t prefixLength = sizeof(kPrefix) - 1;
  if (strncmp(name, kPrefix, prefixLength) != 0) return -1;
  const char* digits = name + prefixLength;
  if (*digits == '\0') return -1;
  int index = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return -1;
    index = index * 10 + (*c - '0');
    // Checked after each digit, so index is at most 255 before the next multiplication and a long
    // digit string cannot overflow. "256" runs 2, 25, 256 and is refused, while "007" gives 7.
    if (index >= kQVSerialPortCandidates) return -1;
  }
  return index;
}

}  // namespace

// Rebuilds the table on each call, so an index may name another device afterwards.
void QVLoadSerialPortPaths() {
  pthread_mutex_lock(&gTableLock);
  LoadLocked();
  pthread_mutex_unlock(&gTableLock);
}

int QVGetSerialPortPathCount() {
  pthread_mutex_lock(&gTableLock);
  if (gTable.loaded == 0) LoadLocked();
  const int count = gTable.count;
  pthread_mutex_unlock(&gTableLock);
  return count;
}

int QVResolveSerialPortName(const char* name, char* path, int size) {
  if (name == nullptr || path == nullptr || size <= 0) return 0;
  // A device path bypasses the table and the lock, so it resolves even when it is not in the list.
  if (name[0] == '/') {
    if (static_cast<int>(strlen(name)) >= size) return 0;
    strcpy(path, name);
    return 1;
  }
  const int index = CandidateIndex(name);
  if (index < 0) return 0;
  int found = 0;
  // The lock is held until the path is copied out, since a reload on another thread rewrites the
  // same buffer.
  pthread_mutex_lock(&gTableLock);
  if (gTable.loaded == 0) LoadLocked();
  if (index < gTable.count) {
    const char* entry = gTable.list + gTable.offsets[index];
    if (static_cast<int>(strlen(entry)) < size) {
      strcpy(path, entry);
      found = 1;
    }
  }
  pthread_mutex_unlock(&gTableLock);
  return found;
}

int QVListUsbSerialDevices(const char* directory, char* out, int size) {
  if (directory == nullptr || out == nullptr || size <= 0) return 0;
  out[0] = '\0';
  int used = 0;
  // Both calls advance the same used, so the second group is appended to the first. With ttyUSB0,
  // ttyUSB1 and ttyACM0 present, ttyACM0 gets index 2.
  int written = AppendGroup(directory, "ttyUSB", out, size, &used);
  written += AppendGroup(directory, "ttyACM", out, size, &used);
  return written;
}
