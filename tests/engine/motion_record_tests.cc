// Motion recording and export: the recorder's rows and limits, the BVH text, file naming,
// the skeleton dump, the diagnostic values, deep and wide trees, and two instances recording
// on two threads.
#include <gtest/gtest.h>
#include <pthread.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/QvBvhWriter.h"
#include "engine/iQuvoManager.h"
#include "math/QvEuler.h"
#include "runtime/QvPath.h"
#include "support/StandardHumanoid.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::kHumanoidJointCount;
using quvo::test::kHumanoidJoints;
using quvo::test::kUnitM9;
using quvo::test::MocapInstance;
using quvo::test::TempDir;

// Values per row of the standard humanoid: the root position and 3 angles for each of its
// 24 joints (the "Reference" base joint is not part of the recorded hierarchy).
constexpr int kHumanoidChannels = 3 + 3 * kHumanoidJointCount;

// A file that cannot be opened gives an empty string and no error, so a missing export shows up in
// the caller's content checks.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The newline that ends the text adds no empty last entry, so back() is the last real line and
// line counts can be compared exactly.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

int LeadingTabs(const std::string& line) {
  int n = 0;
  while (n < static_cast<int>(line.size()) && line[n] == '\t') ++n;
  return n;
}

// The prefix is compared after the tabs, so nesting depth does not matter. The blank in "JOINT "
// and the 3 in "CHANNELS 3" keep the root's own lines out of the counts.
size_t CountPrefixed(const std::vector<std::string>& lines, const std::string& prefix) {
  size_t n = 0;
  for (const std::string& l : lines) n += l.compare(LeadingTabs(l), prefix.size(), prefix) == 0 ? 1 : 0;
  return n;
}

// Restarts the joints below and including the root from their current local transforms.
void UpdatePose(iQuvoManager& m) {
  m.MakeTransformDirty(&m.boneJoints[m.rootJointIndex]);
  m.CalculateAllGlobalMatrix();
}

// Changes the local rotation only. The globals stay stale until UpdatePose runs, and the
// translation in elements 9 to 11 is kept.
void SetRotation(iQuvoManager& m, int joint, const float* m9) {
  for (int i = 0; i < 9; ++i) m.boneJoints[joint].localMotion[i] = m9[i];
}

// Builds a rotation from Euler angles (x, y, z) the way the mode's reader composes its
// channels, and gives the angles in the mode's stored (channel) order.
struct ModeCase {
  int mode;
  void (*toM9)(float, float, float, float*);
  int order[3];  // indices into (x, y, z) in channel order
  const char* rootLine;
  const char* jointChannels;
};

// The order column maps angles to channels: in mode 2, {2, 0, 1} stores (x, y, z) = (10, 20, 30)
// as 30, 10, 20, matching Zrotation Xrotation Yrotation. The column and both text columns of a row
// must agree.
const ModeCase kModes[] = {
    {0, QVEulerAnglesXYZToM9, {2, 1, 0},
     "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Yrotation Xrotation",
     "CHANNELS 3 Zrotation Yrotation Xrotation"},
    {1, QVEulerAnglesZXYToM9, {1, 0, 2},
     "\tCHANNELS 6 Xposition Yposition Zposition Yrotation Xrotation Zrotation",
     "CHANNELS 3 Yrotation Xrotation Zrotation"},
    {2, QVEulerAnglesYXZToM9, {2, 0, 1},
     "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation",
     "CHANNELS 3 Zrotation Xrotation Yrotation"},
};

// Restores the process-wide channel order and application-data path after a test.
class GlobalsGuard {
 public:
  GlobalsGuard() : mode_(qvUseZUP4BVH) {}
  ~GlobalsGuard() {
    qvUseZUP4BVH = mode_;
    // The path is cleared rather than set back to an earlier value, so each test that needs one
    // has to set it.
    QvSetAppDataPath(nullptr);
  }

 private:
  int mode_;
};

// Changes the working directory of the whole process for one scope. Declare it after the TempDir
// it enters, so that the directory is left before it is removed.
class CurrentDirectory {
 public:
  explicit CurrentDirectory(const std::string& dir) : previous_(fs::current_path()) { fs::current_path(dir); }
  ~CurrentDirectory() { fs::current_path(previous_); }

 private:
  fs::path previous_;
};

// Member order matters: joints_ is built from m_ and so comes after it. On destruction the
// instance goes first, then the directory, and the globals are restored last.
class MotionRecord : public ::testing::Test {
 protected:
  // The body runs after all members are built, so the directory exists when its path is handed
  // over.
  MotionRecord() { QvSetAppDataPath(dir_.path().c_str()); }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Files named without a directory land in this subdirectory of the application-data path, not in
  // the path itself.
  std::string AppDir() const { return dir_.path() + "/QUVO"; }
  int Root() const { return m_->rootJointIndex; }

  void Record(int frames) {
    for (int i = 0; i < frames; ++i) m_->RecordMotionData();
  }

  GlobalsGuard globals_;
  TempDir dir_;
  MocapInstance m_;
  HumanoidJoints joints_ = BuildStandardHumanoid(*m_, HumanoidBase::kReferenceJoint);
};

