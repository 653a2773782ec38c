// A 200,000-byte firmware image sent to lrzsz's rb through a pseudo-terminal at 230400 baud,
// against the line rate (230400 baud, 8N1: 23,040 bytes/s). Two figures: the whole transfer
// (it includes rb's fixed pauses: it acknowledges EOT only after a quiet second and asks for
// the closing block a second later), and the data phase from the header's acknowledge to the
// last data block's. A pty does not pace bytes at its baud rate, so the data phase can run
// faster than a real line; on a real line each block's round trip is paced by the line.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "../tests/QVFWUpdate/FirmwareImages.h"
#include "../tests/QVFWUpdate/RbReceiver.h"
#include "../tests/support/TempDir.h"
#include "QVFWUpdate/QvYmodemSender.h"
#include "QvSerialPort/iQvUSBDevice.h"
#include "benchmark/benchmark.h"
#include "runtime/QvLog.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLineBytesPerSecond = 230400.0 / 10.0;
constexpr size_t kImageBytes = 200000;

std::atomic<int64_t> gHeaderAckNs{0};
std::atomic<int64_t> gLastBlockNs{0};

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// Marks the header's acknowledge and the last data block's from the transfer's log lines.
void TimingSink(const char* line) {
  const std::string text(line);
  if (text.find("Send initial packet success.") != std::string::npos) gHeaderAckNs.store(NowNs());
  if (text.find("FWUOnUpdate: 2, 1.000000") != std::string::npos) gLastBlockNs.store(NowNs());
}

void BM_FirmwareToRb(benchmark::State& state) {
  const std::string program = quvo::test::RbReceiver::FindProgram();
  if (program.empty()) {
    state.SkipWithError("lrzsz's rb is not installed");
    return;
  }
  const std::vector<uint8_t> image = quvo::test::MakeImage(kImageBytes);
  QvBindDebugLogCallback(&TimingSink);
  double totalSeconds = 0.0;
  double dataSeconds = 0.0;
  double setupSeconds = 0.0;
  int transfers = 0;
  for (auto _ : state) {
    quvo::test::TempDir dir;
    quvo::test::RbReceiver rb;
    iQvUSBDevice device(rb.DevicePath().c_str(), 1, "rb");
    if (device.Open() == 0 || !rb.Start(program, dir.path())) {
      state.SkipWithError("no pty or rb did not start");
      break;
    }
    iQvYmodemSender sender(&device, "fw.bin", image.data(), static_cast<unsigned>(image.size()), 1, nullptr,
                           nullptr);
    const auto start = Clock::now();
    const int64_t startNs = NowNs();
    const int result = sender.YmodemUploadFile();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    device.Close();
    const int exitStatus = rb.Wait(15000);
    const std::vector<uint8_t> received = quvo::test::ReadFile(dir.path() + "/fw.bin");
    if (result != 1 || exitStatus != 0 || received != image) {
      state.SkipWithError("the transfer failed or the file differs");
      break;
    }
    state.SetIterationTime(seconds);
    totalSeconds += seconds;
    dataSeconds += (gLastBlockNs.load() - gHeaderAckNs.load()) / 1e9;
    setupSeconds += (gHeaderAckNs.load() - startNs) / 1e9;
    ++transfers;
  }
  QvBindDebugLogCallback(nullptr);
  if (transfers == 0) return;
  const double total = kImageBytes * transfers / totalSeconds;
  const double data = kImageBytes * transfers / dataSeconds;
  state.SetBytesProcessed(static_cast<int64_t>(kImageBytes) * transfers);
  state.counters["total_bytes_per_s"] = total;
  state.counters["total_vs_line_rate"] = total / kLineBytesPerSecond;
  state.counters["data_bytes_per_s"] = data;
  state.counters["data_vs_line_rate"] = data / kLineBytesPerSecond;
  // Seconds until rb acknowledged the header, and after the last data block (EOT, closing).
  state.counters["setup_s"] = setupSeconds / transfers;
  state.counters["ending_s"] = (totalSeconds - dataSeconds - setupSeconds) / transfers;
}
BENCHMARK(BM_FirmwareToRb)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(3);

}  // namespace
