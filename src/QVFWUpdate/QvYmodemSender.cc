// The YMODEM conversation and its blocks.
#include "QVFWUpdate/QvYmodemSender.h"

#include <stdio.h>
#include <string.h>

#include "QVFWUpdate/QvFWULog.h"
#include "QVFWUpdate/QvFWUTuning.h"
#include "QVFWUpdate/QvFWUpdater.h"

namespace {

// Pause between two looks for a reply: short at first, since a receiver that answers at once
// answers within a block's line time (5.8 ms at 230400 baud), longer once the wait has gone
// on, so that a long wait costs little.
constexpr long kQuickSliceNs = 100000;   // 0.1 ms
// Used from kQuickPhaseMs after the start of a wait until its end.
constexpr long kSlowSliceNs = 1000000;   // 1 ms
constexpr double kQuickPhaseMs = 20.0;   // how long the short pauses are used

// Answers that end a wait: what the step waits for, and the refusals that end it early.
const char kAckOrRefusal[] = {static_cast<char>(kQVYmodemACK), static_cast<char>(kQVYmodemNAK),
                              static_cast<char>(kQVYmodemCAN), 0};
// The lists end in 0 because AwaitByte searches them with strchr.
const char kRequestOrRefusal[] = {static_cast<char>(kQVYmodemRequest), static_cast<char>(kQVYmodemNAK),
                                  static_cast<char>(kQVYmodemCAN), 0};
// NAK and CAN are absent here, so while waiting for the start AwaitByte passes over them as other
// bytes.
const char kStartOrRefuse[] = {static_cast<char>(kQVYmodemRequest), static_cast<char>(kQVYmodemRefuse), 0};
const char kRequestOnly[] = {static_cast<char>(kQVYmodemRequest), 0};

}  // namespace

iQvYmodemSender::iQvYmodemSender(iQvUSBDevice* target, const char* name, const unsigned char* data,
                                 unsigned size, int part, iQCriticalSection* lock, KeepGoing goOn)
    : iQvYmodemSender(target, nullptr, name, data, size, part, lock, goOn) {}

iQvYmodemSender::iQvYmodemSender(iQvYmodemLine* over, const char* name, const unsigned char* data,
                                 unsigned size, int part, iQCriticalSection* lock, KeepGoing goOn)
    : iQvYmodemSender(nullptr, over, name, data, size, part, lock, goOn) {}

// Both public constructors end here. A given line wins over the device; with neither, line stays
// null and YmodemUploadFile returns at once. line may point at this object's own serialLine, so a
// copied sender would talk through the other object. The name and the image are kept as pointers
// and must outlive the sender. Null data forces the size to 0, so the data loop never reads it.
iQvYmodemSender::iQvYmodemSender(iQvUSBDevice* target, iQvYmodemLine* over, const char* name,
                                 const unsigned char* data, unsigned size, int part, iQCriticalSection* lock,
                                 KeepGoing goOn)
    : serialLine(target),
      line(over != nullptr ? over : (target != nullptr ? &serialLine : nullptr)),
      fileName(name != nullptr ? name : ""),
      firmwareData(data),
      firmwareSize(data != nullptr ? size : 0),
      partID(part),
      imageLock(lock),
      keepGoing(goOn),
      progress(0.0f),
      crc16(CRC16CITT::Zeros),
      block{},
      crc{},
      packet{},
      pending{},
      pendingLength(0) {}

// The digits get their room first and the name takes what is left. For 128 bytes and size 70000 (5
// digits) the name may use 128 - 2 - 5 = 121 bytes; the digits then fill bytes 122 to 126 and byte
// 127 stays zero.
void iQvYmodemSender::BuildHeaderData(const char* name, unsigned size, unsigned char* data, int dataLength) {
  if (data == nullptr || dataLength <= 0) return;
  memset(data, 0, static_cast<size_t>(dataLength));
  char digits[16];
  const int digitCount = snprintf(digits, sizeof(digits), "%u", size);
  // Name, its zero byte, the digits and a zero byte that ends them.
  int room = dataLength - 2 - digitCount;
  if (room < 0) room = 0;
  const size_t nameLength = name != nullptr ? strnlen(name, static_cast<size_t>(room)) : 0;
  if (nameLength > 0) memcpy(data, name, nameLength);
  // In a buffer too short for them the digits are left out whole, not cut to a wrong size.
  if (static_cast<int>(nameLength) + 1 + digitCount <= dataLength) {
    memcpy(data + nameLength + 1, digits, static_cast<size_t>(digitCount));
  }
}

