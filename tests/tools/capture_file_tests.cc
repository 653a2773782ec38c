// The capture-file commands of the quvo tool, run as a user runs them: `info` on every golden
// capture file and on files the library refuses, `play` to BVH in each convention, `render`
// to PNG, --help on every command and the one-line errors of wrong command lines.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "QvCapture/iQDataImporter.h"
#include "ToolRunner.h"
#include "support/PrivateNetwork.h"
#include "support/TempDir.h"
#define STB_IMAGE_IMPLEMENTATION
#include "stb_image.h"

namespace {

namespace fs = std::filesystem;
using quvo::test::Field;
using quvo::test::Lines;
using quvo::test::ReadFile;
using quvo::test::RunTool;
using quvo::test::TempDir;
using quvo::test::ToolRun;

// Runs the quvo tool as a child process and judges its exit code, stdout, stderr and the files it
// wrote. Each test makes a TempDir, puts its inputs there or takes a golden capture by version
// number, and starts the tool with RunTool. Expected frame counts mostly come from the library's
// own reader, so tool and library are held against each other. Written BVH, CSV and PNG files are
// read back by small parsers and compared with one another. Tests share only constant tables, but
// within a test the order of runs matters, since later runs read or replace earlier output.
std::string Golden(int version) {
  char name[64];
  // The version is padded to four digits, so 1 gives capture_v0001.qvm and 2007 gives
  // capture_v2007.qvm. The fixed text and the longest int together stay well under 64 characters.
  snprintf(name, sizeof(name), "/capture/capture_v%04d.qvm", version);
  return std::string(QUVO_FIXTURES_DIR) + name;
}

// Versions the info tests loop over. A version added here needs a capture file of that number
// among the fixtures, or the reader check at the top of the first info test fails.
const int kGoldenVersions[] = {0, 1, 1000, 2000, 2001, 2002, 2003, 2004, 2005, 2006, 2007};

// Frames the library's own reader keeps.
int ReaderFrames(const std::string& path) {
  // A new reader for each call, so one file's state cannot reach the next.
  iQDataImporter reader;
  // Anything but 1 from the load counts as refused and gives -1. A file that loads with no frames
  // gives 0, so callers can tell the two apart.
  return reader.LoadMocapFile(path.c_str()) == 1 ? reader.GetMocapDataNumber() : -1;
}

// A failure is one line on stderr, "quvo: ...", and nothing on stdout.
void ExpectOneLineError(const ToolRun& run, int exitCode, const std::string& reason, const std::string& what) {
  // Exit code 1 is expected where a file or its content is at fault, 2 where the command line is.
  EXPECT_EQ(run.exitCode, exitCode) << what;
  const std::vector<std::string> lines = Lines(run.err);
  // This guards lines[0] below. ASSERT leaves only this helper, so the calling test goes on with
  // its next case after a failure here.
  ASSERT_EQ(lines.size(), 1u) << what << ": stderr was\n" << run.err;
  EXPECT_EQ(lines[0].rfind("quvo: ", 0), 0u) << what << ": " << lines[0];
  EXPECT_NE(lines[0].find(reason), std::string::npos) << what << ": " << lines[0];
  EXPECT_EQ(run.out, "") << what;
}

int BvhFrames(const std::string& text) {
  // "Frame Time:" does not start with this label, so only the count line matches. A text without
  // the line gives -1, which no real count equals.
  const std::string frames = Field(text, "Frames:");
  return frames.empty() ? -1 : atoi(frames.c_str());
}

TEST(Info, ReportsVersionAndFrameCountOfEveryGoldenFile) {
  TempDir dir;
  for (int version : kGoldenVersions) {
    SCOPED_TRACE(version);
    const std::string path = Golden(version);
    // The reader goes first: if it refused the golden file, frames would be -1 and the comparison
    // with the tool's count would say nothing about the tool.
    const int frames = ReaderFrames(path);
    ASSERT_GE(frames, 0) << "the library does not read its own golden file";
    const ToolRun run = RunTool({"info", path}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string shown = Field(run.out, "version");
    // atoi stops at the first character that is no digit, so words after the number on the version
    // line do not disturb the comparison.
    EXPECT_EQ(atoi(shown.c_str()), version) << shown;
    const std::string count = Field(run.out, "frames");
    EXPECT_EQ(atoi(count.c_str()), frames) << count;
    EXPECT_NE(Field(run.out, "sensors"), "");
    EXPECT_NE(Field(run.out, "root height"), "");
    EXPECT_NE(Field(run.out, "skipped"), "");
  }
}

// The number after "\"key\": " in a one-line JSON object; "" when the key is missing.
std::string JsonValue(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\": ");
  if (at == std::string::npos) return "";
  // The 4 covers the two quotes, the colon and the space around the key. With the 7-letter key
  // rate_hz found at 10, the value starts at 21.
  const size_t start = at + key.size() + 4;
  // A list is searched from its closing bracket on, so the commas inside [1, 2] do not end the
  // value and the slice keeps both brackets. Other values end at the first comma or brace; a
  // string value keeps its quotes.
  const size_t end = json.find_first_of(",}", json[start] == '[' ? json.find(']', start) : start);
  return json.substr(start, end - start);
}

TEST(Info, JsonTellsWhatTheTextTells) {
  TempDir dir;
  for (int version : kGoldenVersions) {
    SCOPED_TRACE(version);
    const ToolRun text = RunTool({"info", Golden(version)}, dir.path());
    const ToolRun json = RunTool({"info", Golden(version), "--json"}, dir.path());
    ASSERT_EQ(json.exitCode, 0) << json.err;
    ASSERT_EQ(Lines(json.out).size(), 1u) << json.out;
    EXPECT_EQ(json.out.front(), '{');
    EXPECT_EQ(JsonValue(json.out, "version"), std::to_string(version));
    EXPECT_EQ(JsonValue(json.out, "frames"), std::to_string(ReaderFrames(Golden(version))));
    // The text form has no field of its own for the mark; it adds the words "no QVM mark" to the
    // version line, and their absence must go with true in the JSON.
    EXPECT_EQ(JsonValue(json.out, "mark"), Field(text.out, "version").find("no QVM mark") == std::string::npos ? "true" : "false");
    const std::string sensors = JsonValue(json.out, "sensors");
    // The JSON lists the sensors while the text gives their number, so the entries are counted by
    // commas: [1, 2, 3] has two commas and gives 3. An empty list has no comma either, hence the
    // separate case that adds 0 instead of 1.
    EXPECT_EQ(static_cast<size_t>(std::count(sensors.begin(), sensors.end(), ',') + (sensors == "[]" ? 0 : 1)),
              static_cast<size_t>(atoi(Field(text.out, "sensors").c_str())))
        << sensors;
    // For these keys only their presence is checked, in every golden version; their values are not
    // compared with the text.
    for (const char* key : {"rate_hz", "duration_s", "data_format", "entry_bytes", "raw_readings", "root_height",
                            "skip_flags", "flagged_frames", "leading_frames_dropped", "header_frames"}) {
      EXPECT_NE(JsonValue(json.out, key), "") << key;
    }
  }
  // The 2007 file has three frames at 60 Hz. No --csv is given, so that key must still be there
  // and hold null instead of a path.
  const ToolRun play = RunTool({"play", Golden(2007), "--bvh", dir.path() + "/j.bvh", "--json"}, dir.path());
  ASSERT_EQ(play.exitCode, 0) << play.err;
  EXPECT_EQ(JsonValue(play.out, "solved"), "3");
  EXPECT_EQ(JsonValue(play.out, "rate_hz"), "60");
  EXPECT_EQ(JsonValue(play.out, "csv"), "null");
}

TEST(Info, RateAndDurationFollowTheFrames) {
  TempDir dir;
  iQDataImporter reader;
  ASSERT_EQ(reader.LoadMocapFile(Golden(2007).c_str()), 1);
  const ToolRun run = RunTool({"info", Golden(2007)}, dir.path());
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(atoi(Field(run.out, "rate").c_str()), reader.GetMocapDataFPS());
  // The cast keeps the division from being done in integers, where 3 frames at 60 Hz would give 0
  // instead of 0.05. A figure rounded to two decimals can be off by 0.005, which the tolerance of
  // 0.006 admits.
  EXPECT_NEAR(atof(Field(run.out, "duration").c_str()),
              static_cast<double>(reader.GetMocapDataNumber()) / reader.GetMocapDataFPS(), 0.006);
}

// --- Files the library refuses ---------------------------------------------------------

struct RefusedCase {
  // Names the row in failure messages; it plays no part in making the file.
  const char* name;
  int source;      // golden version the file is made from; -1: the bytes of `text`
  // The patch is applied after the file is shortened, so a row that used both would need patchAt +
  // 3 to lie inside the kept bytes.
  int patchAt;     // byte offset of an int32 to overwrite, -1 none
  int32_t value;   // the int32 written there
  int keepBytes;   // bytes kept of the source, 0 all
  const char* fileName;
  const char* reason;  // what the one error line must name
};

// The offset belongs to the source file's layout. In the 2007 file the rows overwrite the version
// at byte 4, the frame count at 8, the sensor count at 20, the frame data size at 24 and the
// raw-data flag at 32. The two size rows reach different checks: 5000 is outside 0 to 4096, while
// 1723 is inside that range and fails only because it fits no entry size.
const RefusedCase kRefused[] = {
    {"too short for a header", 2007, -1, 0, 10, "short.qvm", "too short"},
    {"unknown version after the mark", 2007, 4, 1999, 0, "v1999.qvm", "unknown version 1999"},
    {"neither mark nor version", -1, -1, 0, 0, "text.qvm", "neither the QVM mark nor a known version"},
    {"negative frame count", 2007, 8, -3, 0, "negative.qvm", "frame count is negative"},
    {"frame count below the skip count", 0, 8, 3, 0, "fewframes.qvm", "below its skip count"},
    {"negative skip count", 2002, 12, -1, 0, "skip.qvm", "skip count is negative"},
    {"frame data larger than a frame", 2007, 24, 5000, 0, "large.qvm", "outside 0 to 4096"},
    {"a later version", 2007, 4, 2008, 0, "v2008.qvm", "unknown version 2008"},
    {"raw-data flag 189", 2007, 32, 189, 0, "flag.qvm", "raw-data flag is 189"},
    {"no sensors", 2007, 20, 0, 0, "nosensors.qvm", "sensor count 0"},
    {"frame data of no entry size", 2007, 24, 1723, 0, "size.qvm", "frame data size 1723 is not"},
};

std::string MakeRefusedFile(const RefusedCase& c, const std::string& dir) {
  // A source of -1 must not reach Golden, which would name a file that is not a capture version;
  // the note's text stands in as the content.
  std::string bytes = c.source >= 0 ? ReadFile(Golden(c.source))
                                    : std::string("This is a note about the session, not a capture file.\n");
  if (c.keepBytes > 0) bytes.resize(static_cast<size_t>(c.keepBytes));
  if (c.patchAt >= 0) {
    // Going through unsigned makes the shifts plain bit moves for negative values too.
    const uint32_t v = static_cast<uint32_t>(c.value);
    // Writes the lowest byte first: 1999 is 0x07CF and becomes CF 07 00 00, and -3 becomes FD FF
    // FF FF.
    for (int k = 0; k < 4; ++k) bytes[static_cast<size_t>(c.patchAt + k)] = static_cast<char>((v >> (8 * k)) & 0xFF);
  }
  const std::string path = dir + "/" + c.fileName;
  // The stream is a temporary that closes at the end of this statement, so the bytes are on disk
  // before the tool is started on the path.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST(Refused, EveryCommandThatReadsTheFileNamesTheReasonInOneLine) {
  TempDir dir;
  for (const RefusedCase& c : kRefused) {
    SCOPED_TRACE(c.name);
    const std::string path = MakeRefusedFile(c, dir.path());
    // The library has to refuse the file as well. A row that the library reads would make the tool
    // stricter than the library, and that fails here, before the wording is looked at.
    EXPECT_EQ(ReaderFrames(path), -1) << "the library reads this file: the tool must not refuse it";
    ExpectOneLineError(RunTool({"info", path}, dir.path()), 1, c.reason, std::string("info, ") + c.name);
    // With --quiet, play prints nothing but errors, so the reason has to be the only line on
    // stderr.
    ExpectOneLineError(RunTool({"play", path, "--quiet"}, dir.path()), 1, c.reason, std::string("play, ") + c.name);
  }
}

TEST(Refused, MissingFilesAndDirectories) {
  TempDir dir;
  ExpectOneLineError(RunTool({"info", dir.path() + "/none.qvm"}, dir.path()), 1, "cannot open", "missing file");
  // A name is not completed with .qvm: take.qvm beside it is not what was asked for.
  fs::copy_file(Golden(2007), dir.path() + "/take.qvm");
  ExpectOneLineError(RunTool({"info", dir.path() + "/take"}, dir.path()), 1, "No such file or directory",
                     "missing, no extension");
  fs::create_directory(dir.path() + "/folder.qvm");
  ExpectOneLineError(RunTool({"info", dir.path() + "/folder.qvm"}, dir.path()), 1, "is a directory", "directory");
}

// A file cut short plays its whole frames; `info` and `play` say so in one line.
TEST(CutShort, InfoAndPlaySayHowManyFramesTheHeaderAnnounced) {
  TempDir dir;
  std::string bytes = ReadFile(Golden(2007));
  // Taking off 100 bytes leaves the header's count at 3 with two whole frames behind it.
  bytes.resize(bytes.size() - 100);  // inside the last of three frames
  const std::string path = dir.path() + "/cut.qvm";
  std::ofstream(path, std::ios::binary) << bytes;
  const ToolRun info = RunTool({"info", path}, dir.path());
  ASSERT_EQ(info.exitCode, 0) << info.err;
  EXPECT_EQ(Field(info.out, "frames"), "2 (cut short: the header announces 3)");
  const ToolRun play = RunTool({"play", path, "--bvh", dir.path() + "/cut.bvh"}, dir.path());
  ASSERT_EQ(play.exitCode, 0) << play.err;
  // play runs without --quiet, since that would also silence the warning under test. Other output
  // may then share stderr, so only lines with the tool's own prefix are counted.
  std::vector<std::string> lines;  // the tool's own lines
  for (const std::string& line : Lines(play.err)) {
    if (line.rfind("quvo: ", 0) == 0) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), 1u) << play.err;
  EXPECT_NE(lines[0].find("cut short: playing its 2 whole frames of the 3"), std::string::npos) << lines[0];
  EXPECT_EQ(BvhFrames(ReadFile(dir.path() + "/cut.bvh")), 2);
}

