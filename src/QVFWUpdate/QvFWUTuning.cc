// Defaults of the firmware-update timing values.
#include "QVFWUpdate/QvFWUTuning.h"

extern "C" {
int qvFWUReceiverWaitMs = 1000;
int qvFWUHeaderAckWaitMs = 1000;
int qvFWUDataRequestWaitMs = 1000;
int qvFWUBlockAckWaitMs = 1000;
int qvFWUEotAckWaitMs = 3000;
int qvFWUClosingRequestWaitMs = 3000;
int qvFWUClosingAckWaitMs = 500;
// WaitForResult takes 0 or less as 1 ms, so its loop still pauses.
int qvFWUStatusPollMs = 1000;
int qvFWUUpdateWaitLimitMs = 3600000;
// At 0 or below, WaitForThreadsToEnd looks without waiting.
int qvFWUFinishWaitMs = 2001;
}
