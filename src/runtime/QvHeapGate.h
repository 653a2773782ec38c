// iQHeapGate: admits one buffer operation at a time to the library's heap.
//
// The heap is shared by every thread, but in a running library one thread (the one that
// drives the solve) makes nearly all of its calls. The gate lets that thread own the heap:
// after a run of operations made by one thread under the memory system's lock, the gate
// names it the owner, and the owner's later operations go in without the lock and without
// any atomic read-modify-write instruction. Any other thread still takes the lock; if the
// heap has an owner, it takes ownership back first: it marks the owner as revoked, imposes
// a process-wide barrier (so the owner's "working" flag and the mark are seen both ways)
// and waits until the owner's operation in flight, if any, has finished. Each take-back
// doubles the run needed for the next grant, so threads that share the heap closely fall
// back to the plain lock.
//
// Where the platform has no process-wide barrier nothing is ever owned: every operation
// takes the lock, as do the operations of threads past the first 1,024 to use the heap. A
// lock that cannot be taken (not initialised, or deleted) refuses every
// operation, the owner's too.
#ifndef QUVO_RUNTIME_QVHEAPGATE_H
#define QUVO_RUNTIME_QVHEAPGATE_H

#include <stdint.h>

#include <atomic>

#include "runtime/QvLock.h"

class iQHeapGate {
 public:
  enum Admission { kRefused = 0, kOwned = 1, kLocked = 2 };

  // Binds the gate to the lock that guards the heap; nothing is owned. Start and Stop run
  // only while no buffer operation does (the memory system's start and stop).
  void Start(iQCriticalSection* lock);
  void Stop();

  // The owner's way in: true when the caller (its CallerToken()) owns the heap and the lock
  // is usable; it then works alone until LeaveOwned. False: nothing changed.
  bool EnterOwned(uint32_t caller) {
    if (state_.load(std::memory_order_acquire) != caller) return false;
    // Only a thread with a flag of its own is ever named the owner.
    std::atomic<int>& busy = busy_[caller];
    busy.store(1, std::memory_order_relaxed);
    // The store above and the load below may pass each other in the processor; a thread
    // taking the heap back orders them with the process-wide barrier. The compiler must
    // keep them in this order.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (state_.load(std::memory_order_acquire) == caller && LockUsable()) return true;
    busy.store(0, std::memory_order_release);
    return false;
  }
  void LeaveOwned(uint32_t caller) { busy_[caller].store(0, std::memory_order_release); }

  // Exclusive access for one operation (tag: the lock holder tag; caller: CallerToken()),
  // or kRefused. Leave takes the same caller.
  Admission Enter(int tag, uint32_t caller) { return EnterOwned(caller) ? kOwned : EnterLocked(caller, tag); }
  void Leave(Admission admission, uint32_t caller) {
    if (admission == kOwned) {
      LeaveOwned(caller);
    } else if (admission == kLocked) {
      QVLeaveCriticalSection(lock_);
    }
  }

  // A small number per thread, never reused; tokens stay below the revoked bit.
  static uint32_t CallerToken() {
    if (token_ == 0) token_ = NewToken();
    return token_;
  }

  // 1 when the calling thread owns the heap (its operations go in without the lock).
  int OwnedByCaller() const;

  // Enter and Leave over a scope.
  class Scope {
   public:
    Scope(iQHeapGate& gate, int tag) : gate_(gate), caller_(CallerToken()), admission_(gate.Enter(tag, caller_)) {}
    ~Scope() { gate_.Leave(admission_, caller_); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    bool Admitted() const { return admission_ != kRefused; }

   private:
    iQHeapGate& gate_;
    const uint32_t caller_;
    const Admission admission_;
  };

 private:
  static constexpr uint32_t kRevoked = 0x80000000u;
  // Threads whose tokens are below this can own the heap (tokens are handed out in the
  // order threads first use the heap).
  static constexpr uint32_t kOwnerTokens = 1024;

  static uint32_t NewToken();
  static inline thread_local uint32_t token_ = 0;

  // The lock can be taken: set, and neither uninitialised nor deleted.
  bool LockUsable() const { return lock_ != nullptr && __atomic_load_n(&lock_->sectionId, __ATOMIC_ACQUIRE) != 0; }
  Admission EnterLocked(uint32_t caller, int tag);
  void TakeBack(uint32_t owner);
  void CountRun(uint32_t caller);

  // The owner's thread token (0 = none), with kRevoked set while it is taken back.
  std::atomic<uint32_t> state_{0};
  // Per thread token: 1 while that thread works without the lock. A thread's own flag, so
  // that a thread which has just lost the heap and backs off never clears the flag of the
  // next owner.
  std::atomic<int> busy_[kOwnerTokens] = {};
  iQCriticalSection* lock_ = nullptr;
  bool grants_ = false;  // the platform's process-wide barrier is available
  // Touched only while lock_ is held.
  uint32_t runThread_ = 0;  // token of the thread that made the latest locked operations
  uint32_t runLength_ = 0;  // how many in a row
  uint32_t grantAfter_ = 0;  // run that makes the thread the owner
};

#endif
