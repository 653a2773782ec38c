// The sequence rule of the frame stream, free of sockets, locks and threads: which packet is
// taken as the newest.
//
// Newest wins: a packet is taken when its sequence number is above the newest taken so far,
// but only by a step the stream can have made since that one arrived (kQVSequenceJumpSlack
// frames plus one per frame period at kQVSequenceMaxRateHz, above any Transponder's rate). A number far ahead (a stray or forged
// datagram, random bytes that happen to frame) is refused, so it cannot stop the stream.
// Refused packets whose numbers keep rising by plausible steps among themselves form a run;
// a run of kQVSequenceResyncFrames with nothing taken meanwhile means the newest came from an
// outlier (the first packet after a reset, or a jump within the slack) or the Transponder
// renumbered: the gate then follows the run. While the real stream goes on above the newest,
// a run of old or foreign numbers is broken up by every packet taken.
#ifndef QUVO_QVNETWORK_QVSEQUENCEGATE_H
#define QUVO_QVNETWORK_QVSEQUENCEGATE_H

#include <stdint.h>

static const uint64_t kQVSequenceJumpSlack = 64;  // frames
static const int kQVSequenceResyncFrames = 4;
static const int kQVSequenceMaxRateHz = 1000;

struct QvSequenceGate {
  int hasNewest;      // 0 after a reset: the next packet is taken whatever its number
  uint64_t newest;    // sequence number of the newest packet taken
  double newestTick;  // ms tick of its arrival
  int runLength;      // refused packets in plausible order since the last one taken
  uint64_t runLast;
  double runTick;
};

void QVResetSequenceGate(QvSequenceGate* gate);
// 1 when the packet numbered sequence, arriving at nowMs (ms tick), is taken as the newest.
int QVOfferSequence(QvSequenceGate* gate, uint64_t sequence, double nowMs);

#endif
