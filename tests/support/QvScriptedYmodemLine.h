// QvScriptedYmodemLine: an in-memory line for the YMODEM sender: a scripted receiver on a
// clock of its own, and a record of what the sender wrote and what it read after each write.
//
// The receiver takes its steps in order, on its own clock (0 at the start):
// - Reply(bytes): the bytes arrive, readable once the line's clock has reached the receiver's;
// - Silence(ms): the receiver's clock moves on by ms;
// - AwaitWrite(): the receiver waits for the sender's next write not yet awaited (each await
//   takes one write, in order) and goes on at the time of that write, if that is later;
// - HangUp(): once the line's clock has reached the receiver's, the line is gone: reads find
//   nothing and writes fail (and are not recorded).
// The line's clock moves only with Pause, so a transfer takes no real time and every run of a
// script is the same. Read hands out what has arrived, oldest first, at most maxLength bytes.
#ifndef QUVO_TESTS_SUPPORT_QVSCRIPTEDYMODEMLINE_H
#define QUVO_TESTS_SUPPORT_QVSCRIPTEDYMODEMLINE_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "QVFWUpdate/QvYmodemLine.h"

namespace quvo::test {

class QvScriptedYmodemLine : public iQvYmodemLine {
 public:
  using Bytes = std::vector<uint8_t>;

  QvScriptedYmodemLine& Reply(const uint8_t* bytes, size_t length) {
    steps_.push_back(Step{Step::kReply, script_.size(), length, 0.0});
    script_.insert(script_.end(), bytes, bytes + length);
    return *this;
  }
  QvScriptedYmodemLine& Reply(const Bytes& bytes) { return Reply(bytes.data(), bytes.size()); }
  QvScriptedYmodemLine& Silence(double ms) {
    steps_.push_back(Step{Step::kSilence, 0, 0, ms});
    return *this;
  }
  QvScriptedYmodemLine& AwaitWrite() {
    steps_.push_back(Step{Step::kAwaitWrite, 0, 0, 0.0});
    return *this;
  }
  QvScriptedYmodemLine& HangUp() {
    steps_.push_back(Step{Step::kHangUp, 0, 0, 0.0});
    return *this;
  }

  int Read(unsigned char* buffer, unsigned maxLength, unsigned long& count) override {
    Advance();
    ++reads_;
    count = 0;
    if (gone_ || arrivedFrom_ == arrivedTo_ || maxLength == 0) return 0;
    count = std::min<unsigned long>(maxLength, arrivedTo_ - arrivedFrom_);
    const uint8_t* from = script_.data() + arrivedFrom_;
    std::copy(from, from + count, buffer);
    heard_.insert(heard_.end(), from, from + count);
    arrivedFrom_ += count;
    return 1;
  }
  int Write(const unsigned char* bytes, unsigned length, unsigned long& written) override {
    Advance();
    written = 0;
    if (gone_) {
      ++failedWrites_;
      return 0;
    }
    writes_.emplace_back(bytes, bytes + length);
    writeTimes_.push_back(nowMs_);
    heardFrom_.push_back(heard_.size());
    written = length;
    return 1;
  }
  double NowMs() override { return nowMs_; }
  void Pause(long ns) override {
    nowMs_ += static_cast<double>(ns) / 1.0e6;
    ++pauses_;
  }

  // Every write that went out, in order.
  const std::vector<Bytes>& Writes() const { return writes_; }
  // The bytes the sender read after write k and before the next one; k = -1: before the
  // first write.
  Bytes HeardAfter(long k) const {
    const size_t from = k < 0 ? 0 : heardFrom_[static_cast<size_t>(k)];
    const size_t to = static_cast<size_t>(k + 1) < heardFrom_.size() ? heardFrom_[static_cast<size_t>(k + 1)] : heard_.size();
    return Bytes(heard_.begin() + static_cast<long>(from), heard_.begin() + static_cast<long>(to));
  }
  int FailedWrites() const { return failedWrites_; }
  long Reads() const { return reads_; }
  long Pauses() const { return pauses_; }

 private:
  struct Step {
    enum Kind { kReply, kSilence, kAwaitWrite, kHangUp } kind;
    size_t offset;  // a reply's bytes in script_
    size_t length;
    double ms;
  };

  // Takes every step the receiver can take by the line's clock.
  void Advance() {
    for (; next_ < steps_.size(); ++next_) {
      const Step& step = steps_[next_];
      switch (step.kind) {
        case Step::kReply:
          if (receiverMs_ > nowMs_) return;
          // Replies are kept in script order, so what has arrived unread is one stretch.
          arrivedTo_ = step.offset + step.length;
          break;
        case Step::kSilence:
          receiverMs_ += step.ms;
          break;
        case Step::kAwaitWrite:
          if (awaited_ >= writeTimes_.size()) return;
          receiverMs_ = std::max(receiverMs_, writeTimes_[awaited_++]);
          break;
        case Step::kHangUp:
          if (receiverMs_ > nowMs_) return;
          gone_ = true;
          break;
      }
    }
  }

  Bytes script_;  // the bytes of every reply, in script order
  std::vector<Step> steps_;
  size_t next_ = 0;
  double receiverMs_ = 0.0;
  double nowMs_ = 0.0;
  size_t awaited_ = 0;
  bool gone_ = false;
  size_t arrivedFrom_ = 0;  // arrived and unread: script_[arrivedFrom_, arrivedTo_)
  size_t arrivedTo_ = 0;
  std::vector<Bytes> writes_;
  std::vector<double> writeTimes_;
  Bytes heard_;                   // everything the sender read
  std::vector<size_t> heardFrom_;  // where in heard_ the reads after each write begin
  int failedWrites_ = 0;
  long reads_ = 0;
  long pauses_ = 0;
};

}  // namespace quvo::test

#endif
