// The YMODEM sender against the simulated bootloader, which decodes every block on its own:
// block numbering and wrap, padding, the header block and its name cut, progress reports,
// blocks sent again after a NAK, every error code with what the receiver saw up to it, and
// waits that end at the answer.
#include <gtest/gtest.h>
#include <string.h>

#include <chrono>
#include <string>

#include "QVFWUpdate/FirmwareTestSupport.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "QvSerialPort/iQvUSBDevice.h"

namespace quvo::test {
namespace {

using blsim::Fault;

// Each test runs a full transfer through Send, which sets up a new simulated receiver, opens a
// device on its path and lets the sender work to its end. What happened is then read from three
// places: the receiver's snapshot, the part's global status and log, and the progress kept from
// the sender. A snapshot therefore belongs to the latest Send, and a test that sends more than
// once must check each run before the next one starts. The header layout is also tested directly,
// without a receiver.
class YmodemTransfer : public FirmwareTest {
 protected:
  // Sends image to a receiver that asks for it at once; the sender's result.
  int Send(const blsim::BootloaderConfig& config, const std::vector<uint8_t>& image,
           const char* name = "fw.bin") {
    receiver_ = std::make_unique<blsim::BootloaderPort>(config);
    // -100 and -101 mark a setup that failed, apart from the sender's own 0 and 1.
    if (!receiver_->IsOpen()) return -100;
    iQvUSBDevice device(receiver_->DevicePath().c_str(), 1, "sim");
    if (device.Open() == 0) return -101;
    iQvYmodemSender sender(&device, name, image.data(), static_cast<unsigned>(image.size()), 1, nullptr, nullptr);
    const int result = sender.YmodemUploadFile();
    progress_ = sender.GetProgress();
    // The device is closed first, since the wait that follows is for the receiver to notice it;
    // the tests take their snapshots after that.
    device.Close();
    receiver_->WaitClosed(100);
    return result;
  }
  static blsim::BootloaderConfig Receiver(Fault fault = Fault::kNone, int faultBlock = 1) {
    blsim::BootloaderConfig config;
    config.receiveAtOnce = true;
    config.fault = fault;
    config.faultBlock = faultBlock;
    return config;
  }
  // The part's state and what the receiver saw, for a failure's message.
  std::string Seen() const {
    int states[2] = {};
    QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
    // Before the first Send there is no receiver to ask.
    if (!receiver_) return "state " + std::to_string(states[0]);
    const blsim::Received got = receiver_->Snapshot();
    return "state " + std::to_string(states[0]) + ", headers " + std::to_string(got.headers) + ", blocks " +
           std::to_string(got.blockNumbers.size()) + ", bad " + std::to_string(got.badBlocks) + ", EOTs " +
           std::to_string(got.eots) + ", closing blocks " + std::to_string(got.closings);
  }
  // The index counts from 0, so index 2 is bytes 256 to 383. The data must reach to the end of
  // that block; callers check its size first.
  static std::vector<uint8_t> Block(const blsim::Received& got, size_t index) {
    return std::vector<uint8_t>(got.data.begin() + static_cast<long>(index * 128),
                                got.data.begin() + static_cast<long>((index + 1) * 128));
  }

  std::unique_ptr<blsim::BootloaderPort> receiver_;
  float progress_ = -1.0f;
};

// The sizes lie around the block borders: 128 bytes fill one block, 129 need a second. An empty
// image sends no data block and still ends as a success with full progress.
TEST_F(YmodemTransfer, BlocksAreNumberedFromOneAndWrapAfter255) {
  struct Case {
    size_t size;
    size_t blocks;
  };
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{127, 1}, Case{128, 1}, Case{129, 2}, Case{256, 2},
                        Case{300, 3}, Case{40000, 313}}) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> image = MakeImage(c.size);
    ASSERT_EQ(Send(Receiver(), image), 1) << Seen();
    const blsim::Received got = receiver_->Snapshot();
    ASSERT_EQ(got.blockNumbers.size(), c.blocks);
    // For 40000 bytes, the entry at i = 254 is 255, the next is 0 and then 1; the last, i = 312,
    // is 57.
    for (size_t i = 0; i < c.blocks; ++i) ASSERT_EQ(got.blockNumbers[i], static_cast<int>((i + 1) % 256)) << i;
    EXPECT_EQ(got.badBlocks, 0);
    EXPECT_EQ(got.headers, 1);
    EXPECT_EQ(got.eots, 1);
    EXPECT_TRUE(got.closed);
    EXPECT_EQ(got.sizeText, std::to_string(c.size));
    EXPECT_TRUE(got.File() == image);
    EXPECT_FLOAT_EQ(progress_, 1.0f);
    int states[2] = {};
    QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
    EXPECT_EQ(states[0], 3);
  }
}

