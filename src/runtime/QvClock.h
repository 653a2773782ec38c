// The library clock: monotonic milliseconds as a double, 1000 ticks per second.
#ifndef QUVO_RUNTIME_QVCLOCK_H
#define QUVO_RUNTIME_QVCLOCK_H

extern double qvFreq;       // ticks per second; 0 until first used, then 1000
extern double qvResetTime;  // tick: reference point of QVTimerCheckTime (set by WaitRunning)

double QVGetCurrentSystemTick();      // ms of CLOCK_MONOTONIC, whole milliseconds
double QVGetCurrentSystemTickFreq();  // 1000
// The same clock with its sub-millisecond part (ns resolution): for measuring frame steps,
// which whole milliseconds cannot resolve at high host rates.
double QVGetPreciseSystemTick();
double QVTimerCheckTime();            // QVGetCurrentSystemTick() - qvResetTime
void QVSetResetTime(double tick);     // stores qvResetTime (atomically; any thread may call)

#endif
