// What the library does so far: start and stop, instance ids, the log, scratch memory,
// a background pool and the engine axis conventions.
#include <stdio.h>
#include <stdlib.h>

#include "engine/iQuvoManager.h"
#include "math/QvEngineAxes.h"
#include "runtime/QvLifecycle.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"
#include "runtime/QvRegistry.h"
#include "runtime/QvThreadPoolRegistry.h"

// Prints the text as a %s argument, so a percent sign in a log line stays literal. It adds no
// newline of its own.
static void PrintLogLine(const char* line) { printf("  log> %s", line); }

// Jobs may run on several workers at once, where a plain increment could lose counts. Relaxed
// order is enough because the counter publishes no other data.
static void CountJob(void* argument) { __atomic_add_fetch(static_cast<int*>(argument), 1, __ATOMIC_RELAXED); }

int main() {
  // This example talks to no device: keep the library's channel announcements on loopback.
  setenv("QUVO_ANNOUNCE", "lo", 1);
  // Bound before the first QVStartMocap, so lines logged during start can reach it.
  QvBindDebugLogCallback(PrintLogLine);

  printf("starting two capture instances (Transponder channel 1, Hub channel 0)\n");
  unsigned transponder = QVStartMocap(1);
  unsigned hub = QVStartMocap(0);
  printf("  ids 0x%08X and 0x%08X; library started: %d\n", transponder, hub, qvBeInit);
  printf("  instance on channel 0 is id 0x%08X\n", QVGetQuvoDeviceID(QVGetQuvoDeviceByChannel(0)));
  QV_LOG("hello from the library log");

  void* scratch = QvAllocateBuffer(4096);
  printf("  scratch buffer of 4096 bytes from the %s\n", qvUseCustomMemFunction ? "library heap" : "system allocator");
  QvReleaseBuffer(scratch);

  // The jobs hold this local's address, so the wait and the pool's deletion come before main
  // returns.
  int counted = 0;
  unsigned pool = QvCreateThreadPool(3);
  iQSyThreadPool* workers = QVGetThreadPool(pool);
  for (int i = 0; i < 3; ++i) workers->Run(CountJob, &counted, 1);
  workers->WaitRunning(1000.0f);
  printf("  pool 0x%08X ran %d jobs\n", pool, __atomic_load_n(&counted, __ATOMIC_RELAXED));
  QvDeleteThreadPool(pool);

  float unityUp[3] = {0.0f, 1.0f, 0.0f};
  float quvoUp[3];
  QVPositionUnityToQuvo(unityUp, quvoUp);
  // Adding 0.0f turns a negative zero into plain zero: -0.0f + 0.0f is 0.0f, so %g prints 0, not
  // -0.
  printf("  Unity up (0, 1, 0) is (%g, %g, %g) in the library's z-up frame\n", quvoUp[0] + 0.0f, quvoUp[1] + 0.0f, quvoUp[2] + 0.0f);

  QVFinishMocap(transponder);
  QVFinishMocap(hub);
  printf("finished both; library started: %d\n", qvBeInit);
  return 0;
}