int iQvYmodemSender::SendYmodemPacket(unsigned char header, int blockNumber, int blockComplement,
                                      const unsigned char* data, int dataLength, const unsigned char* check,
                                      int crcLength) {
  // Keeps the copies below inside packet: 3 + 128 + 2 = 133 bytes just fit, and a larger block is
  // refused before anything is written.
  if (dataLength < 0 || crcLength < 0 || 3 + dataLength + crcLength > kQVYmodemPacketBytes) return 0;
  packet[0] = header;
  packet[1] = static_cast<unsigned char>(blockNumber & 0xFF);
  packet[2] = static_cast<unsigned char>(blockComplement & 0xFF);
  if (dataLength > 0) memcpy(packet + 3, data, static_cast<size_t>(dataLength));
  if (crcLength > 0) memcpy(packet + 3 + dataLength, check, static_cast<size_t>(crcLength));
  const unsigned length = static_cast<unsigned>(3 + dataLength + crcLength);
  unsigned long written = 0;
  // Whatever came before this block does not answer it.
  pendingLength = 0;
  // A partial write counts as a failure, since the receiver would be left with an incomplete
  // block.
  return line->Write(packet, length, written) != 0 && written == length ? 1 : 0;
}

int iQvYmodemSender::SendYmodemInitialPacket(unsigned char header, int blockNumber, int blockComplement,
                                             unsigned char* data, int dataLength, unsigned char* check,
                                             int crcLength) {
  // Fills the caller's data and check buffers, which is what lets YmodemUploadFile repeat the
  // header through SendYmodemPacket without building it again.
  BuildHeaderData(fileName, firmwareSize, data, dataLength);
  crc16.ComputeChecksumBytes(data, dataLength, check);
  return SendYmodemPacket(header, blockNumber, blockComplement, data, dataLength, check, crcLength);
}

int iQvYmodemSender::SendYmodemClosingPacket(unsigned char header, int blockNumber, int blockComplement,
                                             unsigned char* data, int dataLength, unsigned char* check,
                                             int crcLength) {
  // The data goes out as the caller left it, so the caller must have zeroed it.
  crc16.ComputeChecksumBytes(data, dataLength, check);
  return SendYmodemPacket(header, blockNumber, blockComplement, data, dataLength, check, crcLength);
}

int iQvYmodemSender::WriteByte(unsigned char byte) {
  unsigned long written = 0;
  const unsigned length = 1;
  // Drops leftover answers, so that an ACK for the last data block cannot pass for the answer to
  // EOT.
  pendingLength = 0;
  return line->Write(&byte, length, written) != 0 && written == 1 ? 1 : 0;
}

void iQvYmodemSender::PullReplies() {
  unsigned char reply[kQVYmodemReplyBytes];
  unsigned long count = 0;
  const unsigned maxLength = sizeof(reply);
  // Nothing arrived, or the line is gone: the pending bytes stay as they are and the caller's time
  // limit decides.
  if (line->Read(reply, maxLength, count) == 0 || count == 0) return;
  if (count > sizeof(reply)) count = sizeof(reply);
  // Keep the newest bytes when a chatty receiver overfills the pending store.
  const int incoming = static_cast<int>(count);
  // With 200 bytes pending and 100 incoming, 300 exceeds 256, so 156 old bytes are kept and the
  // oldest 44 are dropped.
  const int keep = pendingLength + incoming > kQVYmodemReplyBytes ? kQVYmodemReplyBytes - incoming : pendingLength;
  if (keep < pendingLength) memmove(pending, pending + (pendingLength - keep), static_cast<size_t>(keep));
  memcpy(pending + keep, reply, static_cast<size_t>(incoming));
  pendingLength = keep + incoming;
}