TEST_F(YmodemTransfer, TheLastBlockIsPaddedWithZeros) {
  const std::vector<uint8_t> image = MakeImage(300);
  ASSERT_EQ(Send(Receiver(), image), 1);
  const blsim::Received got = receiver_->Snapshot();
  ASSERT_EQ(got.data.size(), 3u * 128u);
  const std::vector<uint8_t> last = Block(got, 2);
  // 300 - 256 leaves 44 image bytes in the third block, followed by 84 of padding.
  EXPECT_TRUE(std::equal(last.begin(), last.begin() + 44, image.begin() + 256));
  EXPECT_TRUE(std::all_of(last.begin() + 44, last.end(), [](uint8_t b) { return b == 0; }));
}

// Two blocks give three reports. The second already shows full progress but still state 2, because
// EOT and the closing block are yet to come; only the third carries state 3.
TEST_F(YmodemTransfer, ProgressIsReportedAfterEachBlockThenDone) {
  ASSERT_EQ(Send(Receiver(), MakeImage(256)), 1);
  const std::vector<std::string> reports = FirmwareLog::Get().Matching("FWUOnUpdate:");
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_NE(reports[0].find("FWUOnUpdate: 2, 0.500000"), std::string::npos) << reports[0];
  EXPECT_NE(reports[1].find("FWUOnUpdate: 2, 1.000000"), std::string::npos) << reports[1];
  EXPECT_NE(reports[2].find("FWUOnUpdate: 3, 1.000000"), std::string::npos) << reports[2];
  EXPECT_NE(reports[0].find("[src/QVFWUpdate][QVFWUOnUpdate]["), std::string::npos) << reports[0];
  EXPECT_EQ(FirmwareLog::Get().Count("[src/QVFWUpdate][YmodemUploadFile]") , 1);
  EXPECT_EQ(FirmwareLog::Get().Count("Send initial packet success."), 1);
}

TEST_F(YmodemTransfer, TheHeaderCarriesNameZeroAndSizeDigits) {
  ASSERT_EQ(Send(Receiver(), MakeImage(1000)), 1);
  const blsim::Received got = receiver_->Snapshot();
  std::vector<uint8_t> expected(128, 0);
  // The literal is split so that the zero stays a byte of its own: written as one, \0 followed by
  // 10 would be read as a single octal escape. 6 name bytes, the zero and 4 digits make the 11
  // copied.
  memcpy(expected.data(), "fw.bin\0" "1000", 11);
  EXPECT_TRUE(got.headerData == expected);
  EXPECT_EQ(got.fileName, "fw.bin");
}

TEST_F(YmodemTransfer, ALongNameIsCutSoThatZeroAndDigitsFit) {
  const std::string name(255, 'n');
  const std::vector<uint8_t> image = MakeImage(200000);
  ASSERT_EQ(Send(Receiver(), image, name.c_str()), 1) << Seen();
  const blsim::Received got = receiver_->Snapshot();
  // 120 name bytes, a zero, six digits and the zero that ends them.
  EXPECT_EQ(got.fileName, std::string(120, 'n'));
  EXPECT_EQ(got.sizeText, "200000");
  // The last byte of the block is the zero that ends the digits, so even the longest header text
  // stays terminated.
  EXPECT_EQ(got.headerData[127], 0);
  EXPECT_TRUE(got.File() == image);
}