// Mode 1 is the one value accepted; 0, 2 and -1 are refused. A refusal must leave no mode and no
// buffer behind, or later calls would take the instance for recording.
TEST_F(MotionRecord, StartIsRefusedWithoutPathModeOrRoot) {
  const std::string path = Path("take.bvh");
  struct Case {
    const char* path;
    int mode;
  } cases[] = {{nullptr, 1}, {path.c_str(), 0}, {path.c_str(), 2}, {path.c_str(), -1}};
  for (const Case& c : cases) {
    EXPECT_EQ(m_->StartRecordMotionData(c.path, 60.0f, c.mode), 0) << c.mode;
    EXPECT_EQ(m_->motionRecordMode, 0);
    EXPECT_EQ(m_->motionRecordBuffer, nullptr);
  }

  iQuvoManager bare;  // no skeleton at all
  EXPECT_EQ(bare.StartRecordMotionData(path.c_str(), 60.0f, 1), 0);
  // BeginSkeleton takes the root away until EndSkeleton finds one again, and without a root there
  // is no hierarchy to size a row by.
  m_->BeginSkeleton(4);  // under construction: no root yet
  EXPECT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 0);
  EXPECT_EQ(m_->motionRecordBuffer, nullptr);
}

// The rate is held within 0 to 200 and NaN counts as 0. The frame time is its reciprocal: 1 / 60
// prints as 0.016667, 250 is stored as 200 and prints as 0.005000, and a rate of 0 prints as inf.
TEST_F(MotionRecord, RateIsClampedAndWrittenAsFrameTime) {
  struct Case {
    float fps;
    float stored;
    const char* frameTime;
  } cases[] = {{60.0f, 60.0f, "Frame Time: 0.016667"}, {30.0f, 30.0f, "Frame Time: 0.033333"},
               {200.0f, 200.0f, "Frame Time: 0.005000"}, {250.0f, 200.0f, "Frame Time: 0.005000"},
               {0.0f, 0.0f, "Frame Time: inf"},        {-3.0f, 0.0f, "Frame Time: inf"},
               {NAN, 0.0f, "Frame Time: inf"}};
  for (const Case& c : cases) {
    // All cases write to the same path, so each export must replace the earlier file for its own
    // frame time to be found.
    const std::string path = Path("rate.bvh");
    ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), c.fps, 1), 1);
    EXPECT_EQ(m_->motionRecordFPS, c.stored) << c.fps;
    Record(1);
    ASSERT_EQ(m_->FinishRecordMotionData(), 1);
    const std::vector<std::string> lines = Lines(ReadText(path));
    EXPECT_NE(std::find(lines.begin(), lines.end(), c.frameTime), lines.end()) << c.fps;
  }
}

// Both bases give 3 + 3 * 24 = 75 channels, although the reference variant has 25 joints in its
// array: the count comes from walking below the root, not from the array size.
TEST_F(MotionRecord, ChannelCountFollowsTheRootsHierarchy) {
  for (HumanoidBase base : {HumanoidBase::kReferenceJoint, HumanoidBase::kCreatedBase}) {
    BuildStandardHumanoid(*m_, base);
    ASSERT_EQ(m_->StartRecordMotionData(Path("c.bvh").c_str(), 60.0f, 1), 1);
    EXPECT_EQ(m_->motionRecordChannels, kHumanoidChannels);
    EXPECT_EQ(m_->motionRecordCapacity, 10800);
    EXPECT_EQ(m_->motionRecordFrames, 0);
  }
  // With a created base every joint of the array hangs below the root.
  EXPECT_EQ(m_->motionRecordChannels, 3 * m_->numBoneJoints + 3);
}

TEST_F(MotionRecord, RowsHoldRootPositionThenAnglesInDepthFirstOrder) {
  // kHumanoidJoints lists every parent before its children and the children in order, so
  // its order is the depth-first pre-order from Hips: joint k's angles sit at 3 + 3k.
  for (const ModeCase& mc : kModes) {
    SCOPED_TRACE(mc.mode);
    qvUseZUP4BVH = mc.mode;
    // Started again for each mode while the previous recording is still open. The start has to
    // discard the old rows, or the frame count checked below would not be 2.
    ASSERT_EQ(m_->StartRecordMotionData(Path("rows.bvh").c_str(), 60.0f, 1), 1);
    const float rootPosition[2][3] = {{0.3f, -0.2f, 1.1f}, {-0.4f, 0.5f, 0.9f}};
    // Every joint and frame gets its own angles, so a swapped row or joint is noticed. All stay
    // within 45 degrees of zero, where splitting a rotation gives back the angles it was built
    // from.
    auto angles = [](int frame, int k, float out[3]) {
      out[0] = 5.0f + 1.5f * k - 7.0f * frame;
      out[1] = -30.0f + 2.5f * k + 4.0f * frame;
      out[2] = 40.0f - 3.0f * k + 3.0f * frame;
    };
    for (int frame = 0; frame < 2; ++frame) {
      for (int k = 0; k < kHumanoidJointCount; ++k) {
        float a[3], m9[9];
        angles(frame, k, a);
        mc.toM9(a[0], a[1], a[2], m9);
        SetRotation(*m_, joints_.*kHumanoidJoints[k].index, m9);
      }
      for (int i = 0; i < 3; ++i) m_->boneJoints[Root()].localMotion[9 + i] = rootPosition[frame][i];
      // The recorder takes the root position from the global matrix, so the pose must be updated
      // before the row is written.
      UpdatePose(*m_);
      m_->RecordMotionData();
    }
    ASSERT_EQ(m_->motionRecordFrames, 2);
    for (int frame = 0; frame < 2; ++frame) {
      // Rows are packed without gaps, so frame f starts at f times the channel count.
      const float* row = m_->motionRecordBuffer + frame * m_->motionRecordChannels;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(row[i], rootPosition[frame][i], 1e-6f);
      for (int k = 0; k < kHumanoidJointCount; ++k) {
        float a[3];
        angles(frame, k, a);
        for (int c = 0; c < 3; ++c) {
          // In mode 0, joint 1 of frame 0 is built from (6.5, -27.5, 37), and its values at row[6]
          // to row[8] read 37, -27.5, 6.5.
          EXPECT_NEAR(row[3 + 3 * k + c], a[mc.order[c]], 1e-3f) << "frame " << frame << " joint " << k;
        }
      }
    }
  }
}

