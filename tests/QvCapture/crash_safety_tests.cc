// A recording whose process is killed: a child process records frame after frame and is
// killed with SIGKILL while it is still recording; the file it leaves (frame count 0 in its
// header, perhaps half a frame at its end) then loads with every frame that was flushed.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CaptureBytes.h"
#include "CaptureControllers.h"
#include "QvCapture/iQDataExporter.h"
#include "QvCapture/iQDataImporter.h"
#include "runtime/QvPath.h"
#include "support/TempDir.h"

namespace {

using namespace quvo::test;

constexpr int kFramesBeforeKill = 40;  // frames the child reports flushed before it is killed
constexpr size_t kFrameBytes = 16 + 51 * 50;

// Frame k's rotation of sensor 1 (library axes), so every frame's content can be checked.
iQQuaternionData FrameRotation(int k) {
  return iQQuaternionData{1.0f, 0.001f * static_cast<float>(k), 0.0f, 0.0f};
}

// The child: records until it is killed, writing one byte to the pipe after each frame.
[[noreturn]] void RecordUntilKilled(const std::string& path, int reportFd) {
  CaptureControllers controllers;
  iQDataExporter exporter;
  if (exporter.StartRecord(path.c_str(), 60, 51, 2, 1.0f) == 0) _exit(2);
  for (int k = 0;; ++k) {
    controllers.SetRotation(1, FrameRotation(k));
    exporter.RecordFrame(controllers.data(), static_cast<unsigned>(k % 3 == 0));
    const char flushed = 1;
    if (write(reportFd, &flushed, 1) != 1) _exit(3);
    usleep(100);  // keeps the file small while the parent gets round to the kill
  }
}

TEST(CaptureCrashSafety, KilledRecordingLoadsEveryFlushedFrame) {
  QvSetAppDataPath(nullptr);
  TempDir dir;
  const std::string path = dir.path() + "/killed.qvm";
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    RecordUntilKilled(path, fds[1]);
  }
  close(fds[1]);
  int flushed = 0;
  char byte;
  while (flushed < kFramesBeforeKill && read(fds[0], &byte, 1) == 1) ++flushed;
  ASSERT_EQ(kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(fds[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(flushed, kFramesBeforeKill);

  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 40u + kFramesBeforeKill * kFrameBytes);
  EXPECT_EQ(ReadI32(bytes, 8), 0);  // never finished
  const int onDisk = static_cast<int>((bytes.size() - 40) / kFrameBytes);

  iQDataImporter importer;
  ASSERT_EQ(importer.LoadMocapFile(path.c_str()), 1);
  ASSERT_EQ(importer.GetMocapDataNumber(), onDisk);
  EXPECT_GE(importer.GetMocapDataNumber(), kFramesBeforeKill);
  EXPECT_EQ(importer.GetMocapDataFPS(), 60);
  EXPECT_EQ(importer.GetRootHeigth(), 1.0f);
  for (int k = 0; k < onDisk; ++k) {
    SCOPED_TRACE(k);
    const iQRawMotionData* frame = importer.GetMocapData(k);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->sensors[0].sensorId, 1);
    // Device axes: the library's x is stored negated in y.
    EXPECT_EQ(frame->sensors[0].quaternion.y, -FrameRotation(k).x);
    EXPECT_EQ(importer.IsSkipFrame(k), k % 3 == 0 ? 1 : 0);
  }
}

}  // namespace
