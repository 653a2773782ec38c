// Capture files by any name.
#include "CaptureInput.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ToolCommon.h"

namespace quvo::tool {

// The order matters, because rmdir removes only an empty directory. Unlinking a symbolic link
// leaves the user's capture alone.
CaptureInput::~CaptureInput() {
  if (!tempFile_.empty()) unlink(tempFile_.c_str());
  if (!tempDir_.empty()) rmdir(tempDir_.c_str());
}

// mkdtemp writes the final name into the pattern itself. tempDir_ is set only on success, so the
// destructor never tries to remove a directory that was not made.
bool CaptureInput::MakeTempDir(std::string* why) {
  const char* base = getenv("TMPDIR");
  std::string pattern = JoinPath(base != nullptr && base[0] != '\0' ? base : "/tmp", "quvo-input-XXXXXX");
  if (mkdtemp(pattern.data()) == nullptr) {
    *why = "cannot make a temporary directory: " + std::string(strerror(errno));
    return false;
  }
  tempDir_ = pattern;
  return true;
}

bool CaptureInput::Open(const std::string& path, std::string* why) {
  if (path == "-") {
    if (!MakeTempDir(why)) return false;
    // Recorded before the copy starts, so the destructor also removes a partial copy.
    tempFile_ = JoinPath(tempDir_, "stdin.qvm");
    FILE* out = fopen(tempFile_.c_str(), "wb");
    if (out == nullptr) {
      *why = "cannot copy standard input: " + std::string(strerror(errno));
      return false;
    }
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), stdin)) > 0) fwrite(buffer, 1, n, out);
    const bool failed = ferror(stdin) != 0 || ferror(out) != 0;
    // fclose comes first in the test so that the file is closed even after an earlier error; it
    // also reports data that could not be flushed.
    if (fclose(out) != 0 || failed) {
      *why = "cannot copy standard input: " + std::string(strerror(errno));
      return false;
    }
    readPath_ = tempFile_;
    return true;
  }
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    *why = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *why = path + " is a directory";
    return false;
  }
  if (Extension(path) == "qvm") {
    readPath_ = path;
    return true;
  }
  if (!MakeTempDir(why)) return false;
  tempFile_ = JoinPath(tempDir_, (BaseName(path).empty() ? std::string("capture") : BaseName(path)) + ".qvm");
  // A relative link target would be resolved from the temporary directory, not the working
  // directory, hence the absolute path.
  if (symlink(AbsolutePath(path).c_str(), tempFile_.c_str()) != 0) {
    *why = "cannot read " + path + ": " + strerror(errno);
    // No link exists, so only the directory is left to remove.
    tempFile_.clear();
    return false;
  }
  readPath_ = tempFile_;
  return true;
}

}  // namespace quvo::tool
