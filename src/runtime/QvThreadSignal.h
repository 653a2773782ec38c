// QVThreadSignal: lets one thread wait, bounded, until another has changed some state.
//
// The changing thread makes its change inside Notify (or stores a word with Set), which
// takes the signal's lock and wakes every waiter; the waiting thread tests its predicate
// under the same lock, so a change made between the test and the wait is never missed. The
// condition runs on the monotonic clock (QvLock.h): a bounded wait is neither stretched nor
// cut short when the wall clock is set.
#ifndef QUVO_RUNTIME_QVTHREADSIGNAL_H
#define QUVO_RUNTIME_QVTHREADSIGNAL_H

#include <pthread.h>

#include <atomic>

#include "runtime/QvLock.h"

class QVThreadSignal {
 public:
  QVThreadSignal();
  ~QVThreadSignal();  // a thread that has just notified may still be leaving the lock
  QVThreadSignal(const QVThreadSignal&) = delete;
  QVThreadSignal& operator=(const QVThreadSignal&) = delete;

  // Stores value into word under the lock and wakes every waiter.
  void Set(std::atomic<int>* word, int value);
  // Runs change() under the lock and wakes every waiter: what it changes is seen together.
  template <class Change>
  void Notify(Change change) {
    QVEnterThreadCriticalSection(&lock_);
    change();
    pthread_cond_broadcast(&changed_);
    QVLeaveThreadCriticalSection(&lock_);
  }

  // Waits until ready() returns true or timeoutMs (ms) have passed; 1 when ready() held
  // at the end, else 0. Returns at once when it already holds.
  template <class Ready>
  int WaitFor(Ready ready, double timeoutMs) {
    const struct timespec deadline = QVThreadDeadline(timeoutMs);
    QVEnterThreadCriticalSection(&lock_);
    bool done = ready();
    while (!done && QVWaitThreadCondition(&changed_, &lock_, &deadline) != 0) done = ready();
    if (!done) done = ready();
    QVLeaveThreadCriticalSection(&lock_);
    return done ? 1 : 0;
  }

 private:
  pthread_mutex_t lock_;
  pthread_cond_t changed_;
};

#endif