// A capture file under another name, without extension, or on standard input reads as the
// file itself.
TEST(Info, ReadsACaptureFileByAnyName) {
  TempDir dir;
  const ToolRun original = RunTool({"info", Golden(2007)}, dir.path());
  ASSERT_EQ(original.exitCode, 0) << original.err;
  fs::copy_file(Golden(2007), dir.path() + "/copy.dat");
  fs::copy_file(Golden(2007), dir.path() + "/noext");
  // Each row describes the same capture, so the expected output is that of the plain run above.
  // Only the last row feeds the file through standard input, with "-" as its name.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string stdinPath;
  } cases[] = {
      {"another extension", {"info", dir.path() + "/copy.dat"}, "/dev/null"},
      {"no extension", {"info", dir.path() + "/noext"}, "/dev/null"},
      {"standard input", {"info", "-"}, Golden(2007)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The time limit is written out only because stdinPath is the parameter after it.
    const ToolRun run = RunTool(c.args, dir.path(), 60.0, c.stdinPath);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const char* field : {"version", "frames", "rate", "sensors", "data format", "entries"}) {
      EXPECT_EQ(Field(run.out, field), Field(original.out, field)) << field;
    }
  }
  // RunTool connects standard input to /dev/null by default, so the tool reads no bytes at all and
  // reports a file too short for a header.
  ExpectOneLineError(RunTool({"info", "-"}, dir.path()), 1, "too short", "empty standard input");
  const ToolRun played = RunTool({"play", dir.path() + "/copy.dat", "--bvh", dir.path() + "/copy.bvh", "--quiet"}, dir.path());
  ASSERT_EQ(played.exitCode, 0) << played.err;
  EXPECT_EQ(BvhFrames(ReadFile(dir.path() + "/copy.bvh")), ReaderFrames(Golden(2007)));
}