// Root with one leaf child: the whole file of two frames at 60 Hz, channel order 2.
TEST(MotionRecordText, TwoJointSkeletonGivesTheDocumentedFile) {
  GlobalsGuard globals;
  TempDir dir;
  MocapInstance m;
  m->BeginSkeleton(2);
  // Hips has no parent and becomes the root. Its height of 5 is expected in the position channels
  // of each row, while Spine's 10 is expected as an OFFSET.
  const float hips[3] = {0.0f, 0.0f, 5.0f}, spine[3] = {0.0f, 0.0f, 10.0f};
  m->AddBoneJoint("Hips", nullptr, kUnitM9, hips);
  m->AddBoneJoint("Spine", "Hips", kUnitM9, spine);
  m->EndSkeleton();
  qvUseZUP4BVH = 2;

  const std::string path = dir.path() + "/two.bvh";
  ASSERT_EQ(m->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  m->RecordMotionData();
  // Only the root's local x and y change between the two frames. UpdatePose then carries them into
  // the global matrix that the second row reads.
  m->boneJoints[0].localMotion[9] = 0.5f;
  m->boneJoints[0].localMotion[10] = -0.25f;
  UpdatePose(*m);
  m->RecordMotionData();
  ASSERT_EQ(m->FinishRecordMotionData(), 1);

  const std::string text = ReadText(path);
  const std::string motion = "Frame Time: 0.016667\n";
  const size_t data = text.find(motion);
  ASSERT_NE(data, std::string::npos);
  // The root's OFFSET is written as zeros although Hips is bound 5 up: its place is already in the
  // position channels, and a reader would otherwise add it twice.
  EXPECT_EQ(text.substr(0, data + motion.size()),
            "HIERARCHY\n"
            "ROOT Hips\n"
            "{\n"
            "\tOFFSET  0.0 0.0 0.0\n"
            "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
            "\tJOINT Spine\n"
            "\t{\n"
            "\t\tOFFSET 0.000000 0.000000 10.000000\n"
            "\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
            "\t\tEnd Site\n"
            "\t\t{\n"
            "\t\t\tOFFSET 0.0 0.0 0.0\n"
            "\t\t}\n"
            "\t}\n"
            "}\n"
            "MOTION\n"
            "Frames: 2\n"
            "Frame Time: 0.016667\n");
  // Nine values a line, each printed with six decimals and followed by three spaces (an
  // angle of zero may come out as -0.000000).
  const std::vector<std::string> rows = Lines(text.substr(data + motion.size()));
  ASSERT_EQ(rows.size(), 2u);
  const float expected[2][3] = {{0.0f, 0.0f, 5.0f}, {0.5f, -0.25f, 5.0f}};
  for (int r = 0; r < 2; ++r) {
    const std::string& line = rows[r];
    ASSERT_GE(line.size(), 3u);
    EXPECT_EQ(line.substr(line.size() - 3), "   ");
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string f; in >> f;) fields.push_back(f);
    ASSERT_EQ(fields.size(), 9u) << line;
    for (int i = 0; i < 9; ++i) {
      const std::string& f = fields[i];
      // The dot and six decimals make seven characters from the dot to the end.
      EXPECT_EQ(f.size() - f.find('.'), 7u) << f;
      // Compared as numbers, so -0.000000 equals zero and the sign of a zero angle does not
      // matter.
      EXPECT_EQ(std::stof(f), i < 3 ? expected[r][i] : 0.0f) << r << " " << i;
    }
  }
}

TEST_F(MotionRecord, ChannelLinesFollowTheModeAtExport) {
  for (const ModeCase& mc : kModes) {
    qvUseZUP4BVH = mc.mode;
    const std::string path = Path("mode" + std::to_string(mc.mode) + ".bvh");
    // ExportBVH works with no recording started. The channel order is read when the file is
    // written, so changing the global between exports is enough.
    ASSERT_EQ(m_->ExportBVH(path.c_str()), 1);
    const std::vector<std::string> lines = Lines(ReadText(path));
    ASSERT_GT(lines.size(), 6u);
    EXPECT_EQ(lines[1], "ROOT Hips");
    EXPECT_EQ(lines[4], mc.rootLine);
    EXPECT_EQ(lines[5], "\tJOINT Spine");
    EXPECT_EQ(lines[8], std::string("\t\t") + mc.jointChannels);
    // One channel line per joint below the root, each at its joint's depth.
    EXPECT_EQ(CountPrefixed(lines, mc.jointChannels), static_cast<size_t>(kHumanoidJointCount - 1));
    EXPECT_EQ(CountPrefixed(lines, "JOINT "), static_cast<size_t>(kHumanoidJointCount - 1));
  }
  // The humanoid's leaves: HeadEnd, both hands and both toe ends.
  const std::vector<std::string> lines = Lines(ReadText(Path("mode2.bvh")));
  EXPECT_EQ(CountPrefixed(lines, "End Site"), 5u);
  // Each joint and each End Site opens one block, so the two counts must match for the nesting to
  // be closed.
  EXPECT_EQ(CountPrefixed(lines, "{"), CountPrefixed(lines, "}"));
}

