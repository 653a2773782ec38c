// The YMODEM sender against scripted receivers on an in-memory line (no real time passes):
// the answers around the protocol's edges that a well-behaved bootloader never gives —
// noise before the request, blocks sent again after NAK or silence, cancels at every step, stale
// answers — and what each one makes the sender write and report.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "QVFWUpdate/FirmwareTestSupport.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "support/QvScriptedYmodemLine.h"

namespace quvo::test {
namespace {

using Bytes = QvScriptedYmodemLine::Bytes;

// Each case plays one whole conversation: every answer is scripted on the line first, then the
// sender runs against it, and only then are the status, the sender's return value and the recorded
// writes compared. The scripted steps must stand in the order in which the sender works, namely
// request, header, data blocks, EOT and closing block, since an answer left over from one step
// could be taken for the answer to another. A case replaces just the steps it is about and keeps
// the default answers for the others.
constexpr uint8_t C = 'C';
constexpr uint8_t ACK = 0x06;
constexpr uint8_t NAK = 0x15;
constexpr uint8_t CAN = 0x18;
constexpr uint8_t REFUSE = 0x12;
// 128 + 128 + 44 bytes.
constexpr size_t kImageSize = 300;  // three data blocks

// What went out, counted by kind.
struct Sent {
  int headers = 0;
  int blocks = 0;
  int eots = 0;
  int closings = 0;
};

// Goes by the shape of each write: one byte is an EOT whatever its value, otherwise byte 1 is the
// block number and byte 3 the first data byte. This holds for fewer than 256 data blocks, because
// block 256 carries number 0 again and would be taken for a header or closing block.
Sent Count(const QvScriptedYmodemLine& line) {
  Sent sent;
  for (const Bytes& w : line.Writes()) {
    if (w.size() == 1) {
      ++sent.eots;
    } else if (w[1] != 0) {
      ++sent.blocks;
    } else if (w[3] != 0) {
      ++sent.headers;  // the name comes first
    } else {
      ++sent.closings;
    }
  }
  return sent;
}

// A receiver that answers each step as a bootloader does, or as the case says.
struct Receiver {
  std::function<void(QvScriptedYmodemLine&)> start = [](QvScriptedYmodemLine& l) { l.Reply({C}); };
  // Two answers to one write: ACK takes the header, and C then asks for the data.
  std::function<void(QvScriptedYmodemLine&)> header = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({ACK, C}); };
  std::function<void(QvScriptedYmodemLine&, int)> block = [](QvScriptedYmodemLine& l, int) {
    l.AwaitWrite().Reply({ACK});
  };
  std::function<void(QvScriptedYmodemLine&)> eot = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({ACK, C}); };
  std::function<void(QvScriptedYmodemLine&)> closing = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({ACK}); };

  // Queues the answers for the whole transfer; the sender is not running yet. The number handed to
  // block is 1 to 3, matching the three blocks of the image.
  void Script(QvScriptedYmodemLine& line) const {
    start(line);
    header(line);
    for (int n = 1; n <= 3; ++n) block(line, n);
    eot(line);
    closing(line);
  }
};

class YmodemLine : public FirmwareTest {
 protected:
  // Runs the transfer of a 300-byte image; the status it left.
  int Send(const Receiver& receiver, QvScriptedYmodemLine& line) {
    receiver.Script(line);
    // Clears what an earlier case left, so the status read below comes from this transfer.
    QVFWUResetStatus();
    const std::vector<uint8_t> image = MakeImage(kImageSize);
    iQvYmodemSender sender(&line, "fw.bin", image.data(), kImageSize, 1, nullptr, nullptr);
    result_ = sender.YmodemUploadFile();
    int states[2] = {};
    QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
    return states[0];
  }
  // Neither of the results 0 and 1 that the cases expect, so a missing transfer shows.
  int result_ = -1;
};

