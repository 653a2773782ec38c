// Exported timing values of the firmware update: the YMODEM waits, the waiting update's
// status poll and limit, and the wait for the updater's threads at release.
//
// Every wait is an upper bound that ends as soon as the byte it waits for has arrived, so a
// receiver that answers at once is served at once. The device detection uses the serial
// probe's own values (qvSerialProbeSleepMs, qvSerialReplyTimeoutMs). Set these from the host
// thread before an update starts; they are read when used.
#ifndef QUVO_QVFWUPDATE_QVFWUTUNING_H
#define QUVO_QVFWUPDATE_QVFWUTUNING_H

#include "quvo/QvExport.h"

extern "C" {
// Wait for the receiver's 'C' (or refusal 0x12), per read of up to 10 (1000 ms).
QV_API extern int qvFWUReceiverWaitMs;
// Wait for the acknowledge of the header block, per attempt of up to 10 (1000 ms).
QV_API extern int qvFWUHeaderAckWaitMs;
// Wait for the receiver's 'C' that asks for the data after the header (1000 ms).
QV_API extern int qvFWUDataRequestWaitMs;
// Wait for the acknowledge of each data block (1000 ms).
QV_API extern int qvFWUBlockAckWaitMs;
// Wait for the acknowledge of EOT (3000 ms: lrzsz's rb acknowledges only after one quiet
// second).
QV_API extern int qvFWUEotAckWaitMs;
// Wait after the EOT acknowledge for the receiver's 'C' that asks for the next header
// (3000 ms: rb discards what comes within a second of its acknowledge, then asks).
QV_API extern int qvFWUClosingRequestWaitMs;
// Wait for the acknowledge of the closing block (500 ms).
QV_API extern int qvFWUClosingAckWaitMs;
// Longest pause between two status checks of a waiting update (1000 ms); a status report
// ends the pause at once.
QV_API extern int qvFWUStatusPollMs;
// Longest time a waiting update waits for the result (3600000 ms; 0: until the update has
// ended, which every step bounds on its own).
QV_API extern int qvFWUUpdateWaitLimitMs;
// Longest wait (ms) of the release for the detection and the transfers to end (2001); the
// wait ends as soon as the last of them has.
QV_API extern int qvFWUFinishWaitMs;
}

#endif