// The name keeps at most 128 - 2 - digits bytes, the 2 being the zeros after name and digits. One
// digit leaves 125, the ten digits of 4294967295 leave 116. Size 0 still takes one digit.
TEST(YmodemHeader, NameCutsFollowTheDigits) {
  struct Case {
    size_t nameLength;
    unsigned size;
    size_t keptName;
  };
  for (const Case& c : {Case{6, 1000, 6}, Case{125, 9, 125}, Case{126, 9, 125}, Case{255, 0, 125},
                        Case{255, 4294967295u, 116}, Case{0, 5, 0}}) {
    SCOPED_TRACE(c.nameLength);
    const std::string name(c.nameLength, 'a');
    unsigned char data[128];
    // A filler other than zero, so that a byte BuildHeaderData leaves unwritten fails the zero
    // checks below.
    memset(data, 0xAA, sizeof(data));
    iQvYmodemSender::BuildHeaderData(name.c_str(), c.size, data, sizeof(data));
    const std::string digits = std::to_string(c.size);
    EXPECT_EQ(strnlen(reinterpret_cast<const char*>(data), 128), c.keptName);
    EXPECT_EQ(data[c.keptName], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data) + c.keptName + 1, digits.size()), digits);
    for (size_t i = c.keptName + 1 + digits.size(); i < 128; ++i) ASSERT_EQ(data[i], 0) << i;
  }
}

