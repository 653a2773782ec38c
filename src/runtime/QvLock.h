// The library's lock wrapper iQCriticalSection and the plain-mutex helpers.
//
// iQCriticalSection is a non-recursive mutex with a 16-bit identifier (0 = not usable)
// and a 16-bit holder tag for diagnostics. Callers keep the result of
// QVEnterCriticalSection and leave only when it was 1. A lock that cannot be taken is a
// failure: the caller leaves what the lock guards alone and reports it as it reports any
// refusal (0, null, -1 by its own conventions); no caller runs the guarded code unlocked.
#ifndef QUVO_RUNTIME_QVLOCK_H
#define QUVO_RUNTIME_QVLOCK_H

#include <pthread.h>
#include <stdint.h>
#include <time.h>

struct iQCriticalSection {
  pthread_mutex_t mutex;
  int16_t holder;     // -1 while free, else the tag of the code site that holds it
  int16_t sectionId;  // identifier given at initialisation; 0 = not usable
};

// A lock usable from the start of the process to its end, never initialised or deleted at
// run time: for the tables used before the library starts and after it stops (the log, the
// thread-pool registry), so that they always lock.
#define QV_PROCESS_CRITICAL_SECTION(identifier) {PTHREAD_MUTEX_INITIALIZER, -1, identifier}

void QVInitializeCriticalSection(iQCriticalSection* cs, int identifier);
int QVEnterCriticalSection(iQCriticalSection* cs, int tag);
void QVLeaveCriticalSection(iQCriticalSection* cs);
void QVDeleteCriticalSection(iQCriticalSection* cs);

int QVInitThreadCriticalSection(pthread_mutex_t* mutex);
int QVEnterThreadCriticalSection(pthread_mutex_t* mutex);
int QVLeaveThreadCriticalSection(pthread_mutex_t* mutex);
int QVDeleteThreadCriticalSection(pthread_mutex_t* mutex);

// Condition variables that wait on the monotonic clock (the clock of QVGetCurrentSystemTick),
// so that a bounded wait is neither stretched nor cut short when the wall clock is set.
int QVInitThreadCondition(pthread_cond_t* condition);  // the POSIX result
// The monotonic time timeoutMs (ms) from now, for QVWaitThreadCondition.
struct timespec QVThreadDeadline(double timeoutMs);
// Waits, holding mutex, until the condition is signalled or the deadline (null: none) has
// passed. 0 once the deadline has passed, else 1; callers test their predicate either way.
int QVWaitThreadCondition(pthread_cond_t* condition, pthread_mutex_t* mutex, const struct timespec* deadline);

// Scoped use of an iQCriticalSection that follows the calling convention above.
class QVLockGuard {
 public:
  QVLockGuard(iQCriticalSection* cs, int tag) : cs_(cs), locked_(QVEnterCriticalSection(cs, tag)) {}
  ~QVLockGuard() {
    if (locked_ == 1) QVLeaveCriticalSection(cs_);
  }
  QVLockGuard(const QVLockGuard&) = delete;
  QVLockGuard& operator=(const QVLockGuard&) = delete;
  int Locked() const { return locked_; }  // 1 when the lock was taken

 private:
  iQCriticalSection* cs_;
  int locked_;
};

#endif