// --- Playback and pictures --------------------------------------------------------------

TEST(Play, WritesABvhFileWithOneFramePerCaptureFrame) {
  TempDir dir;
  for (int version : {0, 2003, 2007}) {
    SCOPED_TRACE(version);
    const std::string bvh = dir.path() + "/take" + std::to_string(version) + ".bvh";
    const ToolRun run = RunTool({"play", Golden(version), "--bvh", bvh}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const std::string text = ReadFile(bvh);
    // rfind with position 0 can match only at the start, so this is a test for a prefix.
    ASSERT_EQ(text.rfind("HIERARCHY\n", 0), 0u);
    EXPECT_EQ(BvhFrames(text), ReaderFrames(Golden(version)));
    EXPECT_NE(run.out.find(bvh), std::string::npos) << "the tool did not say where the BVH went";
  }
}

TEST(Play, DefaultBvhNameIsTheCaptureFilesInTheCurrentDirectory) {
  TempDir dir;
  const fs::path saved = fs::current_path();
  // The working directory belongs to the whole process and the child inherits it at the fork.
  // Paths handed to the child must therefore be absolute in this test.
  fs::current_path(dir.path());
  const ToolRun run = RunTool({"play", Golden(2007), "--quiet"}, dir.path());
  // Restored before the first ASSERT, which may leave the test early; otherwise the tests that
  // follow would run from this test's directory.
  fs::current_path(saved);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(fs::exists(dir.path() + "/capture_v2007.bvh"));
}

// Joint motion per convention: CSV rows of (frame, time, joint, name, quaternion, position,
// root position, heading); the name reads as 0.
std::vector<std::vector<double>> CsvRows(const std::string& path) {
  std::vector<std::vector<double>> rows;
  const std::vector<std::string> lines = Lines(ReadFile(path));
  // Starts at 1 to pass over the header line. A missing file reads as empty text and gives no
  // rows, so callers check the number of rows before they index.
  for (size_t i = 1; i < lines.size(); ++i) {
    std::vector<double> row;
    std::stringstream in(lines[i]);
    // Columns by index: 0 frame, 1 time, 2 joint, 3 name, 4 to 7 quaternion with w first, 8 to 10
    // position, 11 to 13 root position, 14 heading. The tests below use these numbers directly.
    for (std::string cell; std::getline(in, cell, ',');) row.push_back(atof(cell.c_str()));
    rows.push_back(row);
  }
  return rows;
}

// The numbers of the lines of a BVH text that start with `word` (after the indentation), and
// of its frame rows.
std::vector<std::vector<double>> BvhNumbers(const std::string& text, const std::string& word) {
  std::vector<std::vector<double>> out;
  // Frame rows have no keyword of their own, so they are known only by coming after MOTION.
  bool motion = false;
  for (const std::string& line : Lines(text)) {
    std::istringstream in(line);
    std::string first;
    in >> first;
    if (first == "MOTION") motion = true;
    // An empty word asks for the frame rows. "Frames:" and "Frame Time:" also follow MOTION and
    // are kept out by their first word.
    const bool row = motion && word.empty() && !first.empty() && first != "MOTION" && first != "Frames:" && first != "Frame";
    if (first != word && !row) continue;
    std::vector<double> numbers;
    // The first number of a frame row was already taken from the stream as a word, so it is
    // converted here and put back in front; without it every channel would move down by one.
    if (row) numbers.push_back(atof(first.c_str()));
    // Reading stops at the first word that is no number: "OFFSET 0.25 -0.2 -1.0" gives three
    // values.
    for (double v; in >> v;) numbers.push_back(v);
    out.push_back(numbers);
  }
  return out;
}

TEST(Play, EngineConventionsChangeWhatIsReadBack) {
  TempDir dir;
  const int frames = ReaderFrames(Golden(2007));
  struct Convention {
    std::vector<std::string> flags;
    const char* csv;
  };
  const Convention conventions[] = {{{}, "library.csv"}, {{"--unity"}, "unity.csv"}, {{"--unreal", "1"}, "unreal1.csv"},
                                    {{"--unreal", "2"}, "unreal2.csv"}};
  // Indexed by convention, then CSV row, then column.
  std::vector<std::vector<std::vector<double>>> tables;
  for (const Convention& c : conventions) {
    SCOPED_TRACE(c.csv);
    // The four runs write the same p.bvh, hence --force, while each has a CSV of its own. After
    // the loop p.bvh is the one from the last convention.
    std::vector<std::string> args = {"play", Golden(2007), "--bvh", dir.path() + "/p.bvh", "--force", "--quiet", "--csv",
                                     dir.path() + "/" + c.csv};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ToolRun run = RunTool(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    tables.push_back(CsvRows(dir.path() + "/" + c.csv));
    // With 3 frames and 24 joints each table has 72 rows.
    ASSERT_EQ(tables.back().size(), static_cast<size_t>(frames) * 24) << "one row per frame and joint";
    for (const auto& row : tables.back()) {
      ASSERT_EQ(row.size(), 15u);
      for (double v : row) ASSERT_TRUE(std::isfinite(v));
      // A rotation must be a unit quaternion in each convention; a swapped or negated axis keeps
      // the length, a lost component does not.
      const double norm = row[4] * row[4] + row[5] * row[5] + row[6] * row[6] + row[7] * row[7];
      ASSERT_NEAR(norm, 1.0, 1e-4) << "frame " << row[0] << " joint " << row[2];
      ASSERT_NEAR(row[1], row[0] / 60.0, 1e-6) << "the time column of a 60 Hz file";
    }
  }
  // The header names every column; each frame lists the skeleton's joints by name, the same
  // ones in the same order, the BVH's joints every one, the hips first.
  const std::vector<std::string> library = Lines(ReadFile(dir.path() + "/library.csv"));
  ASSERT_FALSE(library.empty());
  EXPECT_EQ(library[0], "frame,time_s,joint,name,qw,qx,qy,qz,px,py,pz,root_x,root_y,root_z,heading_deg");
  std::vector<std::string> names;
  for (size_t i = 1; i < library.size(); ++i) {
    std::vector<std::string> cells;
    std::stringstream in(library[i]);
    for (std::string cell; std::getline(in, cell, ',');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 15u) << library[i];
    const size_t joint = static_cast<size_t>(atoi(cells[2].c_str()));
    // The list grows to the highest joint number seen. The first row of a joint sets its name and
    // later frames must repeat it.
    if (names.size() <= joint) names.resize(joint + 1);
    if (names[joint].empty()) names[joint] = cells[3];
    ASSERT_EQ(cells[3], names[joint]) << "joint " << joint << " renamed at line " << i;
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names[0], "Hips");
  const std::string bvhText = ReadFile(dir.path() + "/p.bvh");
  for (const std::string& name : names) {
    // The newline in the searched text makes the whole name match, so a joint called Left would
    // not be found in the line of LeftArm.
    EXPECT_TRUE(bvhText.find("ROOT " + name + "\n") != std::string::npos ||
                bvhText.find("JOINT " + name + "\n") != std::string::npos)
        << name << " is no joint of the BVH";
  }
  const auto bvhRows = BvhNumbers(bvhText, "");
  // Checked before the loop below uses the CSV's frame number as an index into these rows.
  ASSERT_EQ(bvhRows.size(), static_cast<size_t>(frames));
  // The root columns are where the BVH puts the root, frame by frame, in every convention.
  for (const auto& table : tables) {
    for (const auto& row : table) {
      const size_t f = static_cast<size_t>(row[0]);
      // All tables are compared with the one BVH left by the last run, so this also demands that
      // the root's path does not depend on the convention. Columns 11 to 13 stand against the
      // first three channels of the frame.
      for (size_t k = 0; k < 3; ++k) ASSERT_NEAR(row[11 + k], bvhRows[f][k], 1e-5) << "frame " << f;
      ASSERT_GE(row[14], -180.0);
      ASSERT_LE(row[14], 180.0);
    }
  }
  // The hips (joint 0) turn in this file: each convention reports them differently.
  for (size_t a = 0; a < tables.size(); ++a) {
    // Each pair of conventions is compared once, six pairs for four.
    for (size_t b = a + 1; b < tables.size(); ++b) {
      double difference = 0.0;
      // Row 0 is the hips in the first frame. The sum covers the quaternion and the position,
      // columns 4 to 10; the root columns are left out because they must agree.
      for (int k = 4; k < 11; ++k) difference += fabs(tables[a][0][static_cast<size_t>(k)] - tables[b][0][static_cast<size_t>(k)]);
      EXPECT_GT(difference, 1e-3) << conventions[a].csv << " and " << conventions[b].csv << " agree";
    }
  }
}

// The CSV's root columns hold what the BVH's root holds, frame by frame, from one run: its
// position and its turn about the up axis (the first of its Z-X-Y angles), the base
// motion's turn included.
TEST(Play, CsvRootColumnsAreTheBvhRoot) {
  TempDir dir;
  for (int version : {2005, 2006, 2007}) {
    SCOPED_TRACE(version);
    const std::string bvh = dir.path() + "/root.bvh";
    const std::string csv = dir.path() + "/root.csv";
    // One run writes both files, so they describe the same solved motion. The names are reused for
    // each version, which needs --force.
    const ToolRun run = RunTool({"play", Golden(version), "--bvh", bvh, "--csv", csv, "--force", "--quiet"}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto bvhRows = BvhNumbers(ReadFile(bvh), "");
    ASSERT_EQ(bvhRows.size(), static_cast<size_t>(ReaderFrames(Golden(version))));
    size_t hipsRows = 0;
    for (const auto& row : CsvRows(csv)) {
      if (row[2] != 0.0) continue;
      const size_t f = static_cast<size_t>(row[0]);
      // Counting the hips rows demands that frames come in order, from 0, without a gap. The count
      // after the loop catches frames absent at the end.
      ASSERT_EQ(f, hipsRows) << "a frame of the BVH has no CSV rows";
      ++hipsRows;
      for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(row[11 + k], bvhRows[f][k], 1e-5) << "frame " << f;
      // Takes the difference the short way round the circle. A heading of 179.9995 against
      // -179.9995 differs by 359.999; adding 540 gives 899.999, fmod leaves 179.999, and the
      // result is -0.001. Adding 540 also keeps the argument of fmod positive for two angles
      // within -180 to 180. Channel 3 is the root's Zrotation, after its three positions.
      const double turn = fmod(row[14] - bvhRows[f][3] + 540.0, 360.0) - 180.0;
      EXPECT_NEAR(turn, 0.0, 2e-3) << "frame " << f << ": CSV heading " << row[14] << ", BVH Zrotation " << bvhRows[f][3];
    }
    EXPECT_EQ(hipsRows, bvhRows.size());
    // This file's character stands turned from its first frame on: a heading left at 0
    // would not pass.
    if (version == 2007) {
      EXPECT_GT(fabs(bvhRows[0][3]), 20.0);
    }
  }
}

TEST(Play, RefusesAMotionFileThatIsNotBvh) {
  TempDir dir;
  // A wrong extension is a mistake in the command line, so the exit code is 2 although the capture
  // itself is fine, and no file may be left behind.
  ExpectOneLineError(RunTool({"play", Golden(2007), "--bvh", dir.path() + "/take.txt"}, dir.path()), 2,
                     "must end in .bvh", "--bvh take.txt");
  EXPECT_FALSE(fs::exists(dir.path() + "/take.txt"));
}

struct Picture {
  int w = 0, h = 0;
  // Rows from the top, three bytes per pixel, 3 * w * h in all.
  std::vector<unsigned char> rgb;
  bool IsContact(int x, int y) const {  // the contact mark's green
    // A place outside the picture is no contact, so a picture that came out too small fails the
    // test instead of being read past its end.
    if (x < 0 || y < 0 || x >= w || y >= h) return false;
    // In a picture 200 wide, the pixel at (160, 270) starts at byte 3 * (270 * 200 + 160) =
    // 162480.
    const unsigned char* p = &rgb[static_cast<size_t>(3 * (y * w + x))];
    // The colour must match exactly; a pixel blended with its background does not count.
    return p[0] == 40 && p[1] == 170 && p[2] == 60;
  }
};

bool LoadPicture(const std::string& path, Picture* out) {
  int channels = 0;
  // The last argument asks for three channels whatever the file holds, which the index in
  // IsContact relies on. channels receives the file's own number and is not needed.
  unsigned char* pixels = stbi_load(path.c_str(), &out->w, &out->h, &channels, 3);
  if (pixels == nullptr) return false;
  // The pixels are copied because the decoder's buffer is released on the next line.
  out->rgb.assign(pixels, pixels + 3 * out->w * out->h);
  stbi_image_free(pixels);
  return true;
}

TEST(Render, DrawsTheAskedFramesOfAPlayedFile) {
  TempDir dir;
  const std::string bvh = dir.path() + "/take.bvh";
  ASSERT_EQ(RunTool({"play", Golden(2007), "--bvh", bvh, "--quiet"}, dir.path()).exitCode, 0);
  for (int panels : {1, 3, 5}) {
    SCOPED_TRACE(panels);
    const std::string png = dir.path() + "/take" + std::to_string(panels) + ".png";
    const ToolRun run = RunTool({"render", bvh, "--png", png, "--frames", std::to_string(panels)}, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Picture picture;
    ASSERT_TRUE(LoadPicture(png, &picture)) << stbi_failure_reason();
    // Asking for 5 frames of a 3-frame file gives three panels, 600 pixels wide, and not an error.
    EXPECT_EQ(picture.w, 200 * std::min(panels, 3)) << "one panel per frame, at most the file's 3 frames";
    EXPECT_EQ(picture.h, 600);
  }
}

// A leg of one unit standing with its foot off the root's vertical: 0.25 units to the side
// (+x) and 0.2 units forward (-y), on the floor. The picture's scale is then 240 pixels per
// unit (the top joint at 1.0 fills the 240 pixels above the floor line, 270 pixels down).
TEST(Render, FrontAndSideViewsPutTheContactWhereItStands) {
  TempDir dir;
  const std::string bvh = dir.path() + "/leg.bvh";
  // The one frame puts the root at (0, 0, 1) with no turns, so the foot's offset brings it to
  // (0.25, -0.2, 0), on the floor. The row has nine numbers: six channels of the root and three of
  // the foot.
  std::ofstream(bvh) << "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n"
                        "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
                        "\tJOINT Foot\n\t{\n\t\tOFFSET 0.25 -0.2 -1.0\n\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
                        "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 0 0\n\t\t}\n\t}\n}\n"
                        "MOTION\nFrames: 1\nFrame Time: 0.016667\n0 0 1 0 0 0 0 0 0\n";
  const std::string png = dir.path() + "/leg.png";
  const ToolRun run = RunTool({"render", bvh, "--png", png}, dir.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Picture p;
  ASSERT_TRUE(LoadPicture(png, &p));
  // A single frame gives a single panel, whose middle is at 100. At 240 pixels per unit, 0.25 to
  // the side is 60 pixels and 0.2 forward is 48.
  ASSERT_EQ(p.w, 200);
  // Front view: screen right is the character's left (+x); side view (from +x): forward
  // (-y) is screen left.
  EXPECT_TRUE(p.IsContact(100 + 60, 270)) << "front view";
  // The mirrored place is checked as well, since a mark drawn on both sides would pass the first
  // check.
  EXPECT_FALSE(p.IsContact(100 - 60, 270)) << "front view mirrored";
  // The side view takes the lower 300 rows of the picture, so its floor line is at 570.
  EXPECT_TRUE(p.IsContact(100 - 48, 300 + 270)) << "side view";
  EXPECT_FALSE(p.IsContact(100 + 48, 300 + 270)) << "side view mirrored";
}

// The same leg in a y-up file (facing +z, as many tools write BVH): the up axis is found from
// the bind pose (the figure is taller than deep), or given with --up.
TEST(Render, AYUpFileStandsUpright) {
  TempDir dir;
  const std::string yUp = dir.path() + "/yup.bvh";
  // Here the root is 1 up along y and the foot ends at (0.25, 0, 0.2). The leg's offset is 1.0
  // along y against 0.2 along z, which tells the up axis.
  std::ofstream(yUp) << "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n"
                        "\tCHANNELS 6 Xposition Yposition Zposition Zrotation Xrotation Yrotation\n"
                        "\tJOINT Foot\n\t{\n\t\tOFFSET 0.25 -1.0 0.2\n\t\tCHANNELS 3 Zrotation Xrotation Yrotation\n"
                        "\t\tEnd Site\n\t\t{\n\t\t\tOFFSET 0 0 0\n\t\t}\n\t}\n}\n"
                        "MOTION\nFrames: 1\nFrame Time: 0.016667\n0 1 0 0 0 0 0 0 0\n";
  // The last row forces the wrong axis. The figure must then not stand where the others do, which
  // shows that --up overrides what was found.
  const struct {
    std::vector<std::string> flags;
    bool upright;
  } cases[] = {{{}, true}, {{"--up", "y"}, true}, {{"--up", "z"}, false}};
  int k = 0;
  for (const auto& c : cases) {
    // The first row has no flags, so flags[1] may be read only in the others.
    SCOPED_TRACE(c.flags.empty() ? "found" : c.flags[1]);
    const std::string png = dir.path() + "/yup" + std::to_string(++k) + ".png";
    std::vector<std::string> args = {"render", yUp, "--png", png};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const ToolRun run = RunTool(args, dir.path());
    ASSERT_EQ(run.exitCode, 0) << run.err;
    Picture p;
    ASSERT_TRUE(LoadPicture(png, &p));
    EXPECT_EQ(p.IsContact(100 + 60, 270), c.upright) << "front view";
    EXPECT_EQ(p.IsContact(100 - 48, 300 + 270), c.upright) << "side view";
  }
  ExpectOneLineError(RunTool({"render", yUp, "--png", dir.path() + "/x.png", "--up", "x"}, dir.path()), 2, "--up",
                     "--up x");
}

TEST(Play, BvhOptionsChangeUnitsFramesAndUpAxis) {
  TempDir dir;
  const std::string base = dir.path() + "/m.bvh";
  ASSERT_EQ(RunTool({"play", Golden(2007), "--bvh", base, "--quiet"}, dir.path()).exitCode, 0);
  const std::string m = ReadFile(base);

  const std::string cm = dir.path() + "/cm.bvh";
  ASSERT_EQ(RunTool({"play", Golden(2007), "--bvh", cm, "--units", "cm", "--quiet"}, dir.path()).exitCode, 0);
  const auto offsetsM = BvhNumbers(m, "OFFSET"), offsetsCm = BvhNumbers(ReadFile(cm), "OFFSET");
  ASSERT_EQ(offsetsM.size(), offsetsCm.size());
  for (size_t j = 0; j < offsetsM.size(); ++j) {
    // Offsets are lengths, so all three numbers grow by 100.
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(offsetsCm[j][k], 100.0 * offsetsM[j][k], 1e-3) << j;
  }
  const auto rowsM = BvhNumbers(m, ""), rowsCm = BvhNumbers(ReadFile(cm), "");
  ASSERT_EQ(rowsM.size(), 3u);
  ASSERT_EQ(rowsCm.size(), 3u);
  for (size_t k = 0; k < rowsM[2].size(); ++k) {
    // The first three channels are the root's position and grow by 100; the others are angles and
    // must stay as they are.
    EXPECT_NEAR(rowsCm[2][k], (k < 3 ? 100.0 : 1.0) * rowsM[2][k], 1e-3) << "channel " << k;
  }

  const std::string cut = dir.path() + "/cut.bvh";
  // The range is half open: 1:3 takes frames 1 and 2, two in all.
  ASSERT_EQ(RunTool({"play", Golden(2007), "--bvh", cut, "--frames", "1:3", "--quiet"}, dir.path()).exitCode, 0);
  EXPECT_EQ(BvhFrames(ReadFile(cut)), 2);
  const auto rowsCut = BvhNumbers(ReadFile(cut), "");
  ASSERT_EQ(rowsCut.size(), 2u);
  // Exact equality is meant: a cut copies the frames as they are, so the same numbers must be read
  // from both files.
  EXPECT_EQ(rowsCut[0], rowsM[1]);
  EXPECT_EQ(rowsCut[1], rowsM[2]);

  // Y up draws the same picture: the file's axis is found and turned back.
  const std::string y = dir.path() + "/y.bvh";
  ASSERT_EQ(RunTool({"play", Golden(2007), "--bvh", y, "--up", "y", "--quiet"}, dir.path()).exitCode, 0);
  // The picture comparison below would also pass if --up y changed nothing, so the order of the
  // root's channels is checked first to show that the file really differs.
  EXPECT_NE(ReadFile(y).find("CHANNELS 6 Xposition Zposition Yposition"), std::string::npos);
  ASSERT_EQ(RunTool({"render", base, "--png", dir.path() + "/z.png"}, dir.path()).exitCode, 0);
  ASSERT_EQ(RunTool({"render", y, "--png", dir.path() + "/y.png"}, dir.path()).exitCode, 0);
  Picture zp, yp;
  ASSERT_TRUE(LoadPicture(dir.path() + "/z.png", &zp));
  ASSERT_TRUE(LoadPicture(dir.path() + "/y.png", &yp));
  ASSERT_EQ(zp.rgb.size(), yp.rgb.size());
  size_t differing = 0;
  // Counts differing colour bytes, not pixels. One panel of 200 by 600 has 360000 bytes, so fewer
  // than 360 may differ, enough for rounding at edges but not for a moved figure.
  for (size_t i = 0; i < zp.rgb.size(); ++i) differing += zp.rgb[i] != yp.rgb[i] ? 1 : 0;
  EXPECT_LT(differing, zp.rgb.size() / 1000) << "the y-up file draws differently";

  // These are wrong whatever the capture holds, so they end with exit code 2: "3" is no range, and
  // in 2:1 the start is not below the end.
  const struct {
    std::vector<std::string> flags;
    const char* words;
  } wrong[] = {{{"--frames", "3"}, "A:B"}, {{"--frames", "2:1"}, "0 <= A < B"}, {{"--units", "mm"}, "--units"},
               {{"--up", "x"}, "--up"}};
  for (const auto& w : wrong) {
    std::vector<std::string> args = {"play", Golden(2007), "--bvh", dir.path() + "/w.bvh", "--quiet"};
    args.insert(args.end(), w.flags.begin(), w.flags.end());
    ExpectOneLineError(RunTool(args, dir.path()), 2, w.words, w.flags[0] + " " + w.flags[1]);
  }
  // 2:9 is a well-formed range and can be refused only once the take's length is known, hence exit
  // code 1. No refused run, here or in the loop, may have created w.bvh.
  ExpectOneLineError(RunTool({"play", Golden(2007), "--bvh", dir.path() + "/w.bvh", "--frames", "2:9", "--quiet"},
                             dir.path()),
                     1, "past the 3 of the take", "--frames 2:9");
  EXPECT_FALSE(fs::exists(dir.path() + "/w.bvh"));
}

TEST(Render, RefusesWhatIsNotBvh) {
  TempDir dir;
  ExpectOneLineError(RunTool({"render", Golden(2007), "--png", dir.path() + "/x.png"}, dir.path()), 1,
                     "not a BVH file", "a capture file");
  const std::string cut = dir.path() + "/cut.bvh";
  // Two frames are announced with six channels each, but the second row holds only two numbers.
  std::ofstream(cut) << "HIERARCHY\nROOT Hips\n{\n\tOFFSET 0 0 0\n\tCHANNELS 6 Xposition Yposition Zposition "
                        "Zrotation Xrotation Yrotation\n}\nMOTION\nFrames: 2\nFrame Time: 0.016667\n0 0 1 0 0 0\n0 0\n";
  ExpectOneLineError(RunTool({"render", cut, "--png", dir.path() + "/y.png"}, dir.path()), 1, "frame 1 of 2",
                     "a cut BVH file");
}

// --- Command lines -----------------------------------------------------------------------

TEST(CommandLine, EveryCommandHasHelp) {
  TempDir dir;
  const std::vector<std::vector<std::string>> commands = {{},         {"demo"},          {"info"},
                                                          {"play"},   {"render"},        {"sim"},
                                                          {"sim", "transponder"},        {"sim", "hub"},
                                                          {"sim", "bootloader"},         {"record"},
                                                          {"firmware", "update"},        {"firmware", "status"},
                                                          {"devices"}};
  // The arguments are taken by copy because --help is added to them; the command's name is read
  // before that, while it is still the last word.
  for (std::vector<std::string> args : commands) {
    const std::string name = args.empty() ? "quvo" : args.back();
    SCOPED_TRACE(name);
    args.push_back("--help");
    const ToolRun run = RunTool(args, dir.path());
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_NE(run.out.find("Usage: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(name), std::string::npos);
  }
}

TEST(CommandLine, WrongCommandLinesGiveOneLineAndExitCode2) {
  TempDir dir;
  // The empty row is the tool started with no arguments, which is an error here and not a request
  // for help. The others are a missing file name, a value that is no number, an unknown option,
  // two options that exclude each other, and values out of range.
  const std::vector<std::vector<std::string>> wrong = {
      {},
      {"play"},
      {"demo", "--seconds", "ten"},
      {"demo", "--no-such-option"},
      {"play", Golden(2007), "--unity", "--unreal", "1"},
      {"record", "--out", "x.qvm", "--channel", "0"},
      {"sim", "transponder", "--format", "4"},
  };
  for (const auto& args : wrong) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const ToolRun run = RunTool(args, dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(Lines(run.err).size(), 1u) << run.err;
    // Only the form of the error is checked, so a changed wording does not fail this test.
    EXPECT_EQ(run.err.rfind("quvo: ", 0), 0u) << run.err;
  }
}

TEST(CommandLine, HelpVersionAndUnknownCommands) {
  TempDir dir;
  // An unknown command stays an error even with --help after it, and help follows commands of two
  // words. The missing files at the end give exit code 1, since their command lines are right.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    bool onStdout;  // else one line on stderr
    const char* words;
  } cases[] = {
      {{"bogus"}, 2, false, "unknown command \"bogus\""},
      {{"bogus", "--help"}, 2, false, "commands: demo, info, play"},
      {{"help"}, 0, true, "Usage: quvo"},
      {{"help", "play"}, 0, true, "Usage: quvo play"},
      {{"help", "firmware", "update"}, 0, true, "Usage: quvo firmware update"},
      {{"-V"}, 0, true, "quvo 0.1.0"},
      {{"--version"}, 0, true, "quvo 0.1.0"},
      {{"render", dir.path() + "/missing.bvh"}, 1, false, "No such file or directory"},
      {{"info", dir.path() + "/missing.qvm"}, 1, false, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const ToolRun run = RunTool(c.args, dir.path());
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    if (c.onStdout) {
      EXPECT_NE(run.out.find(c.words), std::string::npos) << run.out;
    } else {
      ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
      EXPECT_NE(run.err.find(c.words), std::string::npos) << run.err;
    }
  }
}

// --quiet prints only errors (nothing on stdout, no progress, no warning), --verbose adds the
// library's log lines, and by default no log line reaches stderr: for every command, with
// the exit code it has without either.
TEST(CommandLine, QuietAndVerboseOnEveryCommand) {
  TempDir dir;
  const std::string d = dir.path();
  // Makes the BVH file that the render row below reads, so it has to come before the loop.
  ASSERT_EQ(RunTool({"play", Golden(2007), "--bvh", d + "/walk.bvh", "--quiet"}, d).exitCode, 0);
  std::ofstream(d + "/fw.bin", std::ios::binary) << "image";
  // Every row runs three times in the same directory, so commands that succeed in writing pictures
  // or motion carry --force. The simulators, which would otherwise keep running, get a short
  // --seconds to end by themselves.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    bool logs;  // the library writes log lines during the command
  } cases[] = {
      {{"info", Golden(2007)}, 0, false},
      {{"play", Golden(2007), "--bvh", d + "/p.bvh", "--csv", d + "/p.csv", "--force"}, 0, true},
      {{"render", d + "/walk.bvh", "--png", d + "/walk.png", "--force"}, 0, false},
      {{"demo", "--out", d + "/demo", "--seconds", "0.5", "--force"}, 0, true},
      {{"sim", "transponder", "--seconds", "0.3"}, 0, false},
      {{"sim", "hub", "--seconds", "0.3"}, 0, false},
      {{"sim", "bootloader", "--out", d + "/units", "--seconds", "0.3"}, 0, false},
      {{"record", "--channel", "7", "--out", d + "/r.qvm", "--timeout", "0.3"}, 1, true},
      {{"firmware", "update", d + "/fw.bin", "--serial-ports", "/dev/null", "--timeout", "20"}, 1, true},
      {{"firmware", "status", "--serial-ports", "/dev/null"}, 1, false},
      {{"devices", "--serial-ports", "/dev/null", "--listen", "0.2"}, 0, false},
  };
  for (const auto& c : cases) {
    const std::string name = c.args[0] + (c.args[0] == "sim" || c.args[0] == "firmware" ? " " + c.args[1] : "");
    for (const char* level : {"", "--quiet", "--verbose"}) {
      SCOPED_TRACE(name + " " + level);
      std::vector<std::string> args = c.args;
      // The empty level stands for the default and must add no argument, as an empty word would
      // reach the tool as one.
      if (level[0] != '\0') args.push_back(level);
      const ToolRun run = RunTool(args, d);
      EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
      const bool logged = run.err.find("library: ") != std::string::npos;
      // Made a std::string so that the text is compared and not the two pointers.
      if (level == std::string("--verbose")) {
        // Rows without logs demand nothing here: log lines are neither required nor forbidden for
        // them under --verbose.
        if (c.logs) {
          EXPECT_TRUE(logged) << run.err;
        }
        // The checks below are for the default and --quiet, where a log line is a failure.
        continue;
      }
      EXPECT_FALSE(logged) << run.err;
      // The search is case-sensitive, so the tool's own "quvo: " prefix does not match.
      EXPECT_EQ(run.err.find("QUVO"), std::string::npos) << "the library's own log sink wrote:\n" << run.err;
      if (level == std::string("--quiet")) {
        EXPECT_EQ(run.out, "");
        if (c.exitCode == 0) {
          EXPECT_EQ(run.err, "");
        } else {
          // A failing command still says why under --quiet, in exactly one line.
          ASSERT_EQ(Lines(run.err).size(), 1u) << run.err;
          EXPECT_EQ(run.err.rfind("quvo: ", 0), 0u) << run.err;
        }
      } else {
        // Holds for the failing rows too: by default they must have printed something on stdout
        // before the error.
        EXPECT_NE(run.out, "") << "a command that says nothing by default";
      }
    }
  }
}

TEST(CommandLine, RecordNeedsOneSource) {
  TempDir dir;
  // The output name is valid, so the missing source is the only thing left to complain about.
  ExpectOneLineError(RunTool({"record", "--out", dir.path() + "/x.qvm"}, dir.path()), 2, "--channel N", "no source");
  ExpectOneLineError(RunTool({"record", "--hub", "--out", dir.path() + "/x.txt"}, dir.path()), 2, "must end in .qvm",
                     "not .qvm");
  // Source and file name are right here, which leaves the data format as the one mistake.
  ExpectOneLineError(RunTool({"record", "--hub", "--format", "3", "--out", dir.path() + "/x.qvm"}, dir.path()), 2,
                     "no data format 3", "Hub, format 3");
}

}  // namespace

// play starts the library, whose TCP server must not meet another program's.
QUVO_PRIVATE_NETWORK_TEST_MAIN()
