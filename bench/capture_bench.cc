// Capture files: loading a 36,000-frame (10 min at 60 Hz), 51-sensor, data-format-2 file
// against a plain read() of the same bytes, and recording one frame.
//
// LoadMocapFile, PlainRead and PlainReadFresh report bytes_per_second over the same file in
// the same run. PlainRead reads into one buffer reused by every iteration; PlainReadFresh
// into a buffer allocated (and so first touched) in each iteration, as a load must produce
// fresh memory too. LoadMocapFile also reports vs_read and vs_fresh_read (its throughput
// over each baseline's, both measured once at start-up, best of 10), peak_rss_MB (the
// growth of the process's peak resident set over the first load, taken before anything else
// large is allocated) and expanded_MB (what the frames would take expanded into frame
// records, the form the reader kept them in before it kept the file's bytes).
// ExpandFrame is the time of one GetMocapData of a frame not asked for just before (the
// expansion of one stored frame into its record), stepping through the loaded file.
// RecordFrame is the time of one RecordFrame call (encode, write and flush of 2,566 bytes).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "QvCapture/iQDataExporter.h"
#include "QvCapture/iQDataImporter.h"
#include "engine/QvCaptureSamples.h"
#include "engine/QvControllerData.h"
#include "runtime/QvPath.h"

namespace {

constexpr int kFrames = 36000;
constexpr int kFormatRaw = 2;

// 51 attached controllers with moving rotations, raw readings and (18, 51) positions.
class Controllers {
 public:
  Controllers()
      : c_(kQVNumControllers),
        rotation_(kQVNumControllers * 4),
        raw_(kQVNumControllers * 20),
        position_(kQVNumControllers * 3) {
    for (int i = 0; i < kQVNumControllers; ++i) {
      iQControllerData& c = c_[static_cast<size_t>(i)];
      memset(&c, 0, sizeof(c));
      c.jointIndex = i;
      c.rotation = &rotation_[static_cast<size_t>(i) * 4];
      c.rawReadings = &raw_[static_cast<size_t>(i) * 20];
      if (i == 17 || i == 50) c.position = &position_[static_cast<size_t>(i) * 3];
    }
  }
  void Move(int frame) {
    for (int i = 0; i < kQVNumControllers; ++i) {
      float* q = c_[static_cast<size_t>(i)].rotation;
      q[0] = 1.0f;
      q[1] = 0.001f * static_cast<float>(frame % 100);
      q[2] = 0.002f * static_cast<float>(i);
      q[3] = 0.0f;
      int16_t readings[9];
      for (int r = 0; r < 9; ++r) readings[r] = static_cast<int16_t>(frame + i * 9 + r);
      memcpy(c_[static_cast<size_t>(i)].rawReadings, readings, sizeof(readings));
    }
  }
  const QVCaptureSample* data() {
    QVFillCaptureSamples(c_.data(), kQVNumControllers, samples_);
    return samples_;
  }

 private:
  std::vector<iQControllerData> c_;
  QVCaptureSample samples_[kQVNumControllers];
  std::vector<float> rotation_;
  std::vector<unsigned char> raw_;
  std::vector<float> position_;
};

long MaxRssKB() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

struct Fixture {
  std::string dir;
  std::string path;
  size_t bytes = 0;
  double peakRssMB = 0.0;
  double expandedMB = 0.0;
  double readBytesPerSecond = 0.0;
  double freshReadBytesPerSecond = 0.0;
};

// Plain read() of the whole file into buf; the bytes read.
size_t ReadAll(const std::string& path, std::vector<uint8_t>& buf) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return 0;
  size_t total = 0;
  for (;;) {
    const ssize_t got = read(fd, buf.data() + total, buf.size() - total);
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  close(fd);
  return total;
}

// The same into a buffer of this many bytes allocated for the call.
size_t ReadAllFresh(const std::string& path, size_t capacity) {
  uint8_t* raw = static_cast<uint8_t*>(malloc(capacity));
  size_t total = 0;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd >= 0) {
    for (;;) {
      const ssize_t got = read(fd, raw + total, capacity - total);
      if (got <= 0) break;
      total += static_cast<size_t>(got);
    }
    close(fd);
  }
  benchmark::DoNotOptimize(raw);
  free(raw);
  return total;
}

const Fixture* gFixture = nullptr;  // once made; never destroyed (the clean-up below needs it)

