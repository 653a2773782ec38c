// The Hub port checker, the receivers and the port table.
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
// Ownership. What the threads share belongs to one start of the serial system
// (QvSerialRun.h): the table and its ports, the idle probe object, the ports lock, the waits.
// The table owns its ports: they are deleted only under the ports lock, by the next check,
// QVCloseAllSerialPorts, QVCloseSeiralPort, or with the run once nothing uses it. While a
// check runs, its probe object belongs to the checker thread alone; nothing else frees it.
// A check counts as running until its thread has reported and left: QVEndSerialPortChecker
// only asks it to stop (it stops within a few milliseconds, also inside a probe's pause),
// and the finish flag says when it has gone. A release that gives up waiting for a stuck
// thread leaves the thread its run, which the thread frees when it leaves; the serial
// system can be initialised again at once.
//
// Locks: the ports lock (identifier and holder tag 500) guards the table and the idle probe
// object; it is taken before any port's own lock, and inside QVTakeSerialReport after
// whatever locks its caller holds. The control and finish flags are atomic. Every change of
// the table is made under the ports lock. The functions below are called on the host
// thread, but for the jobs and QVTakeSerialReport.
#ifndef QUVO_QVSERIALPORT_QVSERIALPORTCHECKER_H
#define QUVO_QVSERIALPORT_QVSERIALPORTCHECKER_H

#include "quvo/QvExport.h"

class iQSerialPort;

// Called on the checker thread when a check ends, with the ports it found (0 and null when
// none); the array is valid only during the call. A function that keeps the ports takes
// them inside QVTakeSerialReport. A check of a released serial system reports nothing.
typedef unsigned (*QVSerialPortConnectedFunction)(int count, iQSerialPort** ports);
// Called on the host thread (inside iQSerialPort::Update) for each device error report.
typedef void (*QVSerialPortErrorFunction)(iQSerialPort* port, int portType, int code,
                                          unsigned char detail);

// Slots of the port table (2); read when the checker is initialised, kept within 1 .. 2.
extern "C" QV_API int qvMaxUsedPort;

extern unsigned qvSerialPortThreadPoolId;  // the serial pool's id; 0 when none
// Bound by QVBindSerialPortFunction; read by the checker thread at the end of a check and by
// the host thread inside iQSerialPort::Update.
extern QVSerialPortConnectedFunction qvSerialPortConnected;
extern QVSerialPortErrorFunction msErrorFunc;

// Start and stop with the library. The initialisation makes the pool and a new run (an idle
// probe object, the table, the ports lock); it does nothing while the system is
// initialised. The release stops the threads (waiting about 1 s for each, then for the
// pool's workers), deletes the pool and lets go of the run: freed at once when no thread
// uses it, else by the stuck thread as it leaves (logged when it does).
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
// ticket: the job's ticket for its run (QvSerialRun::Claim).
void QvSerialPortThreadCB(void* ticket);
void QvSerialPortMsgThreadCB(void* ticket);

// Waits up to qvSerialFinishWaitMs (ms) for a finish flag (QVIsFinishCheckerThread or
// QVIsFinishReceiverThread), woken by the thread as it sets the flag; 1 when it came.
int QVWaitSerialThreadFinish(int (*finished)());

// Under the ports lock: deletes the idle probe object and every table port (pausing
// qvSerialCloseSleepMs after each); 1, or 0 when there is no table.
int QVCloseAllSerialPorts();
// Under the ports lock: deletes every table port with the port's type and channel id; 0 for
// a null port or no table, else 1.
int QVCloseSeiralPort(iQSerialPort* port);

// For the connected function, on the checker thread during its call: runs take(context)
// under the ports lock when the report is still current -- its serial system not released
// and its table unchanged since the report was made -- so that no port of the report is
// deleted before take has handed it on; returns what take returns, or 0 without calling it
// for a report that is no longer current or outside a report.
int QVTakeSerialReport(int (*take)(void* context), void* context);

#endif