// A missing or empty extension becomes .bvh, and one that differs only in case is kept as spelled.
// A dot in a directory name does not count: v2.dir/walk still gets the extension. Other extensions
// are refused.
TEST_F(MotionRecord, ExtensionIsTakenAfterTheLastDot) {
  fs::create_directories(Path("v2.dir"));
  struct Case {
    const char* name;
    const char* written;  // null: refused
  } cases[] = {{"take.bvh", "take.bvh"},
               {"take", "take.bvh"},
               {"take.", "take.bvh"},
               {"upper.Bvh", "upper.Bvh"},
               {"walk.take1.bvh", "walk.take1.bvh"},
               {"v2.dir/walk", "v2.dir/walk.bvh"},
               {"take.txt", nullptr},
               {"walk.bvh.txt", nullptr},
               {"walk.bvhx", nullptr}};
  for (const Case& c : cases) {
    const std::string path = Path(c.name);
    // Entries are counted before and after. A refused name must not leave even an empty file, and
    // an accepted one must create exactly the file that is then removed.
    const auto before = std::distance(fs::recursive_directory_iterator(dir_.path()), {});
    EXPECT_EQ(m_->ExportBVH(path.c_str()), c.written != nullptr ? 1 : 0) << c.name;
    if (c.written != nullptr) {
      EXPECT_TRUE(fs::exists(Path(c.written))) << c.name;
      fs::remove(Path(c.written));
    }
    EXPECT_EQ(std::distance(fs::recursive_directory_iterator(dir_.path()), {}), before) << c.name;
  }
}

TEST_F(MotionRecord, BareNameGoesToTheAppDataDirectoryElseTheCurrentOne) {
  EXPECT_EQ(m_->ExportBVH("bare"), 1);
  EXPECT_TRUE(fs::exists(AppDir() + "/bare.bvh"));

  QvSetAppDataPath(nullptr);
  // A local, so it is destroyed before the fixture's members and the process has left the
  // temporary directory when that is deleted.
  CurrentDirectory cwd(dir_.path());
  EXPECT_EQ(m_->ExportBVH("here.bvh"), 1);
  EXPECT_TRUE(fs::exists(Path("here.bvh")));
}

// A successful finish resets mode, buffer and all three counters. That is what makes the second
// call return 0 and leave the file untouched.
TEST_F(MotionRecord, FinishWritesOnceAndReleases) {
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);  // nothing recorded

  const std::string path = Path("take.bvh");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  Record(3);
  ASSERT_EQ(m_->FinishRecordMotionData(), 1);
  EXPECT_EQ(m_->motionRecordMode, 0);
  EXPECT_EQ(m_->motionRecordBuffer, nullptr);
  EXPECT_EQ(m_->motionRecordFrames, 0);
  EXPECT_EQ(m_->motionRecordCapacity, 0);
  EXPECT_EQ(m_->motionRecordChannels, 0);

  const std::string text = ReadText(path);
  const std::vector<std::string> lines = Lines(text);
  const auto motion = std::find(lines.begin(), lines.end(), "MOTION");
  ASSERT_NE(motion, lines.end());
  EXPECT_EQ(*(motion + 1), "Frames: 3");
  // The data starts three lines after MOTION, behind the frame count and the frame time.
  EXPECT_EQ(lines.end() - (motion + 3), 3);  // three data lines
  std::istringstream values(lines.back());
  int n = 0;
  for (float v; values >> v;) ++n;
  EXPECT_EQ(n, kHumanoidChannels);

  EXPECT_EQ(m_->FinishRecordMotionData(), 0);
  EXPECT_EQ(ReadText(path), text);
}

// The missing directory is not created by the writer, so the export fails. The recording must
// survive that: mode, rows and buffer stay, more frames can be added, and a second finish writes
// all five.
TEST_F(MotionRecord, FailedExportKeepsTheTakeForAnotherTry) {
  const std::string path = Path("later/take.bvh");  // the directory does not exist yet
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  Record(4);
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);
  EXPECT_EQ(m_->motionRecordMode, 1);
  EXPECT_EQ(m_->motionRecordFrames, 4);
  ASSERT_NE(m_->motionRecordBuffer, nullptr);
  Record(1);  // still recording
  EXPECT_EQ(m_->motionRecordFrames, 5);

  fs::create_directories(Path("later"));
  ASSERT_EQ(m_->FinishRecordMotionData(), 1);
  const std::vector<std::string> lines = Lines(ReadText(path));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Frames: 5"), lines.end());
  EXPECT_EQ(m_->motionRecordBuffer, nullptr);
}

TEST_F(MotionRecord, DottedNameIsRecordedAndWritten) {
  const std::string path = Path("walk.take1.bvh");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  Record(2);
  EXPECT_EQ(m_->FinishRecordMotionData(), 1);
  const std::vector<std::string> lines = Lines(ReadText(path));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Frames: 2"), lines.end());
}

