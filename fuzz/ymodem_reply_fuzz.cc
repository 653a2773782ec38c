// libFuzzer target: the answers a YMODEM receiver gives the firmware sender.
//
// Entry point: iQvYmodemSender::YmodemUploadFile on a small image over an in-memory line
// (tests/support/QvScriptedYmodemLine.h) whose receiver follows a script read from the input;
// the line has its own clock, so a run takes no real time.
//
// Input: two control bytes, then the receiver's script.
//   selector bits 0-1 image size (300, 256, 100 or 0 bytes);
//            bit 2    every wait 0 ms instead of 1 ms;
//            bit 3    keepGoing answers 0 from call number 4 x the second byte on (the
//                     updater's release).
//   script   a step byte h: 0 waits for the sender's next write, 1-127 replies with the next
//            h bytes of the input, 0x80 hangs up, 0x81-0xFF is a silence of (h - 0x80) x 0.25 ms.
// Checks, from the receiver's side, with a CRC and block layout of the target's own:
// - every write is a well-formed block (SOH, number, complement, CRC of the data) or EOT, in
//   the order header blocks (at most 10, carrying "fuzz.bin", a zero byte and the size's
//   digits), data blocks 1, 2, ... with the image's bytes (zero padded), EOT (at most 10),
//   the closing block; a data block or the closing block goes again, as it was, only after
//   a NAK of it, 10 times at most; so the sender never writes more than the image and its
//   framing;
// - nothing goes out before a 'C' (and nothing after a refusal that came first), no data
//   block before an acknowledged header, nothing after keepGoing answered 0;
// - success (1, status 3, progress 1) only for a complete transfer whose header was
//   acknowledged and whose every data block's last send, last EOT and last closing block was
//   answered with an ACK or not at all (silence counts as delivered); an EOT is repeated only
//   after a NAK;
// - an error is one of -3..-8 and names the step the writes stopped at;
// - the transfer ends within the sum of its waits on the line's clock, and within a bounded
//   number of looks at the line, for any script.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "BootloaderProtocol.h"
#include "QVFWUpdate/QvFWUTuning.h"
#include "QVFWUpdate/QvFWUpdater.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "QvFuzzChunks.h"
#include "runtime/QvLog.h"
#include "support/QvScriptedYmodemLine.h"

