// One simulated device on a pseudo-terminal: it answers the device-information probe as an
// upper-body or lower-body unit, as a unit in bootloader mode ("BL"), or not at all, and then
// receives a firmware image as a YMODEM receiver (128-byte CRC blocks) that records what it
// got. A block judged bad (wrong complement or CRC) is answered with NAK, and what came after
// it is dropped, so that the block sent again starts afresh. Faults are injected on request:
// a refusal (0x12), no 'C', a header, data block, EOT or closing block answered with NAK, an
// answer other than 'C' after the header, a data block damaged on the line once, stray bytes
// on the line just before a data block, and a hang-up that closes the pty when a given data
// block or the EOT arrives.
//
// The port keeps the terminal side of the pty open itself, so the line stays up while the
// host opens and closes it. Its own thread serves the pty; every member may be called from
// any thread.
#ifndef QUVO_SIM_BOOTLOADER_BOOTLOADERPORT_H
#define QUVO_SIM_BOOTLOADER_BOOTLOADERPORT_H

#include <stdint.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quvo::blsim {

enum class Identity {
  kUpper,       // a unit of the upper body (part 1)
  kLower,       // a unit of the lower body (part 2)
  kBootloader,  // a unit in bootloader mode: its answer holds "BL"
  kSilent,      // never answers, never asks for a transfer
};

enum class Fault {
  kNone,
  kRefuse,           // answers with 0x12 where a receiver sends 'C'
  kNoRequest,        // never sends 'C'
  kHeaderNak,        // answers every header block with NAK
  kHeaderNoRequest,  // acknowledges the header, then sends 'X' instead of 'C'
  kDataNak,          // answers data block faultBlock with NAK, every time it comes
  kDataDamagedOnce,  // data block faultBlock arrives with one data byte changed, the first time
  kStrayBytesAtBlock,  // a probe request (it holds 0x01) arrives just before data block faultBlock
  kEotNak,           // answers every EOT with NAK
  kClosingNak,       // answers the closing block with NAK, every time it comes
  kClosingNakOnce,   // answers the first closing block with NAK
  kHangUpAtBlock,    // closes the pty when data block faultBlock arrives (no answer)
  kHangUpAtEot,      // closes the pty when the EOT arrives (no answer)
};

struct BootloaderConfig {
  Identity identity = Identity::kUpper;
  std::string answer;          // the probe answer; empty: the identity's default
  bool receiveAtOnce = false;  // asks for a transfer from the start, without a probe
  Fault fault = Fault::kNone;
  int faultBlock = 1;          // data block the fault concerns, counted from 1
  int requestDelayMs = 50;     // pause before the first 'C' after the probe answer (or start)
  int requestIntervalMs = 20;  // repeat of 'C' while no header has come
  bool nakFirstEot = false;    // NAKs the first EOT, as many YMODEM receivers do
  int eotAckDelayMs = 0;       // quiet time before the EOT is acknowledged
  int closingRequestDelayMs = 0;  // pause between the EOT's ACK and the 'C' that follows
};

// What the receiver got in its last session (a probe answered starts a new one).
struct Received {
  int probes = 0;                  // device-information requests answered
  int headers = 0;                 // header blocks received (repeats included)
  std::vector<uint8_t> headerData; // the 128 data bytes of the last header block
  std::string fileName;            // from the header
  std::string sizeText;            // the digits after the name
  std::vector<int> blockNumbers;   // data block numbers in arrival order (repeats included)
  std::vector<uint8_t> data;       // the data blocks' 128-byte contents, in order, no repeats
  int badBlocks = 0;               // blocks with a wrong complement or CRC
  int closings = 0;                // closing blocks received (repeats included)
  int eots = 0;                    // EOT bytes received
  bool closed = false;             // the closing block arrived (128 zero bytes)
  bool hungUp = false;             // the port closed its pty
  // The data cut to the size the header announced (empty while unknown).
  std::vector<uint8_t> File() const;
};

class BootloaderPort {
 public:
  explicit BootloaderPort(const BootloaderConfig& config);
  ~BootloaderPort();  // stops the thread and closes the pty
  BootloaderPort(const BootloaderPort&) = delete;
  BootloaderPort& operator=(const BootloaderPort&) = delete;

  bool IsOpen() const { return !devicePath.empty(); }
  const std::string& DevicePath() const { return devicePath; }  // what the host opens
  Received Snapshot() const;
  // Waits up to ms for the closing block (or a hang-up); true when it came.
  bool WaitClosed(int ms) const;

  static std::string DefaultAnswer(Identity identity);

 private:
  void Serve();
  void HandleInput();
  void HandleIdle();
  void HandleReceiving();
  // Takes one complete block; false when it was judged bad.
  bool HandleBlock(const uint8_t* block);
  // Applies a line fault to the complete block at input[at]; true when input changed.
  bool InjectFault(size_t at);
  void HandleEot();
  void Write(const uint8_t* bytes, size_t length);
  void WriteByte(uint8_t byte) { Write(&byte, 1); }
  void HangUp();
  static double NowMs();
  static void SleepMs(int ms);

  BootloaderConfig config;
  std::string devicePath;
  int master = -1;
  int terminal = -1;
  int wake[2] = {-1, -1};
  std::thread thread;
  std::atomic<bool> stopping{false};

  // Serving thread only.
  std::vector<uint8_t> input;  // bytes not yet examined
  bool receiving = false;      // the receiver side is active
  bool headerAcknowledged = false;
  int lastBlock = 0;           // number of the last data block taken
  int dataBlocks = 0;          // data blocks taken
  bool faultDone = false;      // a fault that happens once has happened
  double nextRequestMs = 0.0;

  mutable std::mutex mutex;    // guards received
  Received received;
};

}  // namespace quvo::blsim

#endif
