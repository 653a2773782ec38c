/*
 * Builds the lock and condition pair and takes it down again; the destructor's passage through the
 * lock lets a thread still inside Notify get out before either is destroyed.
 */
#include "runtime/QvThreadSignal.h"

QVThreadSignal::QVThreadSignal() {
  QVInitThreadCriticalSection(&lock_);
  QVInitThreadCondition(&changed_);
}

QVThreadSignal::~QVThreadSignal() {
  QVEnterThreadCriticalSection(&lock_);
  QVLeaveThreadCriticalSection(&lock_);
  pthread_cond_destroy(&changed_);
  QVDeleteThreadCriticalSection(&lock_);
}

void QVThreadSignal::Set(std::atomic<int>* word, int value) {
  Notify([word, value] { word->store(value); });
}