// Alternates between looking at the line and short pauses. Wanted bytes come back as positive
// values, so they cannot be mistaken for the negative kStopped and kNothing.
int iQvYmodemSender::AwaitByte(const char* wanted, int ms, bool* sawOther) {
  if (sawOther != nullptr) *sawOther = false;
  const double start = line->NowMs();
  const double deadline = start + (ms > 0 ? ms : 0);
  int examined = 0;
  for (;;) {
    // The look comes before the time check, so even a wait of 0 ms examines what has already
    // arrived.
    PullReplies();
    for (; examined < pendingLength; ++examined) {
      const unsigned char byte = pending[examined];
      // strchr also finds the terminator of the list, so without the test for 0 a zero byte from
      // the line would count as wanted.
      if (byte != 0 && strchr(wanted, static_cast<char>(byte)) != nullptr) {
        const int rest = pendingLength - examined - 1;
        // When ACK and 'C' arrive in one read, the wait for ACK takes the first and leaves 'C' for
        // the next wait, which then ends at its first look.
        memmove(pending, pending + examined + 1, static_cast<size_t>(rest));
        pendingLength = rest;
        return byte;
      }
      // Stays set even if a wanted byte follows; callers use it to tell noise from silence after
      // kNothing.
      if (sawOther != nullptr) *sawOther = true;
    }
    pendingLength = 0;
    examined = 0;
    // Asked after the pending bytes are examined, so an answer that has already arrived wins over
    // a stop.
    if (keepGoing != nullptr && keepGoing() == 0) return kStopped;
    const double now = line->NowMs();
    const double left = deadline - now;
    if (left <= 0.0) return kNothing;
    const long slice = now - start < kQuickPhaseMs ? kQuickSliceNs : kSlowSliceNs;
    // The added nanosecond keeps the pause above zero and carries it past the deadline: 0.5 ms
    // left gives 500001 ns.
    const long leftNs = static_cast<long>(left * 1.0e6) + 1;
    line->Pause(leftNs < slice ? leftNs : slice);
  }
}

int iQvYmodemSender::SendBlockUntilTaken(int blockNumber, bool closing, int ms, bool* sawOther) {
  int answer = kNothing;
  for (int attempt = 0; attempt < kQVYmodemTries; ++attempt) {
    const int sent =
        closing && attempt == 0
            ? SendYmodemClosingPacket(kQVYmodemSOH, 0, 0xFF, block, kQVYmodemBlockBytes, crc, kQVYmodemCrcBytes)
            : SendYmodemPacket(kQVYmodemSOH, blockNumber, 255 - blockNumber, block, kQVYmodemBlockBytes, crc,
                               kQVYmodemCrcBytes);
    if (sent == 0) return kUnwritten;
    answer = AwaitByte(kAckOrRefusal, ms, sawOther);
    if (answer != kQVYmodemNAK) break;
  }
  return answer;
}

// Returns 0 so that a failing step can report its code and leave YmodemUploadFile in one
// statement.
int iQvYmodemSender::Fail(int code) {
  QVFWUOnError(partID, code);
  return 0;
}

