// A glTF take on a disk that fills up (a 64 KiB tmpfs the test mounts in a mount namespace of
// its own; root only, skipped otherwise). The frame stream that the disk refuses ends the
// take with the frames that reached it whole; finishing then fails for want of room, names
// the reason (ENOSPC) and leaves no file; once there is room, the same take is written and
// holds exactly those frames.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ReliabilitySupport.h"
#include "engine/QvGltfTake.h"
#include "support/GltfClient.h"
#include "engine/iQuvoManager.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
bool privateMounts = false;

TEST(GltfFullDisk, TheTakeEndsWithItsWholeFramesAndIsWrittenOnceThereIsRoom) {
  if (!privateMounts) GTEST_SKIP() << "needs a mount namespace of its own (run as root)";
  quvo::test::TempDir dir;
  const std::string disk = dir.path() + "/disk";
  fs::create_directory(disk);
  ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k"), 0) << strerror(errno);
  {
    quvo::test::MocapInstance m;
    quvo::test::BuildStandardHumanoid(*m, quvo::test::HumanoidBase::kReferenceJoint);
    const std::string path = disk + "/take.glb";
    ASSERT_EQ(m->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
    // A frame record of the humanoid is 428 bytes: 64 KiB hold about 150 of them.
    for (int f = 0; f < 400; ++f) {
      m->frameTimeMs = 1000.0 + f * 10.0;
      m->RecordMotionData();
    }
    const int kept = m->motionRecordFrames;
    EXPECT_GT(kept, 50);
    EXPECT_LT(kept, 160);
    errno = 0;
    EXPECT_EQ(m->FinishRecordMotionData(), 0);
    EXPECT_EQ(errno, ENOSPC) << strerror(errno);
    EXPECT_TRUE(fs::is_empty(disk)) << "a partial file stayed";
    EXPECT_EQ(m->motionRecordMode, 1);

    // Room again: the disk grows, and the take is written with the frames it kept.
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", MS_REMOUNT | MS_NOSUID | MS_NODEV, "size=1m"), 0) << strerror(errno);
    ASSERT_EQ(m->FinishRecordMotionData(), 1);
    std::error_code ec;
    EXPECT_GT(fs::file_size(path, ec), static_cast<uintmax_t>(kept) * 400u);
    for (const auto& entry : fs::directory_iterator(disk)) EXPECT_EQ(entry.path(), fs::path(path));
    if (quvo::test::HaveProgram("node") && quvo::test::HaveProgram("npm")) {
      std::string error;
      const fs::path client = quvo::test::PrepareGltfClient(&error);
      ASSERT_FALSE(client.empty()) << error;
      const quvo::test::GltfValidation v = quvo::test::ValidateGltf(client, path);
      EXPECT_EQ(v.errors, 0) << v.output;  // the time bounds are those of the frames kept
      EXPECT_EQ(v.warnings, 0) << v.output;
    }
  }
  EXPECT_EQ(umount(disk.c_str()), 0) << strerror(errno);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QUVO_ANNOUNCE", "none", 1);
  setenv("QUVO_SERIAL_PORTS", "", 1);
  privateMounts = quvo::test::EnterPrivateMounts();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