namespace {

using quvo::test::QvScriptedYmodemLine;
using Bytes = QvScriptedYmodemLine::Bytes;
namespace bl = quvo::blsim;

const size_t kInputMax = 4096;  // script bytes used per input
const unsigned kImageSizes[4] = {300, 256, 100, 0};
const int kWaitMs = 1;
const int kTries = 10;  // 'C' waits, header attempts, sends of a block, EOT attempts
const char kFileName[] = "fuzz.bin";

void DropLog(const char*) {}

struct Run {
  bool stop = false;
  unsigned stopAt = 0;
  unsigned calls = 0;
  unsigned callLimit = 0;
  bool stopped = false;
  size_t writesAtStop = 0;
  const QvScriptedYmodemLine* line = nullptr;
};

Run* current = nullptr;

int KeepGoing() {
  Run& run = *current;
  ++run.calls;
  // A sender that keeps looking at the line past every limit hangs.
  QUVO_FUZZ_CHECK(run.calls <= run.callLimit);
  if (run.stop && run.calls >= run.stopAt) {
    if (!run.stopped) run.writesAtStop = run.line->Writes().size();
    run.stopped = true;
    return 0;
  }
  return 1;
}

void SetWaits(int ms) {
  qvFWUReceiverWaitMs = ms;
  qvFWUHeaderAckWaitMs = ms;
  qvFWUDataRequestWaitMs = ms;
  qvFWUBlockAckWaitMs = ms;
  qvFWUEotAckWaitMs = ms;
  qvFWUClosingRequestWaitMs = ms;
  qvFWUClosingAckWaitMs = ms;
}

void ReadScript(const uint8_t* data, size_t size, QvScriptedYmodemLine& line) {
  size_t at = 0;
  while (at < size) {
    const uint8_t step = data[at++];
    if (step == 0) {
      line.AwaitWrite();
    } else if (step < 0x80) {
      const size_t n = std::min<size_t>(step, size - at);
      line.Reply(data + at, n);
      at += n;
    } else if (step == 0x80) {
      line.HangUp();
    } else {
      line.Silence((step - 0x80) * 0.25);
    }
  }
}

// The receiver's CRC-16/XMODEM: a table of the simulator's bit-by-bit CRC of each byte value.
uint16_t BlockCrc(const uint8_t* data) {
  static const std::vector<uint16_t> table = [] {
    std::vector<uint16_t> t(256);
    for (unsigned i = 0; i < 256; ++i) {
      const uint8_t byte = static_cast<uint8_t>(i);
      t[i] = bl::Crc16Xmodem(&byte, 1);
    }
    return t;
  }();
  uint16_t crc = 0;
  for (size_t i = 0; i < bl::kBlockData; ++i) crc = static_cast<uint16_t>((crc << 8) ^ table[(crc >> 8) ^ data[i]]);
  return crc;
}

bool Has(const Bytes& bytes, uint8_t byte) { return std::find(bytes.begin(), bytes.end(), byte) != bytes.end(); }

// What a complete transfer writes, as the receiver sees it.
struct Seen {
  int headers = 0;
  size_t lastHeader = 0;
  size_t blocks = 0;
  std::vector<size_t> blockWrites;
  int eots = 0;
  std::vector<size_t> eotWrites;
  int lastBlockSends = 0;
  bool closing = false;
  int closings = 0;
  size_t closingWrite = 0;
};

Seen CheckWrites(const QvScriptedYmodemLine& line, const std::vector<uint8_t>& image) {
  const size_t blockCount = (image.size() + bl::kBlockData - 1) / bl::kBlockData;
  Bytes header(bl::kBlockData, 0);
  const std::string digits = std::to_string(image.size());
  memcpy(header.data(), kFileName, sizeof(kFileName));
  memcpy(header.data() + sizeof(kFileName), digits.data(), digits.size());

  Seen seen;
  size_t total = 0;
  const std::vector<Bytes>& writes = line.Writes();
  for (size_t k = 0; k < writes.size(); ++k) {
    const Bytes& w = writes[k];
    total += w.size();
    if (k > 0 && w == writes[k - 1] && (seen.closing || (seen.blocks > 0 && seen.eots == 0))) {
      // A data block or the closing block goes again, as it was, only when it was refused
      // with NAK.
      QUVO_FUZZ_CHECK(Has(line.HeardAfter(static_cast<long>(k) - 1), bl::kNAK));
      if (seen.closing) {
        seen.closingWrite = k;
        QUVO_FUZZ_CHECK(++seen.closings <= kTries);
      } else {
        seen.blockWrites.back() = k;
        QUVO_FUZZ_CHECK(++seen.lastBlockSends <= kTries);
      }
      continue;
    }
    QUVO_FUZZ_CHECK(!seen.closing);  // nothing after the closing block but its repeats
    if (w.size() == 1) {
      QUVO_FUZZ_CHECK(w[0] == bl::kEOT);
      QUVO_FUZZ_CHECK(seen.headers > 0 && seen.blocks == blockCount);
      // An EOT goes again only when the one before it was refused with NAK.
      if (seen.eots > 0) QUVO_FUZZ_CHECK(Has(line.HeardAfter(static_cast<long>(k) - 1), bl::kNAK));
      ++seen.eots;
      seen.eotWrites.push_back(k);
      QUVO_FUZZ_CHECK(seen.eots <= kTries);
      continue;
    }
    QUVO_FUZZ_CHECK(w.size() == bl::kBlockBytes);
    QUVO_FUZZ_CHECK(w[0] == bl::kSOH);
    QUVO_FUZZ_CHECK(w[2] == 255 - w[1]);
    // A block sent again as it was (a header's retry) was checked the first time.
    if (k == 0 || w != writes[k - 1]) {
      const uint16_t crc = BlockCrc(w.data() + 3);
      QUVO_FUZZ_CHECK(w[131] == (crc >> 8) && w[132] == (crc & 0xFF));
    }
    const Bytes data(w.begin() + 3, w.begin() + 3 + bl::kBlockData);
    if (seen.eots > 0) {
      QUVO_FUZZ_CHECK(w[1] == 0 && std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));
      seen.closing = true;
      seen.closings = 1;
      seen.closingWrite = k;
    } else if (seen.blocks == 0 && w[1] == 0) {
      QUVO_FUZZ_CHECK(data == header);
      ++seen.headers;
      seen.lastHeader = k;
      QUVO_FUZZ_CHECK(seen.headers <= kTries);
    } else {
      // A data block: the next number, the next bytes of the image; only after the header
      // was acknowledged, and never one more than the image needs.
      QUVO_FUZZ_CHECK(seen.headers > 0);
      if (seen.blocks == 0) QUVO_FUZZ_CHECK(Has(line.HeardAfter(static_cast<long>(seen.lastHeader)), bl::kACK));
      QUVO_FUZZ_CHECK(seen.blocks < blockCount);
      QUVO_FUZZ_CHECK(w[1] == (seen.blocks + 1) % 256);
      Bytes expected(bl::kBlockData, 0);
      const size_t from = seen.blocks * bl::kBlockData;
      const size_t n = std::min(bl::kBlockData, image.size() - from);
      std::copy(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + n), expected.begin());
      QUVO_FUZZ_CHECK(data == expected);
      seen.blockWrites.push_back(k);
      seen.lastBlockSends = 1;
      ++seen.blocks;
    }
  }
  QUVO_FUZZ_CHECK(total <= (kTries + blockCount * kTries + kTries) * bl::kBlockBytes + kTries);
  if (!writes.empty()) {
    // The receiver asked first: its 'C' came before any refusal.
    const Bytes& before = line.HeardAfter(-1);
    const auto first = std::find_if(before.begin(), before.end(),
                                    [](uint8_t b) { return b == bl::kRequest || b == bl::kRefuse; });
    QUVO_FUZZ_CHECK(first != before.end() && *first == bl::kRequest);
  }
  return seen;
}

