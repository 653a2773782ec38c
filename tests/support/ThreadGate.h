// A gate that holds a library thread inside a host callback until the test opens it, and a
// log sink that opens it when a chosen line is logged: a release that gives up waiting for
// the held thread logs, the thread then ends, and the rest of the release finds it gone.
#ifndef QUVO_TESTS_SUPPORT_THREADGATE_H
#define QUVO_TESTS_SUPPORT_THREADGATE_H

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "runtime/QvLog.h"

namespace quvo::test {

class ThreadGate {
 public:
  // On the library thread: blocks until Open.
  void Hold() {
    std::unique_lock<std::mutex> lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // True once a thread is inside Hold (within timeoutMs).
  bool WaitHeld(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return held_; });
  }
  // True once the gate is open (within timeoutMs).
  bool WaitOpen(int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return open_; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool open_ = false;
};

// While it lives, opens gate when a log line contains text, and counts those lines.
class OpenGateOnLog {
 public:
  OpenGateOnLog(ThreadGate* gate, const std::string& text) : gate_(gate), text_(text) {
    active_ = this;
    QvBindDebugLogCallback(&Sink);
  }
  ~OpenGateOnLog() {
    QvBindDebugLogCallback(nullptr);
    active_ = nullptr;
  }
  int Seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  static void Sink(const char* line) {
    OpenGateOnLog* self = active_;
    if (self == nullptr || std::string(line).find(self->text_) == std::string::npos) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->seen_;
    }
    self->gate_->Open();
  }
  static inline OpenGateOnLog* active_ = nullptr;
  ThreadGate* gate_;
  std::string text_;
  std::mutex mutex_;
  int seen_ = 0;
};

}  // namespace quvo::test

#endif