// A take longer than ten minutes at 60 Hz (it once ended at 36,000 frames) is kept whole; the
// buffer grows by half its size, at least 7,200 frames, whenever the next frame would fill it.
TEST_F(MotionRecord, BufferGrowsAndALongTakeIsKeptWhole) {
  const std::string path = Path("long.bvh");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  // Frames after which the capacity has just grown, and the capacity then.
  const struct {
    int frames;
    int capacity;
  } steps[] = {{10799, 10800}, {10800, 18000}, {17999, 18000}, {18000, 27000}, {27000, 40500}, {40000, 40500}};
  const int kFrames = 40000;
  size_t next = 0;
  // Written straight into the global matrix, which is where the recorder reads the root position.
  // No pose update may run in the loop, as it would replace the value from the local matrix.
  float* rootX = &m_->boneJoints[Root()].globalMotion[9];
  for (int frame = 0; frame < kFrames; ++frame) {
    *rootX = static_cast<float>(frame) / 1024.0f;  // exact in a float
    m_->RecordMotionData();
    while (next < std::size(steps) && m_->motionRecordFrames == steps[next].frames) {
      EXPECT_EQ(m_->motionRecordCapacity, steps[next].capacity) << steps[next].frames;
      ++next;
    }
  }
  // Makes sure that every step was actually reached, since a skipped frame count would otherwise
  // leave its check out unnoticed.
  EXPECT_EQ(next, std::size(steps));
  EXPECT_EQ(m_->motionRecordMode, 1);
  EXPECT_FALSE(fs::exists(path)) << "the take is written only when it is finished";

  ASSERT_EQ(m_->FinishRecordMotionData(), 1);
  EXPECT_EQ(m_->motionRecordBuffer, nullptr);
  const std::vector<std::string> lines = Lines(ReadText(path));
  const auto motion = std::find(lines.begin(), lines.end(), "MOTION");
  ASSERT_NE(motion, lines.end());
  EXPECT_EQ(*(motion + 1), "Frames: 40000");
  // One data line per frame, which shows that the rows written before each growth were carried
  // over into the larger buffer.
  EXPECT_EQ(lines.end() - (motion + 3), kFrames);
  EXPECT_EQ(lines.back().substr(0, lines.back().find(' ')), "39.061523");  // 39999 / 1024
}

TEST_F(MotionRecord, DeviceDataRecordingLeavesOnlyThePositionAndWritesNothing) {
  const std::string path = Path("device.bvh");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  float m9[9];
  QVEulerAnglesYXZToM9(10.0f, 20.0f, 30.0f, m9);
  for (int k = 0; k < kHumanoidJointCount; ++k) SetRotation(*m_, joints_.*kHumanoidJoints[k].index, m9);
  UpdatePose(*m_);
  m_->RecordMotionData();
  // The buffer stays allocated while the mode is 0. RecordMotionData then still adds a row, but
  // fills in only the root position and zeros for the angles.
  m_->motionRecordMode = 0;  // what starting a device-data recording does
  m_->RecordMotionData();
  ASSERT_EQ(m_->motionRecordFrames, 2);

  const float* first = m_->motionRecordBuffer;
  const float* second = first + m_->motionRecordChannels;
  // The first row does hold angles, so the zeros in the second come from the changed mode and not
  // from an unturned pose.
  EXPECT_NE(first[3], 0.0f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(second[i], m_->boneJoints[Root()].globalMotion[9 + i]);
  for (int i = 3; i < m_->motionRecordChannels; ++i) EXPECT_EQ(second[i], 0.0f) << i;

  // With mode 0 the finish does nothing at all: no file is written, and the buffer is kept rather
  // than released.
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_NE(m_->motionRecordBuffer, nullptr);
}

TEST_F(MotionRecord, RebuildingTheSkeletonDropsTheRecording) {
  const std::string path = Path("rebuilt.bvh");
  ASSERT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  Record(3);
  // A row's length was fixed by the old hierarchy, so the recording is dropped as soon as a new
  // skeleton is begun.
  m_->BeginSkeleton(2);  // the rows no longer fit the hierarchy being built
  EXPECT_EQ(m_->motionRecordMode, 0);
  EXPECT_EQ(m_->motionRecordBuffer, nullptr);
  EXPECT_EQ(m_->motionRecordFrames, 0);
  // Called with no buffer and no root, which must be harmless because a host may go on calling it
  // every frame.
  m_->RecordMotionData();
  EXPECT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 0);  // no root until it is closed
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);

  BuildStandardHumanoid(*m_, HumanoidBase::kCreatedBase);
  EXPECT_EQ(m_->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
  // Ends a recording without writing: mode and buffer are cleared, so a finish afterwards has
  // nothing to export.
  m_->DropMotionRecording();
  EXPECT_EQ(m_->motionRecordMode, 0);
  EXPECT_EQ(m_->motionRecordBuffer, nullptr);
  EXPECT_EQ(m_->FinishRecordMotionData(), 0);
  EXPECT_FALSE(fs::exists(path));
}

