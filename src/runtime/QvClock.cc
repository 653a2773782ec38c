#include "runtime/QvClock.h"

#include <time.h>

// Both values are plain doubles for hosts and tests to read, but any thread may touch
// them, so the library reads and writes them atomically.
double qvFreq = 0.0;
double qvResetTime = 0.0;

double QVGetCurrentSystemTickFreq() {
  double freq;
  __atomic_load(&qvFreq, &freq, __ATOMIC_RELAXED);
  if (freq == 0.0) {
    freq = 1000.0;
    __atomic_store(&qvFreq, &freq, __ATOMIC_RELAXED);
  }
  return freq;
}

double QVGetCurrentSystemTick() {
  QVGetCurrentSystemTickFreq();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds and milliseconds are added as doubles so that no integer product can overflow.
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec / 1000000);
}

double QVGetPreciseSystemTick() {
  QVGetCurrentSystemTickFreq();
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

void QVSetResetTime(double tick) { __atomic_store(&qvResetTime, &tick, __ATOMIC_RELAXED); }

double QVTimerCheckTime() {
  double reset;
  __atomic_load(&qvResetTime, &reset, __ATOMIC_RELAXED);
  return QVGetCurrentSystemTick() - reset;
}
