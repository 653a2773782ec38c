// The YMODEM sender against a receiver we did not write: lrzsz's rb, through a pty pair.
// Each image must arrive byte for byte; the documented waits are used, since rb answers
// EOT only after a quiet second and asks for the closing block a second after that.
#include <gtest/gtest.h>

#include "QVFWUpdate/FirmwareTestSupport.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "QVFWUpdate/RbReceiver.h"
#include "QvSerialPort/iQvUSBDevice.h"

namespace quvo::test {
namespace {

class RbTransfer : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    program_ = RbReceiver::FindProgram();
    if (program_.empty()) GTEST_SKIP() << "lrzsz's rb is not installed (scripts/install-deps.sh installs it)";
    FirmwareLog::Get().Clear();
    QvBindDebugLogCallback(&FirmwareLog::Sink);
  }
  void TearDown() override { QvBindDebugLogCallback(nullptr); }

  std::string program_;
  TempDir dir_;
};

TEST_P(RbTransfer, TheFileRbWritesIsTheImage) {
  const size_t size = GetParam();
  const std::vector<uint8_t> image = MakeImage(size, static_cast<uint32_t>(size) * 7919u + 1u);
  RbReceiver rb;
  ASSERT_FALSE(rb.DevicePath().empty());
  iQvUSBDevice device(rb.DevicePath().c_str(), 1, "rb");
  ASSERT_NE(device.Open(), 0);
  // rb is started only once the line is open: opening it drops what was waiting.
  ASSERT_TRUE(rb.Start(program_, dir_.path()));
  iQvYmodemSender sender(&device, "fw.bin", image.data(), static_cast<unsigned>(image.size()), 1, nullptr, nullptr);
  const int result = sender.YmodemUploadFile();
  device.Close();
  const int exitStatus = rb.Wait(15000);
  const std::string log = dir_.path() + "/rb.log";
  const std::vector<uint8_t> rbLog = ReadFile(log);
  const std::string rbText(rbLog.begin(), rbLog.end());
  EXPECT_EQ(result, 1) << rbText;
  EXPECT_EQ(exitStatus, 0) << rbText;
  bool found = false;
  const std::vector<uint8_t> received = ReadFile(dir_.path() + "/fw.bin", &found);
  ASSERT_TRUE(found) << rbText;
  EXPECT_EQ(received.size(), image.size());
  EXPECT_TRUE(received == image) << "the received file differs from the image";
  EXPECT_FLOAT_EQ(sender.GetProgress(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RbTransfer, ::testing::Values(0, 1, 127, 128, 129, 256, 300, 40000, 200000),
                         [](const ::testing::TestParamInfo<size_t>& info) {
                           return "Bytes" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace quvo::test
