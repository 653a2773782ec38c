// The sequence rule of the frame stream.
#include "QvNetwork/QvSequenceGate.h"

namespace {

// 1 when next can follow from (number, at tick) by nowMs.
int QVPlausibleStep(uint64_t number, double tick, uint64_t next, double nowMs) {
  if (next <= number) return 0;
  const double elapsedMs = nowMs > tick ? nowMs - tick : 0.0;
  // A packet 20 ms after the newest may be up to 64 + 20 = 84 numbers ahead; a tick that went
  // backwards counts as 0 ms and leaves 64.
  const double reach = static_cast<double>(kQVSequenceJumpSlack) + elapsedMs * kQVSequenceMaxRateHz / 1000.0;
  return static_cast<double>(next - number) <= reach ? 1 : 0;
}

int QVTake(QvSequenceGate* gate, uint64_t sequence, double nowMs) {
  gate->hasNewest = 1;
  gate->newest = sequence;
  gate->newestTick = nowMs;
  // Zero also marks runLast and runTick as stale, since they are read only while runLength is
  // above 0.
  gate->runLength = 0;
  return 1;
}

}  // namespace

void QVResetSequenceGate(QvSequenceGate* gate) { *gate = QvSequenceGate{0, 0, 0.0, 0, 0, 0.0}; }

int QVOfferSequence(QvSequenceGate* gate, uint64_t sequence, double nowMs) {
  if (gate->hasNewest == 0 || QVPlausibleStep(gate->newest, gate->newestTick, sequence, nowMs) == 1) {
    return QVTake(gate, sequence, nowMs);
  }
  // Compared with the last refused packet, not the newest: with newest at 5000, closely spaced
  // packets 10, 11 and 12 are refused and 13 is taken.
  const int continues = gate->runLength > 0 && QVPlausibleStep(gate->runLast, gate->runTick, sequence, nowMs) == 1;
  gate->runLength = continues ? gate->runLength + 1 : 1;
  gate->runLast = sequence;
  gate->runTick = nowMs;
  if (gate->runLength >= kQVSequenceResyncFrames) return QVTake(gate, sequence, nowMs);
  return 0;
}