// Leaving the inner block destroys the instance with five frames pending. Only
// FinishRecordMotionData writes a take, so the directory must still be empty.
TEST(MotionRecordLifetime, DestroyingTheInstanceMidRecordingWritesNoFile) {
  TempDir dir;
  const std::string path = dir.path() + "/dropped.bvh";
  {
    MocapInstance m;
    BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
    ASSERT_EQ(m->StartRecordMotionData(path.c_str(), 60.0f, 1), 1);
    for (int i = 0; i < 5; ++i) m->RecordMotionData();
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST_F(MotionRecord, SkeletonDumpListsJointsBindLocalsAndControllers) {
  const std::string unitM12 =
      "M12 1.000000 0.000000 0.000000 0.000000 1.000000 0.000000 0.000000 0.000000 1.000000";
  struct Case {
    HumanoidBase base;
    int joints;
    const char* top;  // the first joint's line
    const char* hips;
  } cases[] = {
      {HumanoidBase::kReferenceJoint, 25, "BoneJoint 0 Reference (null)", "BoneJoint 1 Hips Reference"},
      {HumanoidBase::kCreatedBase, 24, "BoneJoint 0 Hips QuvoBase", "BoneJoint 0 Hips QuvoBase"},
  };
  for (const Case& c : cases) {
    const HumanoidJoints j = BuildStandardHumanoid(*m_, c.base);
    m_->ExportBoneJoints("skeleton");
    const std::vector<std::string> lines = Lines(ReadText(AppDir() + "/skeleton.txt"));
    // One count line, two lines per joint, one controller count and 51 controller lines: 103 lines
    // for 25 joints and 101 for 24.
    ASSERT_EQ(lines.size(), static_cast<size_t>(1 + 2 * c.joints + 1 + 51));
    EXPECT_EQ(lines[0], "BoneNumber " + std::to_string(c.joints));
    EXPECT_EQ(lines[1], c.top);
    EXPECT_EQ(lines[1 + 2 * j.hips], c.hips);
    EXPECT_EQ(lines[1 + 2 * j.spine], "BoneJoint " + std::to_string(j.spine) + " Spine Hips");
    EXPECT_EQ(lines[2 + 2 * j.spine], unitM12 + " 0.000000 0.000000 0.100000");
    EXPECT_EQ(lines[2 + 2 * j.leftArm], unitM12 + " 0.150000 0.000000 0.000000");
    const int controllers = 1 + 2 * c.joints;
    EXPECT_EQ(lines[controllers], "ControllerNumber 51");
    // Controllers are listed by index, one less than the sensor number, and name the index of
    // their joint or -1 if they have none.
    EXPECT_EQ(lines[controllers + 1 + 5], "Controller 5 BoneJoint " + std::to_string(j.hips));  // sensor 6
    EXPECT_EQ(lines[controllers + 1 + 0], "Controller 0 BoneJoint " + std::to_string(j.chest));  // sensor 1
    EXPECT_EQ(lines[controllers + 1 + 13], "Controller 13 BoneJoint -1");  // sensor 14: unused
    EXPECT_EQ(lines.back(), "Controller 50 BoneJoint -1");
  }
}

TEST(MotionRecordDump, FreeSlotsOrNoJointsWriteNothingAndNoAppDataMeansHere) {
  GlobalsGuard globals;
  TempDir dir;
  QvSetAppDataPath(dir.path().c_str());
  const std::string app = dir.path() + "/QUVO";
  MocapInstance m;
  m->ExportBoneJoints("none");  // no joints
  // Room for 27 joints with 24 added leaves three empty slots after EndSkeleton, a state in which
  // the dump has to write nothing.
  quvo::test::AddStandardHumanoidJoints(*m, HumanoidBase::kCreatedBase, kHumanoidJointCount + 3);
  m->EndSkeleton();
  m->ExportBoneJoints("slots");  // three slots never filled
  // fs::is_empty throws for a path that does not exist, so this check also needs the QUVO
  // directory to be there.
  EXPECT_TRUE(fs::is_empty(app));

  BuildStandardHumanoid(*m, HumanoidBase::kCreatedBase);
  QvSetAppDataPath(nullptr);
  CurrentDirectory cwd(dir.path());
  m->ExportBoneJoints("here");
  EXPECT_TRUE(fs::exists(dir.path() + "/here.txt"));
}

// Both ends are inclusive and are clamped to 0 and 255. A range of -5 to 300 copies everything,
// and one whose end lies before its start copies nothing.
TEST(MotionRecordDebug, GetDebugDataCopiesTheClampedRange) {
  iQuvoManager m;
  for (int i = 0; i < 256; ++i) m.debugData[i] = static_cast<float>(i) + 0.5f;
  struct Case {
    int from, to;
    int first, last;  // copied range; first > last: nothing
  } cases[] = {{-5, 300, 0, 255}, {10, 12, 10, 12}, {5, 4, 1, 0}, {255, 1000, 255, 255}, {-3, 0, 0, 0}};
  for (const Case& c : cases) {
    // Each value keeps its own index in the output: 10 to 12 fills out[10] to out[12], not the
    // first three. The caller's array must therefore reach up to the end of the range. The fill of
    // -1 never occurs in the source data.
    std::vector<float> out(256, -1.0f);
    m.GetDebugData(out.data(), c.from, c.to);
    for (int i = 0; i < 256; ++i) {
      const bool copied = i >= c.first && i <= c.last;
      EXPECT_EQ(out[i], copied ? m.debugData[i] : -1.0f) << c.from << ".." << c.to << " at " << i;
    }
  }
  m.GetDebugData(nullptr, 0, 255);  // ignored
}

// Joints linked by hand, for trees far larger than a host would define.
struct HandTree {
  // The joints point at each other inside this vector's storage. Moving a tree keeps that storage
  // and the links, but a copied tree would still point into the original.
  std::vector<iQBoneJoint> joints;

  explicit HandTree(int n) : joints(static_cast<size_t>(n)) {
    for (int i = 0; i < n; ++i) {
      iQBoneJoint& j = joints[i];
      j = iQBoneJoint{};
      j.id = i;
      snprintf(j.name, sizeof(j.name), "J%d", i);
      for (float* m : {j.initialLocal, j.localMotion, j.globalMotion}) {
        // Sets elements 0, 4 and 8 to 1, which is a unit rotation with no translation.
        for (int k = 0; k < 12; ++k) m[k] = (k % 4 == 0 && k < 9) ? 1.0f : 0.0f;
      }
      j.initialLocal[11] = 0.01f;
    }
  }
  // Appends behind the last sibling, so children keep the order in which they were linked. Each
  // call walks the siblings already there.
  void Link(int child, int parent) {
    iQBoneJoint* p = &joints[parent];
    iQBoneJoint* c = &joints[child];
    c->parent = p;
    if (p->firstChild == nullptr) {
      p->firstChild = c;
      return;
    }
    iQBoneJoint* last = p->firstChild;
    while (last->nextSibling != nullptr) last = last->nextSibling;
    last->nextSibling = c;
  }
  static HandTree Chain(int n) {
    HandTree t(n);
    for (int i = 1; i < n; ++i) t.Link(i, i - 1);
    return t;
  }
  // One parent with n - 1 children, linked in O(n).
  static HandTree Fan(int n) {
    HandTree t(n);
    for (int i = 1; i < n; ++i) {
      t.joints[i].parent = &t.joints[0];
      // Sets each sibling link directly. Going through Link would walk the growing list for every
      // child and take quadratic time.
      if (i + 1 < n) t.joints[i].nextSibling = &t.joints[i + 1];
    }
    t.joints[0].firstChild = n > 1 ? &t.joints[1] : nullptr;
    return t;
  }
};

std::string HierarchyText(int depth, iQBoneJoint* joint) {
  char* data = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&data, &size);
  QVExportJointToBVH(file, depth, joint);
  // The stream's buffer pointer and size are settled by closing it, so the string is built after
  // fclose. The buffer then belongs to the caller and is freed here.
  fclose(file);
  std::string text(data, size);
  free(data);
  return text;
}

// Runs f on a thread with a small stack (128 KiB): a walk that recursed once per level would
// overflow it within a few thousand levels.
void OnSmallStack(const std::function<void()>& f) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 128 * 1024);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer that pthread_create needs.
  // The callable travels as the argument and stays alive because the thread is joined before
  // returning.
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&f)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// The walk starts at depth 1, so joint 253 gets 254 tabs, joint 254 gets 255, and the joints below
// it stay at 255. The 300 joints and the single End Site give 301 pairs of braces.
TEST(MotionRecordTrees, DeepChainIsIndentedAtMost255Tabs) {
  HandTree chain = HandTree::Chain(300);
  const std::vector<std::string> lines = Lines(HierarchyText(1, &chain.joints[0]));
  EXPECT_EQ(CountPrefixed(lines, "JOINT "), 300u);
  EXPECT_EQ(CountPrefixed(lines, "End Site"), 1u);
  EXPECT_EQ(CountPrefixed(lines, "{"), 301u);
  EXPECT_EQ(CountPrefixed(lines, "}"), 301u);
  int deepest = 0;
  for (size_t i = 0, joint = 0; i < lines.size(); ++i) {
    deepest = std::max(deepest, LeadingTabs(lines[i]));
    if (lines[i].find("JOINT ") != std::string::npos) {
      // Joint k sits at depth k + 1, indented by at most 255 tabs; its block's lines by one more.
      EXPECT_EQ(LeadingTabs(lines[i]), std::min(static_cast<int>(joint) + 1, 255)) << joint;
      EXPECT_EQ(lines[i].substr(LeadingTabs(lines[i])), "JOINT J" + std::to_string(joint));
      ++joint;
    }
  }
  EXPECT_EQ(deepest, 256);  // the lines inside a block at the deepest indentation
  EXPECT_EQ(lines.back(), "\t}");  // the first joint closes at its own depth
}