int iQvYmodemSender::YmodemUploadFile() {
  if (line == nullptr) return 0;
  memset(block, 0, sizeof(block));
  memset(crc, 0, sizeof(crc));
  pendingLength = 0;
  progress = 0.0f;
  bool sawOther = false;

  // The receiver asks for CRC blocks with 'C' (or refuses with 0x12).
  const int start = AwaitByte(kStartOrRefuse, kQVYmodemTries * qvFWUReceiverWaitMs, &sawOther);
  if (start == kQVYmodemRefuse) return Fail(-4);
  if (start != kQVYmodemRequest) return Fail(-3);

  // Header block, until acknowledged; built once, then sent again as it is.
  int acknowledged = 0;
  for (int attempt = 0; attempt < kQVYmodemTries && acknowledged == 0; ++attempt) {
    const int sentHeader =
        attempt == 0
            ? SendYmodemInitialPacket(kQVYmodemSOH, 0, 0xFF, block, kQVYmodemBlockBytes, crc, kQVYmodemCrcBytes)
            : SendYmodemPacket(kQVYmodemSOH, 0, 0xFF, block, kQVYmodemBlockBytes, crc, kQVYmodemCrcBytes);
    if (sentHeader == 0) return Fail(-5);
    const int answer = AwaitByte(kAckOrRefusal, qvFWUHeaderAckWaitMs, &sawOther);
    if (answer == kStopped) return Fail(-5);
    if (answer == kQVYmodemACK) acknowledged = 1;
  }
  if (acknowledged == 0) return Fail(-5);
  QV_FWU_LOG("Send initial packet success.");

  // The receiver asks for the data; an answer that is no request ends the transfer, silence
  // does not.
  const int request = AwaitByte(kRequestOrRefusal, qvFWUDataRequestWaitMs, &sawOther);
  if (request == kStopped) return Fail(-5);
  if (request == kQVYmodemNAK || request == kQVYmodemCAN || (request == kNothing && sawOther)) return Fail(-5);

  // Data blocks, each again after a NAK.
  unsigned sent = 0;
  int blockNumber = 0;
  for (;;) {
    memset(block, 0, sizeof(block));
    const unsigned left = firmwareSize - sent;
    const unsigned chunk = left < static_cast<unsigned>(kQVYmodemBlockBytes) ? left : kQVYmodemBlockBytes;
    if (chunk == 0) break;
    if (imageLock == nullptr) {
      memcpy(block, firmwareData + sent, chunk);  // an image of the sender's own
    } else {
      QVLockGuard lock(imageLock, kQVFWUImageLockId);
      if (lock.Locked() == 0) return Fail(-6);  // a shared image is read under its lock or not at all
      memcpy(block, firmwareData + sent, chunk);
    }
    blockNumber = (blockNumber + 1) % 256;
    crc16.ComputeChecksumBytes(block, kQVYmodemBlockBytes, crc);
    const int answer = SendBlockUntilTaken(blockNumber, false, qvFWUBlockAckWaitMs, &sawOther);
    if (answer == kStopped || answer == kUnwritten) return Fail(-6);
    if (answer == kQVYmodemNAK || answer == kQVYmodemCAN || (answer == kNothing && sawOther)) return Fail(-6);
    sent += chunk;
    progress = static_cast<float>(sent) / static_cast<float>(firmwareSize);
    QVFWUOnUpdate(partID, 2, progress);
    if (chunk < static_cast<unsigned>(kQVYmodemBlockBytes)) break;
  }

  // EOT, again for each NAK.
  int eotAcknowledged = 0;
  for (int attempt = 0; attempt < kQVYmodemTries; ++attempt) {
    if (WriteByte(kQVYmodemEOT) == 0) return Fail(-7);
    const int answer = AwaitByte(kAckOrRefusal, qvFWUEotAckWaitMs, &sawOther);
    if (answer == kStopped) return Fail(-7);
    if (answer == kQVYmodemACK) {
      eotAcknowledged = 1;
      break;
    }
    if (answer == kQVYmodemNAK) {
      if (attempt + 1 == kQVYmodemTries) return Fail(-7);
      continue;
    }
    if (answer == kQVYmodemCAN || sawOther) return Fail(-7);
    break;  // silence counts as delivered
  }
  // After the acknowledge the receiver asks for the next header; a block sent before that
  // would be lost.
  if (eotAcknowledged == 1 && AwaitByte(kRequestOnly, qvFWUClosingRequestWaitMs, &sawOther) == kStopped) {
    return Fail(-8);
  }

  // Closing block: block 0 with 128 zero bytes.
  memset(block, 0, sizeof(block));
  const int closing = SendBlockUntilTaken(0, true, qvFWUClosingAckWaitMs, &sawOther);
  if (closing == kStopped || closing == kUnwritten) return Fail(-8);
  if (closing == kQVYmodemNAK || closing == kQVYmodemCAN || (closing == kNothing && sawOther)) return Fail(-8);

  PullReplies();  // a last answer, not examined
  pendingLength = 0;
  progress = 1.0f;
  QVFWUOnUpdate(partID, 3, 1.0f);
  return 1;
}
