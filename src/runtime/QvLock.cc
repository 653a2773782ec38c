/*
 * Builds locks on pthread mutexes, with a 16-bit identifier that doubles as the ready flag, and
 * condition variables timed on the monotonic clock. Initialisation publishes the identifier last,
 * entry tests it before touching the mutex, and deletion zeroes it before the mutex is destroyed.
 * A deadline for QVWaitThreadCondition must come from QVThreadDeadline and the condition from
 * QVInitThreadCondition, because both have to use the same clock.
 */
#include "runtime/QvLock.h"

#include <errno.h>

#include <atomic>

// holder is a diagnostic word written by whoever holds (or just left) the lock and may
// be read by anyone; relaxed atomic access keeps those reads well defined.
static void QVStoreHolder(iQCriticalSection* cs, int16_t tag) {
  __atomic_store_n(&cs->holder, tag, __ATOMIC_RELAXED);
}

void QVInitializeCriticalSection(iQCriticalSection* cs, int identifier) {
  if (cs == nullptr) return;
  pthread_mutex_init(&cs->mutex, nullptr);
  QVStoreHolder(cs, -1);
  // Stored last, with release order: a thread that reads a non-zero id through the acquire load on
  // entry also sees the initialised mutex.
  __atomic_store_n(&cs->sectionId, static_cast<int16_t>(identifier), __ATOMIC_RELEASE);
}

int QVEnterCriticalSection(iQCriticalSection* cs, int tag) {
  if (cs == nullptr || __atomic_load_n(&cs->sectionId, __ATOMIC_ACQUIRE) == 0) return 0;
  pthread_mutex_lock(&cs->mutex);
  QVStoreHolder(cs, static_cast<int16_t>(tag));
  return 1;
}

void QVLeaveCriticalSection(iQCriticalSection* cs) {
  if (cs == nullptr) return;
  // Reset while the mutex is still held; after the unlock it could overwrite the next holder's
  // tag.
  QVStoreHolder(cs, -1);
  pthread_mutex_unlock(&cs->mutex);
}

void QVDeleteCriticalSection(iQCriticalSection* cs) {
  if (cs == nullptr) return;
  __atomic_store_n(&cs->sectionId, static_cast<int16_t>(0), __ATOMIC_RELEASE);
  pthread_mutex_destroy(&cs->mutex);
}

int QVInitThreadCriticalSection(pthread_mutex_t* mutex) { return pthread_mutex_init(mutex, nullptr); }
int QVEnterThreadCriticalSection(pthread_mutex_t* mutex) { return pthread_mutex_lock(mutex); }
int QVLeaveThreadCriticalSection(pthread_mutex_t* mutex) { return pthread_mutex_unlock(mutex); }
int QVDeleteThreadCriticalSection(pthread_mutex_t* mutex) { return pthread_mutex_destroy(mutex); }

int QVInitThreadCondition(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  const int result = pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
  return result;
}

struct timespec QVThreadDeadline(double timeoutMs) {
  struct timespec at;
  clock_gettime(CLOCK_MONOTONIC, &at);
  if (timeoutMs < 0.0) timeoutMs = 0.0;
  // With tv_nsec 900000000 and a timeout of 250 ms, ns is 1150000000: one second carries into
  // tv_sec and 150000000 stays, since tv_nsec must remain below one second.
  const long long ns = static_cast<long long>(timeoutMs * 1e6) + at.tv_nsec;
  at.tv_sec += static_cast<time_t>(ns / 1000000000LL);
  at.tv_nsec = static_cast<long>(ns % 1000000000LL);
  return at;
}

int QVWaitThreadCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline) {
  if (deadline == nullptr) {
    pthread_cond_wait(condition, mutex);
    return 1;
  }
  return pthread_cond_timedwait(condition, mutex, deadline) == ETIMEDOUT ? 0 : 1;
}