TEST(MotionRecordTrees, DeepAndWideTreesNeedNoStack) {
  const int n = 20000;
  HandTree chain = HandTree::Chain(n);
  HandTree fan = HandTree::Fan(n);
  // One float more than the rows need. It keeps its -7 only if the walk stops exactly at 3 * n
  // values.
  std::vector<float> row(3 * static_cast<size_t>(n) + 1, -7.0f);
  size_t chainJoints = 0, chainEnds = 0, fanJoints = 0, fanEnds = 0;
  int chainCount = 0, fanCount = 0, written = 0;
  // The chain is the worst case for depth and the fan for breadth. All the walks, for text, count
  // and row, run on the small stack, and their results are compared after the thread has ended.
  OnSmallStack([&] {
    const std::vector<std::string> c = Lines(HierarchyText(1, &chain.joints[0]));
    chainJoints = CountPrefixed(c, "JOINT ");
    chainEnds = CountPrefixed(c, "End Site");
    const std::vector<std::string> f = Lines(HierarchyText(1, &fan.joints[0]));
    fanJoints = CountPrefixed(f, "JOINT ");
    fanEnds = CountPrefixed(f, "End Site");
    chainCount = QVCountJointsInWalk(&chain.joints[0]);
    fanCount = QVCountJointsInWalk(&fan.joints[0]);
    int cursor = 0;
    written = QVExportJointMotionToRow(row.data(), 3 * n, &cursor, &chain.joints[0], 2);
  });
  EXPECT_EQ(chainJoints, static_cast<size_t>(n));
  EXPECT_EQ(chainEnds, 1u);
  EXPECT_EQ(fanJoints, static_cast<size_t>(n));
  EXPECT_EQ(fanEnds, static_cast<size_t>(n - 1));  // every child of the fan is a leaf
  EXPECT_EQ(chainCount, n);
  EXPECT_EQ(fanCount, n);
  EXPECT_EQ(written, n);
  // The last joint of the chain has a unit rotation, so a 0 here shows that the walk reached the
  // bottom.
  EXPECT_EQ(row[3 * n - 1], 0.0f);
  EXPECT_EQ(row[3 * n], -7.0f);
}

// A joint is written only if all three of its values fit. Ten floats hold three joints, and the
// fourth would need twelve, so the cursor stops at 9 and the tenth float stays untouched.
TEST(MotionRecordTrees, RowWalkStopsAtTheRowEnd) {
  HandTree chain = HandTree::Chain(5);
  float row[12];
  for (float& v : row) v = -7.0f;
  int cursor = 0;
  EXPECT_EQ(QVExportJointMotionToRow(row, 10, &cursor, &chain.joints[0], 2), 3);
  EXPECT_EQ(cursor, 9);
  EXPECT_EQ(row[8], 0.0f);
  EXPECT_EQ(row[9], -7.0f);

  // The process-wide cursor of the free function advances by 3 per joint.
  qvNeedlePos = 6;
  QVExportJointMotionToBVH(row, &chain.joints[4]);
  EXPECT_EQ(qvNeedlePos, 9);
}

