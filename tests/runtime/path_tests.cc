// Application-data path, path and file-name helpers and word comparison.
#include <gtest/gtest.h>
#include <string.h>

#include <filesystem>
#include <string>

#include "runtime/QvPath.h"
#include "runtime/QvText.h"
#include "support/TempDir.h"

namespace {

// Checks the helpers that join, split, compare and copy text into fixed-size buffers, where input
// that is too long is cut to leave room for the terminator. The application-data path is one
// process-wide setting: QvSetAppDataPath joins the given path with QUVO and QVGetAppDataPath
// returns the result. Tests that set it clear it again with null, and the first check here relies
// on it still being empty.
TEST(AppDataPath, IsTheGivenPathJoinedWithQuvo) {
  EXPECT_STREQ(QVGetAppDataPath(), "");
  EXPECT_EQ(QvSetAppDataPath("/sdcard/app"), 1);
  EXPECT_STREQ(QVGetAppDataPath(), "/sdcard/app/QUVO");

  std::string longPath(300, 'p');
  EXPECT_EQ(QvSetAppDataPath(longPath.c_str()), 1);
  EXPECT_EQ(std::string(QVGetAppDataPath()), std::string(255, 'p'));

  EXPECT_EQ(QvSetAppDataPath(nullptr), 1);  // clears instead of formatting a null
  EXPECT_STREQ(QVGetAppDataPath(), "");
}

TEST(AppDataPath, CreatesTheQuvoDirectoryUnderAnExistingParent) {
  quvo::test::TempDir dir;
  QvSetAppDataPath(dir.path().c_str());
  // Setting the path is what creates the directory; no separate call is made.
  EXPECT_EQ(QVDirectoryExist((dir.path() + "/QUVO").c_str()), 1);
  EXPECT_EQ(QVDirectoryExist(dir.path().c_str()), 1);
  QvSetAppDataPath(nullptr);
  EXPECT_EQ(QVDirectoryExist((dir.path() + "/none").c_str()), 0);
  EXPECT_EQ(QVDirectoryExist(nullptr), 0);
}

TEST(CombinePath, JoinsWithSlashAndCutsAt255) {
  char out[kQVPathBytes];
  QVCombinePath("/data", "take.qvm", out);
  EXPECT_STREQ(out, "/data/take.qvm");
  QVCombinePath("", "x", out);
  EXPECT_STREQ(out, "/x");
  std::string a(250, 'a'), b(20, 'b');
  QVCombinePath(a.c_str(), b.c_str(), out);
  // 250 characters and the slash leave room for 4 of the 20 from the second part.
  EXPECT_EQ(std::string(out), (a + "/" + b).substr(0, 255));
}

struct ExtensionCase {
  const char* path;
  int result;
  // Compared only when the result is 1; in rows with result 0 it is unused.
  const char* ext;
};

TEST(FileExtension, Table) {
  // A dot in first position starts no extension, so .hidden gives 0, while a trailing dot gives 1
  // with empty text. Longer extensions are cut to seven characters.
  const ExtensionCase cases[] = {
      {"take.qvm", 1, "qvm"},
      {"/data/out/walk.bvh", 1, "bvh"},
      {".hidden", 0, ""},
      {"a.verylongext", 1, "verylon"},
      {"noext", 0, ""},
      {"", 0, ""},
      {"dir.d/file", 1, "d/file"},  // the last '.' of the whole path counts
      {"trailing.", 1, ""},
  };
  for (const auto& c : cases) {
    char out[kQVExtensionBytes] = "unset";
    EXPECT_EQ(QVGetFileExtension(c.path, out), c.result) << c.path;
    if (c.result == 1) {
      EXPECT_STREQ(out, c.ext) << c.path;
    }
  }
  char out[kQVExtensionBytes];
  EXPECT_EQ(QVGetFileExtension(nullptr, out), 0);
}

struct SplitCase {
  const char* path;
  const char* dir;
  const char* name;
  const char* ext;
};

TEST(SplitFileName, Table) {
  // The directory ends at the last slash, and the name at the first dot after it, unlike
  // QVGetFileExtension, which takes the last dot: walk.take1.bvh splits into walk and take1.bvh.
  // The separators themselves are dropped, so /walk.bvh has an empty directory.
  const SplitCase cases[] = {
      {"/data/out/walk.bvh", "/data/out", "walk", "bvh"},
      {"walk", "", "walk", ""},
      {"/walk.bvh", "", "walk", "bvh"},
      {"out/walk.take1.bvh", "out", "walk", "take1.bvh"},
      {"out/.hidden", "out", "", "hidden"},
      {"a.b/c", "a.b", "c", ""},
  };
  for (const auto& c : cases) {
    // The call takes no sizes, so the caller must supply buffers of exactly these capacities or
    // more.
    char dir[kQVPathBytes], name[kQVPathBytes], ext[kQVSplitExtensionBytes];
    QVSplitFileName(c.path, dir, name, ext);
    EXPECT_STREQ(dir, c.dir) << c.path;
    EXPECT_STREQ(name, c.name) << c.path;
    EXPECT_STREQ(ext, c.ext) << c.path;
  }
}

TEST(SplitFileName, LongPartsAreCutToTheirBuffers) {
  // 300 characters without a separator: only the first 256 count, and the name buffer keeps 255.
  std::string plain(300, 'n');
  // The 8 extra bytes hold a marker that reveals a write past the real capacity.
  char name[kQVPathBytes + 8];
  memset(name, '#', sizeof(name));
  QVSplitFileName(plain.c_str(), nullptr, name, nullptr);
  EXPECT_EQ(std::string(name), std::string(255, 'n'));
  EXPECT_EQ(name[kQVPathBytes], '#');  // nothing written past the buffer

  std::string longExt = "file." + std::string(100, 'e');
  char ext[kQVSplitExtensionBytes + 8];
  memset(ext, '#', sizeof(ext));
  QVSplitFileName(longExt.c_str(), nullptr, nullptr, ext);
  EXPECT_EQ(std::string(ext), std::string(63, 'e'));
  EXPECT_EQ(ext[kQVSplitExtensionBytes], '#');

  QVSplitFileName(nullptr, name, name, ext);  // nothing happens
  // Each output may be null when the caller does not need that part.
  QVSplitFileName("a/b.c", nullptr, nullptr, nullptr);
}

struct WordCase {
  const char* a;
  const char* b;
  unsigned ignoreCase;
  int n;
  int result;
};

TEST(CheckWord, Table) {
  // With case ignored, -1 compares whole words and 7 only the first seven characters, so LeftArm
  // matches leftarmroll. A count of 0 does not match as an empty prefix would, and a count past
  // the end, such as 100, still matches equal words.
  const WordCase cases[] = {
      {"hips", "HIPS", 1, -1, 1},
      {"hips", "HIPS", 0, -1, 0},
      {"LeftArm", "leftarmroll", 1, 7, 1},
      {"LeftArm", "leftarmroll", 1, 0, 0},
      {"LeftArm", "leftarmroll", 0, 7, 0},  // n only applies when ignoring case
      {"Spine1", "spine1", 1, 100, 1},
      {"a_b", "A_B", 1, -1, 1},             // only a-z are folded
      {"a-b", "A_B", 1, -1, 0},
      {"", "", 0, 0, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(QVCheckWord(c.a, c.b, c.ignoreCase, c.n), c.result) << c.a << " / " << c.b << " n=" << c.n;
  }
  EXPECT_EQ(QVCheckWord(nullptr, "a", 1, -1), 0);
  EXPECT_EQ(QVCheckWord("a", nullptr, 0, -1), 0);
  // Long words are compared in full and do not fail for their length.
  std::string huge(1000, 'z');
  EXPECT_EQ(QVCheckWord(huge.c_str(), huge.c_str(), 1, -1), 1);
}

TEST(CopyText, IsAlwaysTerminatedAndBounded) {
  // Four bytes hold three characters and the terminator.
  char out[4];
  QVCopyText(out, sizeof(out), "abcdef");
  EXPECT_STREQ(out, "abc");
  QVCopyText(out, sizeof(out), nullptr);
  EXPECT_STREQ(out, "");
  QVCopyTextRange(out, sizeof(out), "abcdef", 2);
  EXPECT_STREQ(out, "ab");
}

}  // namespace
