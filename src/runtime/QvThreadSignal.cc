#include "runtime/QvThreadSignal.h"

QVThreadSignal::QVThreadSignal() {
  QVInitThreadCriticalSection(&lock_);
  QVInitThreadCondition(&changed_);
}

QVThreadSignal::~QVThreadSignal() {
  pthread_cond_destroy(&changed_);
  QVDeleteThreadCriticalSection(&lock_);
}

void QVThreadSignal::Set(std::atomic<int>* word, int value) {
  QVEnterThreadCriticalSection(&lock_);
  word->store(value);
  pthread_cond_broadcast(&changed_);
  QVLeaveThreadCriticalSection(&lock_);
}