TEST(MotionRecordTrees, HugeSkeletonIsRefusedAndStillExports) {
  TempDir dir;
  MocapInstance m;
  // A row takes 240,012 bytes. The first 10,800 rows come to about 2.6 billion bytes and the
  // 18,000 after one growth to about 4.3 billion, so the start is refused at once rather than
  // failing in the middle of a take.
  const int n = 20000;  // 60,003 floats a row: the buffer after its first growth exceeds the memory functions
  m->BeginSkeleton(n);
  const float up[3] = {0.0f, 0.0f, 0.001f};
  char name[16], parent[16];
  for (int i = 0; i < n; ++i) {
    snprintf(name, sizeof(name), "J%d", i);
    snprintf(parent, sizeof(parent), "J%d", i - 1);
    ASSERT_EQ(m->AddBoneJoint(name, i > 0 ? parent : nullptr, kUnitM9, up), i);
  }
  m->EndSkeleton();
  ASSERT_EQ(m->rootJointIndex, 0);
  const std::string path = dir.path() + "/huge.bvh";
  EXPECT_EQ(m->StartRecordMotionData(path.c_str(), 60.0f, 1), 0);
  EXPECT_EQ(m->motionRecordBuffer, nullptr);

  int written = 0;
  // The export needs no recording buffer, so it still works after the refusal and writes the
  // hierarchy with zero frames. It runs on the small stack because the skeleton is a chain 20,000
  // joints deep.
  OnSmallStack([&] { written = m->ExportBVH(path.c_str()); });
  EXPECT_EQ(written, 1);
  const std::vector<std::string> lines = Lines(ReadText(path));
  EXPECT_EQ(CountPrefixed(lines, "JOINT "), static_cast<size_t>(n - 1));
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Frames: 0"), lines.end());
}

// Each instance keeps its own row cursor: two instances recording different motions on two
// threads both get exactly their own rows.
TEST(MotionRecordThreads, TwoInstancesRecordOnTwoThreads) {
  GlobalsGuard globals;
  // Set before the threads start because the channel order is shared by the whole process. Both
  // threads only read it while they record.
  qvUseZUP4BVH = 2;
  TempDir dir;
  MocapInstance a, b;
  const HumanoidJoints ja = BuildStandardHumanoid(*a, HumanoidBase::kCreatedBase);
  const HumanoidJoints jb = BuildStandardHumanoid(*b, HumanoidBase::kReferenceJoint);
  const int frames = 3000;
  // The two instances get opposite signs, so a row or cursor shared between them would show up as
  // wrong values. The middle angle stays within 25 degrees, far from 90, where the split into
  // angles is no longer unique.
  auto angles = [](float sign, int frame, int k, float out[3]) {
    out[0] = sign * 25.0f * sinf(0.01f * frame + 0.3f * k);  // the middle angle stays small
    out[1] = sign * 60.0f * sinf(0.013f * frame + 0.5f * k);
    out[2] = sign * 70.0f * cosf(0.007f * frame + 0.2f * k);
  };
  std::atomic<int> ready{0};
  auto drive = [&](iQuvoManager& m, const HumanoidJoints& j, float sign) {
    // Each thread reports in and waits until both have, so neither can finish its frames before
    // the other has begun.
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();  // overlap the two recordings
    for (int f = 0; f < frames; ++f) {
      for (int k = 0; k < kHumanoidJointCount; ++k) {
        float e[3], m9[9];
        angles(sign, f, k, e);
        QVEulerAnglesYXZToM9(e[0], e[1], e[2], m9);
        SetRotation(m, j.*kHumanoidJoints[k].index, m9);
      }
      UpdatePose(m);
      m.RecordMotionData();
    }
  };
  ASSERT_EQ(a->StartRecordMotionData((dir.path() + "/a.bvh").c_str(), 60.0f, 1), 1);
  ASSERT_EQ(b->StartRecordMotionData((dir.path() + "/b.bvh").c_str(), 60.0f, 1), 1);
  std::thread ta([&] { drive(*a, ja, 1.0f); });
  std::thread tb([&] { drive(*b, jb, -1.0f); });
  // Both threads must have ended before the buffers are read below, since nothing else orders
  // their writes with these reads.
  ta.join();
  tb.join();

  for (auto [m, sign] : {std::pair<iQuvoManager*, float>{&*a, 1.0f}, {&*b, -1.0f}}) {
    ASSERT_EQ(m->motionRecordFrames, frames);
    // Mismatches are counted and checked once per instance. There are 3,000 * 24 * 3 = 216,000
    // values each, and a check per value would flood the output on failure.
    int mismatches = 0;
    for (int f = 0; f < frames; ++f) {
      const float* row = m->motionRecordBuffer + f * m->motionRecordChannels;
      for (int k = 0; k < kHumanoidJointCount; ++k) {
        float e[3];
        angles(sign, f, k, e);
        const float stored[3] = {e[2], e[0], e[1]};  // z, x, y
        for (int c = 0; c < 3; ++c) mismatches += std::fabs(row[3 + 3 * k + c] - stored[c]) > 1e-3f ? 1 : 0;
      }
    }
    EXPECT_EQ(mismatches, 0) << sign;
  }
}

}  // namespace
