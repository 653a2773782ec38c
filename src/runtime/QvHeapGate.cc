#include "runtime/QvHeapGate.h"

#include <sched.h>

#include "runtime/platform/QvProcessBarrier.h"

namespace {

constexpr uint32_t kFirstGrant = 16;   // locked operations in a row before a thread owns the heap
constexpr uint32_t kLastGrant = 4096;  // the longest run ever asked for
constexpr int kSpinsBeforeYield = 64;

// Registration is once per process; its answer does not change.
bool ProcessBarrierAvailable() {
  static const bool available = QVEnableProcessBarrier() == 1;
  return available;
}

}  // namespace

void iQHeapGate::Start(iQCriticalSection* lock) {
  lock_ = lock;
  grants_ = ProcessBarrierAvailable();
  state_.store(0, std::memory_order_relaxed);
  for (std::atomic<int>& busy : busy_) busy.store(0, std::memory_order_relaxed);
  runThread_ = 0;
  runLength_ = 0;
  grantAfter_ = kFirstGrant;
}

void iQHeapGate::Stop() {
  state_.store(0, std::memory_order_relaxed);
  lock_ = nullptr;
}

uint32_t iQHeapGate::NewToken() {
  static std::atomic<uint32_t> next{1};
  uint32_t token = 0;
  while (token == 0) token = next.fetch_add(1, std::memory_order_relaxed) & ~kRevoked;
  return token;
}

iQHeapGate::Admission iQHeapGate::EnterLocked(uint32_t caller, int tag) {
  if (!LockUsable() || QVEnterCriticalSection(lock_, tag) != 1) return kRefused;
  const uint32_t owner = state_.load(std::memory_order_relaxed);
  if (owner != 0) TakeBack(owner);
  if (grants_ && caller < kOwnerTokens) CountRun(caller);
  return kLocked;
}

int iQHeapGate::OwnedByCaller() const {
  return state_.load(std::memory_order_acquire) == CallerToken() ? 1 : 0;
}

void iQHeapGate::TakeBack(uint32_t owner) {
  state_.store(owner | kRevoked, std::memory_order_seq_cst);
  // After the barrier the owner either has its working flag visible here, or will see the
  // revoked mark when it next looks. A registered barrier fails only on misuse; without
  // it the owner's flag could still be in flight, so it is tried until it goes through.
  while (QVProcessBarrier() != 1) sched_yield();
  const std::atomic<int>& busy = busy_[owner];
  for (int spins = 0; busy.load(std::memory_order_acquire) != 0; ++spins) {
    if (spins >= kSpinsBeforeYield) sched_yield();
  }
  state_.store(0, std::memory_order_relaxed);
  runThread_ = 0;
  runLength_ = 0;
  if (grantAfter_ < kLastGrant) grantAfter_ *= 2;
}

void iQHeapGate::CountRun(uint32_t caller) {
  if (runThread_ != caller) {
    runThread_ = caller;
    runLength_ = 0;
  }
  if (++runLength_ < grantAfter_) return;
  runLength_ = 0;
  state_.store(caller, std::memory_order_release);
}
