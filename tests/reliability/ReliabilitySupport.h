// Helpers of the reliability tests: a snapshot of what the process holds (open
// descriptors, threads, heap bytes in use) to compare before and after many cycles, a log
// recorder, a host-thread pump with a time limit, and the private namespaces the programs
// run in (network always; mounts for the tests that mount a tiny file system).
#ifndef QUVO_TESTS_RELIABILITY_RELIABILITYSUPPORT_H
#define QUVO_TESTS_RELIABILITY_RELIABILITYSUPPORT_H

#include <dirent.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sched.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <initializer_list>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// The sanitizers replace malloc and keep their own count; glibc's counters then say
// nothing. Weak, so that the plain build links without them.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace quvo::test {

inline int CountEntries(const char* directory) {
  DIR* dir = opendir(directory);
  if (dir == nullptr) return -1;
  int count = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - (std::string(directory) == "/proc/self/fd" ? 1 : 0);  // the directory's own
}

// Heap bytes in use (B).
inline long long HeapInUse() {
  if (__sanitizer_get_current_allocated_bytes != nullptr) {
    return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
  }
  const struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
}

// Resident set size (KiB).
inline long ResidentKiB() {
  FILE* status = fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (fgets(line, sizeof(line), status) != nullptr) {
    if (sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  fclose(status);
  return kib;
}

struct ProcessResources {
  int descriptors = 0;
  int threads = 0;
  long long heapBytes = 0;

  static ProcessResources Now() {
    ProcessResources r;
    r.descriptors = CountEntries("/proc/self/fd");
    r.threads = CountEntries("/proc/self/task");
    r.heapBytes = HeapInUse();
    return r;
  }
};

// Polls pred every millisecond until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The thread count to compare against later. Some runtimes start a helper thread of their
// own with the process's first thread (ThreadSanitizer does): one thread is made and joined
// first, so that the helper is counted in the baseline too.
inline int BaselineThreads() {
  std::thread([] {}).join();
  return CountEntries("/proc/self/task");
}

// Threads end a little after they were told to: the count settles back to the baseline.
inline bool ThreadsBackTo(int baseline, int timeoutMs = 5000) {
  return WaitUntil([&] { return CountEntries("/proc/self/task") <= baseline; }, timeoutMs);
}

// Runs step (one host update) every periodMs until done() holds; false when timeoutMs passed.
inline bool Pump(const std::function<void()>& step, const std::function<bool()>& done, int timeoutMs,
                 int periodMs = 2) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    step();
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
  }
}

// Counts the log lines (from whatever thread logged) that contain one of the watched texts.
// Nothing is stored per line, so that logging does not grow the heap that the tests
// measure. With QUVO_RELIABILITY_LOG set, every line is also printed to stderr.
class LogLines {
 public:
  static LogLines& Get() {
    static LogLines lines;
    return lines;
  }
  static void Sink(const char* line) {
    static const bool echo = getenv("QUVO_RELIABILITY_LOG") != nullptr;  // to see a failure's story
    if (echo) fprintf(stderr, "%s\n", line);
    LogLines& self = Get();
    std::lock_guard<std::mutex> lock(self.mutex_);
    for (size_t i = 0; i < self.watched_.size(); ++i) {
      if (strstr(line, self.watched_[i].c_str()) != nullptr) ++self.counts_[i];
    }
  }
  // Replaces the watched texts and clears the counts.
  void Watch(std::initializer_list<const char*> texts) {
    std::lock_guard<std::mutex> lock(mutex_);
    watched_.assign(texts.begin(), texts.end());
    counts_.assign(watched_.size(), 0);
  }
  int Count(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < watched_.size(); ++i) {
      if (watched_[i] == text) return counts_[i];
    }
    ADD_FAILURE() << "not watched: " << text;
    return -1;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> watched_;
  std::vector<int> counts_;
};

// Mounts made after this stay inside the program: a mount namespace of its own whose
// mounts do not propagate back. Call first thing in main, like EnterPrivateNetwork.
inline bool EnterPrivateMounts() {
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Source and type mean nothing for a propagation change, but must point at text.
  return mount("none", "/", "", MS_REC | MS_PRIVATE, nullptr) == 0;
}

}  // namespace quvo::test

#endif