// Made at the first benchmark.
const Fixture& GetFixture() {
  static const Fixture* f = [] {
    Fixture* made = new Fixture;
    Fixture& x = *made;
    char pattern[] = "/tmp/quvo-capture-bench-XXXXXX";
    x.dir = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    QvSetAppDataPath(nullptr);
    x.path = x.dir + "/take.qvm";
    {
      Controllers controllers;
      iQDataExporter exporter;
      exporter.StartRecord(x.path.c_str(), 60, kQVNumControllers, kFormatRaw, 1.0f);
      for (int k = 0; k < kFrames; ++k) {
        controllers.Move(k);
        exporter.RecordFrame(controllers.data(), 0);
      }
      exporter.FinishRecord();
    }
    // The first load, before the read buffer exists, gives the reader's peak memory.
    const long before = MaxRssKB();
    {
      iQDataImporter importer;
      importer.LoadMocapFile(x.path.c_str());
      x.expandedMB =
          static_cast<double>(importer.GetMocapDataNumber()) *
          static_cast<double>(sizeof(iQRawMotionData) + kQVNumSensors * sizeof(iQSensorMotionData)) / 1e6;
    }
    x.peakRssMB = static_cast<double>(MaxRssKB() - before) / 1024.0;

    std::vector<uint8_t> buf(static_cast<size_t>(kFrames + 1) * 2566);
    double best = 1e30;
    double bestFresh = 1e30;
    for (int i = 0; i < 10; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      x.bytes = ReadAll(x.path, buf);
      std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
      if (dt.count() < best) best = dt.count();
      t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(ReadAllFresh(x.path, buf.size()));
      dt = std::chrono::steady_clock::now() - t0;
      if (dt.count() < bestFresh) bestFresh = dt.count();
    }
    x.readBytesPerSecond = static_cast<double>(x.bytes) / best;
    x.freshReadBytesPerSecond = static_cast<double>(x.bytes) / bestFresh;
    return made;
  }();
  gFixture = f;
  return *f;
}

void LoadMocapFile(benchmark::State& state) {
  const Fixture& f = GetFixture();
  double seconds = 0.0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    iQDataImporter importer;
    benchmark::DoNotOptimize(importer.LoadMocapFile(f.path.c_str()));
    benchmark::DoNotOptimize(importer.GetMocapData(kFrames - 1));
    const std::chrono::duration<double> dt = std::chrono::steady_clock::now() - t0;
    seconds += dt.count();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
  const double loadBytesPerSecond =
      static_cast<double>(state.iterations()) * static_cast<double>(f.bytes) / seconds;
  state.counters["vs_read"] = loadBytesPerSecond / f.readBytesPerSecond;
  state.counters["vs_fresh_read"] = loadBytesPerSecond / f.freshReadBytesPerSecond;
  state.counters["peak_rss_MB"] = f.peakRssMB;
  state.counters["expanded_MB"] = f.expandedMB;
  state.counters["file_MB"] = static_cast<double>(f.bytes) / 1e6;
}
BENCHMARK(LoadMocapFile)->Unit(benchmark::kMillisecond);

void ExpandFrame(benchmark::State& state) {
  const Fixture& f = GetFixture();
  iQDataImporter importer;
  importer.LoadMocapFile(f.path.c_str());
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(importer.GetMocapData(k));
    k = k + 1 == kFrames ? 0 : k + 1;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ExpandFrame);

void PlainRead(benchmark::State& state) {
  const Fixture& f = GetFixture();
  std::vector<uint8_t> buf(f.bytes + 1);
  for (auto _ : state) benchmark::DoNotOptimize(ReadAll(f.path, buf));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}
BENCHMARK(PlainRead)->Unit(benchmark::kMillisecond);

void PlainReadFresh(benchmark::State& state) {
  const Fixture& f = GetFixture();
  for (auto _ : state) benchmark::DoNotOptimize(ReadAllFresh(f.path, f.bytes + 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes));
}
BENCHMARK(PlainReadFresh)->Unit(benchmark::kMillisecond);

void RecordFrame(benchmark::State& state) {
  const Fixture& f = GetFixture();
  const std::string path = f.dir + "/record.qvm";
  Controllers controllers;
  controllers.Move(1);
  iQDataExporter exporter;
  exporter.StartRecord(path.c_str(), 60, kQVNumControllers, kFormatRaw, 1.0f);
  int frames = 0;
  for (auto _ : state) {
    exporter.RecordFrame(controllers.data(), 0);
    // A fresh file now and then keeps the disk use bounded (about 21 MB).
    if (++frames == 8192) {
      state.PauseTiming();
      exporter.StartRecord(path.c_str(), 60, kQVNumControllers, kFormatRaw, 1.0f);
      frames = 0;
      state.ResumeTiming();
    }
  }
  exporter.FinishRecord();
}
BENCHMARK(RecordFrame);

// Removes the files when the program ends.
struct Cleanup {
  ~Cleanup() {
    if (gFixture == nullptr) return;
    unlink(gFixture->path.c_str());
    unlink((gFixture->dir + "/record.qvm").c_str());
    rmdir(gFixture->dir.c_str());
  }
} cleanup;

}  // namespace