TEST_F(YmodemTransfer, EveryFailureIsReportedAsTheErrorOfItsStep) {
  struct Case {
    const char* what;
    Fault fault;
    int faultBlock;
    size_t imageSize;
    int code;
  };
  // 600 bytes make five blocks. A hang-up shows up one step later than it happens: at block 2
  // there are data blocks left to fail with -6, at block 5 the next step is the EOT, hence -7, and
  // at the EOT it is the closing block, hence -8.
  const Case cases[] = {
      {"no C", Fault::kNoRequest, 1, 600, -3},
      {"refused", Fault::kRefuse, 1, 600, -4},
      {"header not acknowledged", Fault::kHeaderNak, 1, 600, -5},
      {"no C after the header", Fault::kHeaderNoRequest, 1, 600, -5},
      {"data block answered with NAK", Fault::kDataNak, 2, 600, -6},
      {"EOT answered with NAK", Fault::kEotNak, 1, 600, -7},
      {"closing block answered with NAK", Fault::kClosingNak, 1, 600, -8},
      {"hung up at a data block", Fault::kHangUpAtBlock, 2, 600, -6},
      {"hung up at the last data block", Fault::kHangUpAtBlock, 5, 600, -7},
      {"hung up at EOT", Fault::kHangUpAtEot, 1, 600, -8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Overwrites the status and progress of the case before, so the code and the rate checked
    // below come from this run. The rate is expected to end at 1.0 on a failure too.
    QVFWUOnUpdate(1, 0, 0.0f);
    EXPECT_EQ(Send(Receiver(c.fault, c.faultBlock), MakeImage(c.imageSize)), 0);
    int states[2] = {};
    QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
    EXPECT_EQ(states[0], c.code);
    EXPECT_FLOAT_EQ(iFWUProgressRate[0], 1.0f);
    const blsim::Received got = receiver_->Snapshot();
    switch (c.code) {
      case -3:
      case -4:
        EXPECT_EQ(got.headers, 0);  // nothing was sent
        break;
      case -5:
        // A refused header is sent ten times; one that was acknowledged but not followed by a C is
        // not sent again.
        EXPECT_EQ(got.headers, c.fault == Fault::kHeaderNak ? 10 : 1);
        EXPECT_TRUE(got.blockNumbers.empty());
        break;
      case -6:
        // The blocks before it, then it, ten times when it was refused, and nothing after it.
        EXPECT_EQ(got.blockNumbers.size(),
                  static_cast<size_t>(c.faultBlock) + (c.fault == Fault::kDataNak ? 9 : 0));
        EXPECT_EQ(got.eots, 0);
        break;
      case -7:
        // All five data blocks had arrived before the EOT step failed.
        EXPECT_EQ(got.blockNumbers.size(), 5u);
        EXPECT_EQ(got.eots, c.fault == Fault::kEotNak ? 10 : 0);
        break;
      default:
        // The receiver saw the EOT in both cases, but a closing block only where it was still
        // there to refuse it.
        EXPECT_GE(got.eots, 1);
        EXPECT_EQ(got.closings, c.fault == Fault::kClosingNak ? 10 : 0);
        EXPECT_FALSE(got.closed);
        break;
    }
  }
}

// A block damaged on the line, or stray bytes that make the receiver misjudge one, cost one
// NAK and one more send of that block; the image arrives whole.
TEST_F(YmodemTransfer, ABlockAnsweredWithNakIsSentAgain) {
  struct Case {
    const char* what;
    Fault fault;
    int faultBlock;
    std::vector<int> blockNumbers;
    int closings;
  };
  const Case cases[] = {
      {"a data block damaged once", Fault::kDataDamagedOnce, 2, {1, 2, 3, 4, 5}, 1},
      {"stray bytes before a data block", Fault::kStrayBytesAtBlock, 3, {1, 2, 3, 4, 5}, 1},
      {"the first data block damaged once", Fault::kDataDamagedOnce, 1, {1, 2, 3, 4, 5}, 1},
      {"the closing block refused once", Fault::kClosingNakOnce, 1, {1, 2, 3, 4, 5}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> image = MakeImage(600);
    ASSERT_EQ(Send(Receiver(c.fault, c.faultBlock), image), 1) << Seen();
    const blsim::Received got = receiver_->Snapshot();
    // The closing block arrives intact and is merely refused, so it adds to the closing blocks and
    // not to the bad ones.
    const bool lineFault = c.fault != Fault::kClosingNakOnce;
    // The damaged block was judged bad, so it is not among the blocks taken; its second send is.
    EXPECT_EQ(got.badBlocks, lineFault ? 1 : 0);
    EXPECT_EQ(got.blockNumbers, c.blockNumbers);
    EXPECT_EQ(got.eots, 1);
    EXPECT_EQ(got.closings, c.closings);
    EXPECT_TRUE(got.closed);
    EXPECT_TRUE(got.File() == image);
    int states[2] = {};
    QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
    EXPECT_EQ(states[0], 3);
  }
}

TEST_F(YmodemTransfer, AReceiverThatNaksTheFirstEotGetsItAgain) {
  blsim::BootloaderConfig config = Receiver();
  // One NAK of the EOT must cost one more EOT and nothing else: the closing block still follows
  // and the file is complete.
  config.nakFirstEot = true;
  const std::vector<uint8_t> image = MakeImage(700);
  ASSERT_EQ(Send(config, image), 1);
  const blsim::Received got = receiver_->Snapshot();
  EXPECT_EQ(got.eots, 2);
  EXPECT_TRUE(got.closed);
  EXPECT_TRUE(got.File() == image);
}

TEST_F(YmodemTransfer, TheRequestMayComeInTheTenthWaitButNotLater) {
  // The receiver asks 900 ms after the line opened: within ten waits of 120 ms, not of 60.
  blsim::BootloaderConfig config = Receiver();
  config.requestDelayMs = 900;
  // Far longer than either run's waits, so a second request cannot make up for a missed first one.
  config.requestIntervalMs = 5000;
  const std::vector<uint8_t> image = MakeImage(200);
  // Ten waits give 1200 ms, enough for a request at 900 ms.
  qvFWUReceiverWaitMs = 120;
  ASSERT_EQ(Send(config, image), 1);
  EXPECT_TRUE(receiver_->Snapshot().File() == image);

  // Now the ten waits are over after 600 ms, before the request comes, and the sender gives up
  // with nothing sent.
  qvFWUReceiverWaitMs = 60;
  EXPECT_EQ(Send(config, image), 0);
  int states[2] = {};
  QvQueryFirmwareUpdateStatus(&states[0], &states[1], nullptr, nullptr);
  EXPECT_EQ(states[0], -3);
  EXPECT_EQ(receiver_->Snapshot().headers, 0);
}

TEST_F(YmodemTransfer, WaitsEndAsSoonAsTheAnswerHasCome) {
  // The documented waits: paced by them, 64 blocks would take at least 64 s.
  timing_.Restore();
  const std::vector<uint8_t> image = MakeImage(64 * 128);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Send(Receiver(), image), 1);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Well below the 64 s of full waits, yet with room for a slow machine.
  EXPECT_LT(seconds, 20.0);
  EXPECT_TRUE(receiver_->Snapshot().File() == image);
}

}  // namespace
}  // namespace quvo::test
