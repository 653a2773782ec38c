// Exported timing values of the serial transport and the Hub session.
//
// Every fixed sleep and time limit of the port check, the Hub session and the thread
// shutdowns lives here with its documented default, so that hosts and tests can shorten
// them without changing behaviour. They are read when used; set them from the host thread
// before the step that uses them starts.
#ifndef QUVO_QVSERIALPORT_QVSERIALTUNING_H
#define QUVO_QVSERIALPORT_QVSERIALTUNING_H

#include "quvo/QvExport.h"

extern "C" {
// Pause between the stop commands and the device-information request of a probe (1000 ms).
QV_API extern int qvSerialProbeSleepMs;
// Time a probe waits for the device-information reply before it tries the next port (5000 ms).
QV_API extern int qvSerialReplyTimeoutMs;
// Time the Hub has to report every sensor ready after the sensor check was sent (20000 ms).
QV_API extern int qvSerialSensorCheckLimitMs;
// Longest wait (ms) for the checker or the receivers to finish when they are told to stop
// (1001); the wait ends as soon as the thread has.
QV_API extern int qvSerialFinishWaitMs;
// Pause after closing each port of the port table (10 ms).
QV_API extern int qvSerialCloseSleepMs;
// While capturing: time without a data frame on an adopted port after which the Hub counts
// as gone and the connection ends as for a hang-up (3000 ms; 0 or less: no limit).
QV_API extern int qvSerialSilenceTimeoutMs;
}

// Sleeps ms milliseconds (nothing for ms <= 0).
void QVSerialSleepMs(int ms);

#endif
