// The Hub port checker, the receivers and the process-wide port table.
//
// The checker runs on the serial thread pool (3 workers): it probes the candidate ports
// (QvSerialProbe.h), keeps each port whose device-information reply names a hub port in
// the port table of qvMaxUsedPort slots, and reports the result through the bound
// connected function. One receiver thread then moves the incoming bytes of every table slot
// into its port. The serial connection (iQSerialPortConnection) drives all of it.
//
// Waiting. Neither thread sleeps to poll: the checker waits for a probe's answer and
// through a probe's pause, the receiver for bytes on all the table's ports at once, each in
// one wait (platform/iQSerialWait.h) that its stop request ends at once. Changes of the
// table wake the receiver too, so that it never reads through a handle of a deleted port.
//
// Ownership. The table owns its ports: they are deleted only under the ports lock, by the
// next check, QVCloseAllSerialPorts, QVCloseSeiralPort or the release. While a check runs,
// its probe object belongs to the checker thread alone; nothing else frees it. A check
// counts as running until its thread has reported and left: QVEndSerialPortChecker only
// asks it to stop (it stops within a few milliseconds, also inside a probe's pause), and
// the finish flag says when it has gone.
//
// Locks: the ports lock (identifier and holder tag 500) guards the table and the idle probe
// object; it is taken before any port's own lock. The control and finish flags are atomic.
// Every change of the table is made under the ports lock.
#ifndef QUVO_QVSERIALPORT_QVSERIALPORTCHECKER_H
#define QUVO_QVSERIALPORT_QVSERIALPORTCHECKER_H

#include <atomic>

#include "quvo/QvExport.h"
#include "runtime/QvLock.h"

class iQSerialPort;
class iQSyThreadPool;

// Called on the checker thread when a check ends, with the ports it found (0 and null when
// none); the array is valid only during the call.
typedef unsigned (*QVSerialPortConnectedFunction)(int count, iQSerialPort** ports);
// Called on the host thread (inside iQSerialPort::Update) for each device error report.
typedef void (*QVSerialPortErrorFunction)(iQSerialPort* port, int portType, int code,
                                          unsigned char detail);

// Slots of the port table (2); read when the checker is initialised, kept within 1 .. 2.
extern "C" QV_API int qvMaxUsedPort;

extern iQSerialPort** qvCurrentUsedPort;        // the port table; null when not initialised
extern std::atomic<int> qvNumUsedPort;          // ports found by the last check
extern iQSerialPort* qvSerialPortChecker;       // idle probe object (not the running check's)
extern iQCriticalSection qvPortsCriticalSection;  // identifier 500
extern unsigned qvSerialPortThreadPoolId;       // the serial pool's id; 0 when none
extern std::atomic<int> qvCheckPort;            // the checker runs while 1
extern std::atomic<int> qvReceivePort;          // the receivers run while 1
extern std::atomic<int> qvIsFinishCheckPortThread;    // 1 once the checker has left
extern std::atomic<int> qvIsFinishReceivePortThread;  // 1 once the receiver has left
extern double qvLastTime;     // tick of the last probe request (checker thread)
extern double qvCurrentTime;  // tick of the last reply check (checker thread)
extern QVSerialPortConnectedFunction qvSerialPortConnected;
extern QVSerialPortErrorFunction msErrorFunc;

static const int kQVPortsLockId = 500;

// Start and stop with the library: the pool, an idle probe object, the table and the
// ports lock; the release stops the threads first (waiting about 1 s for each).
void QVInitializeSerialPortChecker();
void QVReleaseSerialPortChecker();

void QVBindSerialPortFunction(QVSerialPortConnectedFunction connected,
                              QVSerialPortErrorFunction errorFunc);

// 0 when a check is running (or the checker is not initialised); otherwise empties the
// table, starts a check and returns 1.
int QVBeginSerialPortChecker();
// 0 when no check runs; otherwise asks it to stop (it stops at once, also inside a probe's
// pause or the wait for its answer) and returns 1.
int QVEndSerialPortChecker();
// 0 when the receiver runs (or the checker is not initialised); otherwise starts it.
int QVBeginSerialPortReceiver();
// 0 when it does not run; otherwise asks it to stop (it stops at once) and returns 1.
int QVEndSerialPortReceiver();
int QVIsFinishCheckerThread();
int QVIsFinishReceiverThread();
int QVIsCheckingSerialPort();  // 1 while a check runs
int QVGetCurrentActivePortNumber();
iQSerialPort** QVGetCurrentActivePorts();

// The checker thread and the receiver thread of every table slot (serial pool jobs).
void QvSerialPortThreadCB(void* unused);
void QvSerialPortMsgThreadCB(void* unused);

// Waits up to qvSerialFinishWaitMs (ms) for a finish flag (QVIsFinishCheckerThread or
// QVIsFinishReceiverThread), woken by the thread as it sets the flag; 1 when it came.
int QVWaitSerialThreadFinish(int (*finished)());

// Under the ports lock: deletes the idle probe object and every table port (pausing
// qvSerialCloseSleepMs after each); 1, or 0 when there is no table.
int QVCloseAllSerialPorts();
// Under the ports lock: deletes every table port with the port's type and channel id; 0 for
// a null port or no table, else 1.
int QVCloseSeiralPort(iQSerialPort* port);

#endif