// Status 3 is a finished transfer; a negative one names the step that failed, from -3 for the
// request to -8 for the closing block. The counts tell a retry from a stop: a NAK at block 2 gives
// four block writes (1, 2, 2, 3), a cancel there gives two.
TEST_F(YmodemLine, AnswersAtEachStepDecideWhatIsSentAndReported) {
  struct Case {
    const char* what;
    std::function<void(Receiver&)> change;
    int status;
    Sent sent;
  };
  const Case cases[] = {
      {"a well-behaved receiver", [](Receiver&) {}, 3, {1, 3, 1, 1}},
      {"noise before the request is skipped",
       [](Receiver& r) { r.start = [](QvScriptedYmodemLine& l) { l.Reply({0x00, 'A', 0xFF, NAK, ACK}).Silence(5).Reply({C}); }; },
       3, {1, 3, 1, 1}},
      {"a refusal after noise", [](Receiver& r) { r.start = [](QvScriptedYmodemLine& l) { l.Reply({'x', REFUSE, C}); }; },
       -4, {0, 0, 0, 0}},
      {"a NAK of the header asks for it again",
       [](Receiver& r) { r.header = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({NAK}).AwaitWrite().Reply({ACK, C}); }; },
       3, {2, 3, 1, 1}},
      {"an unanswered header is sent again when its wait is over",
       [](Receiver& r) { r.header = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Silence(90).AwaitWrite().Reply({ACK, C}); }; },
       3, {2, 3, 1, 1}},
      {"a cancel of the header is not an acknowledge",
       [](Receiver& r) {
         // A single cancel does not stop the header's retries: the silence after it uses up the
         // remaining sends, ten in all.
         r.header = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({CAN, CAN}); };
         // The later steps must stay empty here. Their default ACKs would be released by the
         // repeated headers and taken as the header's acknowledge.
         r.block = [](QvScriptedYmodemLine&, int) {};
         r.eot = r.closing = [](QvScriptedYmodemLine&) {};
       },
       -5, {10, 0, 0, 0}},
      {"a cancel instead of the data request",
       [](Receiver& r) { r.header = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({ACK, CAN, CAN}); }; }, -5,
       {1, 0, 0, 0}},
      {"a cancel of a data block",
       [](Receiver& r) {
         r.block = [](QvScriptedYmodemLine& l, int n) { l.AwaitWrite().Reply({n == 2 ? CAN : ACK}); };
       },
       -6, {1, 2, 0, 0}},
      {"a NAK asks for the data block again",
       [](Receiver& r) {
         r.block = [](QvScriptedYmodemLine& l, int n) {
           if (n == 2) l.AwaitWrite().Reply({NAK});
           l.AwaitWrite().Reply({ACK});
         };
       },
       3, {1, 4, 1, 1}},
      {"a data block answered with NAK ten times ends the transfer",
       [](Receiver& r) {
         r.block = [](QvScriptedYmodemLine& l, int n) {
           // All ten NAKs belong to block 1; for blocks 2 and 3 the loop does not run, as the
           // sender never gets to them.
           for (int i = 0; n == 1 && i < 10; ++i) l.AwaitWrite().Reply({NAK});
         };
         r.eot = r.closing = [](QvScriptedYmodemLine&) {};
       },
       -6, {1, 10, 0, 0}},
      {"noise after a data block",
       [](Receiver& r) { r.block = [](QvScriptedYmodemLine& l, int) { l.AwaitWrite().Reply({0x00}); }; }, -6,
       {1, 1, 0, 0}},
      {"silence after each data block counts as delivered",
       [](Receiver& r) { r.block = [](QvScriptedYmodemLine& l, int) { l.AwaitWrite(); }; }, 3, {1, 3, 1, 1}},
      {"a stale NAK that came before a block does not answer it",
       [](Receiver& r) {
         // The NAK is already waiting when block 1 goes out. The count stays at three blocks only
         // if the sender drops such old input instead of reading it as block 1's answer.
         r.header = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({ACK, C, NAK}); };
       },
       3, {1, 3, 1, 1}},
      {"a cancel of EOT", [](Receiver& r) { r.eot = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({CAN, CAN}); }; },
       -7, {1, 3, 1, 0}},
      {"a NAK asks for the closing block again",
       [](Receiver& r) { r.closing = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({NAK}).AwaitWrite().Reply({ACK}); }; },
       3, {1, 3, 1, 2}},
      {"a cancel of the closing block",
       [](Receiver& r) { r.closing = [](QvScriptedYmodemLine& l) { l.AwaitWrite().Reply({CAN, CAN}); }; }, -8,
       {1, 3, 1, 1}},
      {"a receiver gone at EOT",
       [](Receiver& r) { r.eot = [](QvScriptedYmodemLine& l) { l.HangUp(); }; }, -7, {1, 3, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver;
    c.change(receiver);
    QvScriptedYmodemLine line;
    EXPECT_EQ(Send(receiver, line), c.status);
    // The sender returns 1 only together with status 3; each error status goes with 0.
    EXPECT_EQ(result_, c.status == 3 ? 1 : 0);
    const Sent sent = Count(line);
    EXPECT_EQ(sent.headers, c.sent.headers);
    EXPECT_EQ(sent.blocks, c.sent.blocks);
    EXPECT_EQ(sent.eots, c.sent.eots);
    EXPECT_EQ(sent.closings, c.sent.closings);
  }
}

TEST_F(YmodemLine, AReceiverThatNeverAnswersCostsTheSumOfTheWaitsAndNoMore) {
  // Ten waits for the request, and nothing is sent.
  QvScriptedYmodemLine line;
  Receiver receiver;
  receiver.start = receiver.header = receiver.eot = receiver.closing = [](QvScriptedYmodemLine&) {};
  // Needs its own assignment, because block takes a second parameter that the other steps do not
  // have.
  receiver.block = [](QvScriptedYmodemLine&, int) {};
  EXPECT_EQ(Send(receiver, line), -3);
  EXPECT_TRUE(line.Writes().empty());
  // The line's own clock has moved by exactly the waits; the tolerance is for floating-point sums.
  EXPECT_NEAR(line.NowMs(), 10.0 * qvFWUReceiverWaitMs, 0.01);
}

}  // namespace
}  // namespace quvo::test
