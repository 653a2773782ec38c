// The per-part update status: reports from the detection and the transfers, the query, and
// the wake-up of a waiting update.
#include <pthread.h>
#include <time.h>

#include "QVFWUpdate/QvFWULog.h"
#include "QVFWUpdate/QvFWUpdater.h"
#include "runtime/QvLog.h"

int iFWUState[2] = {0, 0};
float iFWUProgressRate[2] = {0.0f, 0.0f};
// Usable for the whole process: the host may query before its first update.
iQCriticalSection iFWUStateUpdate_CS = QV_PROCESS_CRITICAL_SECTION(kQVFWUStatusLockId);

namespace {

// Status reports wake a waiting update. Statically initialised: no destructor runs at
// unload while the release may still report.
pthread_mutex_t gChangeLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t gChanged = PTHREAD_COND_INITIALIZER;
unsigned gChangeCount = 0;  // guarded by gChangeLock

// Sets one part's status under the status lock; 0 for a part id other than 1 and 2.
int SetStatus(int partID, int state, float progress) {
  if (partID != 1 && partID != 2) return 0;
  {
    QVLockGuard lock(&iFWUStateUpdate_CS, kQVFWUStatusLockId);
    if (lock.Locked() == 0) return 0;
    iFWUState[partID - 1] = state;
    iFWUProgressRate[partID - 1] = progress;
  }
  QVFWUNotifyStatusChange();
  return 1;
}

}  // namespace

void QVFWUOnError(int partID, int code) {
  if (SetStatus(partID, code, 1.0f) == 0) return;
  QV_FWU_LOG("QVFWUOnError: %d", code);
}

void QVFWUOnUpdate(int partID, int state, float progress) {
  if (SetStatus(partID, state, progress) == 0) return;
  QV_FWU_LOG("FWUOnUpdate: %d, %f", state, static_cast<double>(progress));
}

void QVFWUResetStatus() {
  {
    QVLockGuard lock(&iFWUStateUpdate_CS, kQVFWUStatusLockId);
    if (lock.Locked() == 0) return;
    for (int part = 0; part < 2; ++part) {
      iFWUState[part] = 0;
      iFWUProgressRate[part] = 0.0f;
    }
  }
  QVFWUNotifyStatusChange();
}

void QvQueryFirmwareUpdateStatus(int* state1, int* state2, float* progress1, float* progress2) {
  QVLockGuard lock(&iFWUStateUpdate_CS, kQVFWUStatusLockId);
  if (lock.Locked() == 0) return;  // the outputs keep what they held
  if (state1 != nullptr) *state1 = iFWUState[0];
  if (state2 != nullptr) *state2 = iFWUState[1];
  if (progress1 != nullptr && QVBeDetectedQvDeviceByPartID(0) == 1) *progress1 = iFWUProgressRate[0];
  if (progress2 != nullptr && QVBeDetectedQvDeviceByPartID(1) == 1) *progress2 = iFWUProgressRate[1];
}

void QVFWUNotifyStatusChange() {
  pthread_mutex_lock(&gChangeLock);
  ++gChangeCount;
  pthread_cond_broadcast(&gChanged);
  pthread_mutex_unlock(&gChangeLock);
}

unsigned QVFWUStatusChangeCount() {
  pthread_mutex_lock(&gChangeLock);
  const unsigned count = gChangeCount;
  pthread_mutex_unlock(&gChangeLock);
  return count;
}

void QVFWUWaitStatusChange(unsigned seen, int ms) {
  if (ms <= 0) return;
  struct timespec deadline;
  clock_gettime(CLOCK_REALTIME, &deadline);
  deadline.tv_sec += ms / 1000;
  deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  pthread_mutex_lock(&gChangeLock);
  while (gChangeCount == seen) {
    if (pthread_cond_timedwait(&gChanged, &gChangeLock, &deadline) != 0) break;
  }
  pthread_mutex_unlock(&gChangeLock);
}