// A block counts as delivered when its answer held an ACK or was silence.
bool Delivered(const QvScriptedYmodemLine& line, size_t write) {
  const Bytes& answer = line.HeardAfter(static_cast<long>(write));
  return answer.empty() || Has(answer, bl::kACK);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QvBindDebugLogCallback(DropLog);
  if (size < 2) return 0;
  const unsigned selector = data[0];
  const size_t length = size - 2 < kInputMax ? size - 2 : kInputMax;
  const int waitMs = (selector & 4) != 0 ? 0 : kWaitMs;
  SetWaits(waitMs);

  const unsigned imageSize = kImageSizes[selector & 3];
  std::vector<uint8_t> image(imageSize);
  for (unsigned i = 0; i < imageSize; ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  const size_t blockCount = (imageSize + bl::kBlockData - 1) / bl::kBlockData;

  QvScriptedYmodemLine line;
  ReadScript(data + 2, length, line);

  // Every wait looks at the line at most once per 0.1 ms pause and once more at its end;
  // the waits: the receiver's (10 in one), the header's 10, the data request, 10 per data
  // block, 10 EOTs, the closing request and 10 for the closing block.
  const unsigned waits = 1 + kTries + 1 + static_cast<unsigned>(blockCount) * kTries + kTries + 1 + kTries;
  const double waitedMs =
      waitMs * (kTries + kTries + 1 + static_cast<double>(blockCount) * kTries + kTries + 1 + kTries);
  Run run;
  run.stop = (selector & 8) != 0;
  run.stopAt = 4u * data[1];
  run.line = &line;
  run.callLimit = waits * (static_cast<unsigned>(waitMs * kTries) * 10 + 3);
  current = &run;
  QVFWUResetStatus();
  iQvYmodemSender sender(&line, kFileName, imageSize > 0 ? image.data() : nullptr, imageSize, 1, nullptr, KeepGoing);
  const int result = sender.YmodemUploadFile();
  current = nullptr;

  int state1 = 0;
  int state2 = 0;
  QvQueryFirmwareUpdateStatus(&state1, &state2, nullptr, nullptr);
  QUVO_FUZZ_CHECK(result == 0 || result == 1);
  QUVO_FUZZ_CHECK(state2 == 0);
  QUVO_FUZZ_CHECK(line.NowMs() <= waitedMs + 0.01);
  const float progress = sender.GetProgress();
  QUVO_FUZZ_CHECK(progress >= 0.0f && progress <= 1.0f);

  const Seen seen = CheckWrites(line, image);
  if (run.stopped) QUVO_FUZZ_CHECK(result == 0 && line.Writes().size() == run.writesAtStop);
  if (result == 1) {
    QUVO_FUZZ_CHECK(state1 == 3 && progress == 1.0f);
    QUVO_FUZZ_CHECK(seen.blocks == blockCount && seen.eots > 0 && seen.closing);
    QUVO_FUZZ_CHECK(Has(line.HeardAfter(static_cast<long>(seen.lastHeader)), bl::kACK));
    for (size_t k : seen.blockWrites) QUVO_FUZZ_CHECK(Delivered(line, k));
    QUVO_FUZZ_CHECK(Delivered(line, seen.eotWrites.back()));
    QUVO_FUZZ_CHECK(Delivered(line, seen.closingWrite));
    return 0;
  }
  // The error names the step the writes stopped at.
  switch (state1) {
    case -3:
      QUVO_FUZZ_CHECK(line.Writes().empty());
      QUVO_FUZZ_CHECK(!Has(line.HeardAfter(-1), bl::kRequest) && !Has(line.HeardAfter(-1), bl::kRefuse));
      break;
    case -4:
      QUVO_FUZZ_CHECK(line.Writes().empty() && Has(line.HeardAfter(-1), bl::kRefuse));
      break;
    case -5:
      QUVO_FUZZ_CHECK(seen.blocks == 0 && seen.eots == 0);
      break;
    case -6:
      QUVO_FUZZ_CHECK(seen.headers > 0 && seen.eots == 0 && blockCount > 0);
      break;
    case -7:
      QUVO_FUZZ_CHECK(seen.blocks == blockCount && !seen.closing);
      break;
    case -8:
      QUVO_FUZZ_CHECK(seen.blocks == blockCount);
      break;
    default:
      QUVO_FUZZ_CHECK(false);
  }
  return 0;
}
