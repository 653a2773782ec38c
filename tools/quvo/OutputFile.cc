// Outputs written whole or not at all.
#include "OutputFile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// A device or pipe (/dev/null, /dev/stdout, a FIFO), written in place: it has no directory
// entry to replace, and a temporary file must never be made beside it in /dev.
bool WrittenInPlace(const std::string& path) {
  // Decided by name alone, so it also holds for a path under /dev/ that does not exist.
  if (path.rfind("/dev/", 0) == 0) return true;
  struct stat info;
  // A path that does not exist yields false and is later created as a normal file. Directories
  // yield false too, which leaves them to the check in CheckOutputs.
  return stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string Normalised(const std::string& path) {
  std::error_code ec;
  // Resolves links in the part of the path that exists and keeps the rest, so an output not yet
  // written can still be compared.
  const std::filesystem::path p = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return ec ? AbsolutePath(path) : p.lexically_normal().string();
}

std::string DirectoryOf(const std::string& path) {
  const std::string dir = std::filesystem::path(path).parent_path().string();
  // A bare file name has no parent, which means the current directory.
  return dir.empty() ? "." : dir;
}

}  // namespace

bool SamePath(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) {
    // Device and inode together identify a file, so hard links and symbolic links to one file
    // count as the same.
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }
  return Normalised(a) == Normalised(b);
}

bool CheckOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, bool force,
                  std::string* why) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (const std::string& input : inputs) {
      if (SamePath(outputs[i], input)) {
        *why = "the output " + outputs[i] + " is the input " + input + ": refused, it would be overwritten";
        return false;
      }
    }
    // Compares with earlier outputs only, which covers each pair once.
    for (size_t k = 0; k < i; ++k) {
      if (SamePath(outputs[i], outputs[k])) {
        *why = "the output " + outputs[i] + " is given twice (" + outputs[k] + ")";
        return false;
      }
    }
    // Comes after the two comparisons, so these outputs are still checked against inputs and
    // duplicates but need no --force.
    if (WrittenInPlace(outputs[i])) continue;
    struct stat info;
    if (stat(outputs[i].c_str(), &info) == 0) {
      if (S_ISDIR(info.st_mode)) {
        *why = "the output " + outputs[i] + " is a directory";
        return false;
      }
      if (!force) {
        *why = outputs[i] + " exists: refused to overwrite it (--force overwrites)";
        return false;
      }
    }
  }
  return true;
}

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {}

OutputFile::~OutputFile() { Discard(); }

bool OutputFile::Create(std::string* why) {
  if (WrittenInPlace(path_)) {
    // With temp_ equal to the path, Open writes straight to it. created_ stays false, so Discard
    // never unlinks the device or pipe.
    direct_ = true;
    temp_ = path_;
    return true;
  }
  const std::filesystem::path p(path_);
  const std::string dir = DirectoryOf(path_);
  // "./" for a bare name: the library puts bare names into its application-data directory.
  temp_ = JoinPath(p.parent_path().empty() ? "." : p.parent_path().string(),
                   p.stem().string() + ".partial-" + std::to_string(getpid()) + p.extension().string());
  // O_EXCL makes this fail if the name is already taken, instead of writing into a file that is
  // not ours. For out/walk.bvh and process 412 the name is out/walk.partial-412.bvh.
  const int fd = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    *why = "cannot write into " + dir + ": " + strerror(errno);
    return false;
  }
  // Only the file's existence matters here; Open, or a library given TempPath(), opens it again by
  // name.
  close(fd);
  created_ = true;
  return true;
}

FILE* OutputFile::Open(std::string* why) {
  FILE* file = fopen(temp_.c_str(), "wb");
  if (file == nullptr) *why = "cannot write " + path_ + ": " + strerror(errno);
  return file;
}

bool OutputFile::Close(FILE* file, std::string* why) {
  // Flushing first brings out errors of data still in the buffer. errno is saved because fclose,
  // which must run in either case to release the stream, may change it.
  const bool failed = fflush(file) != 0 || ferror(file) != 0;
  const int error = errno;
  const bool closed = fclose(file) == 0;
  if (failed || !closed) {
    *why = "cannot write " + path_ + ": " + strerror(failed ? error : errno);
    return false;
  }
  return true;
}

bool OutputFile::Commit(std::string* why) {
  if (direct_) return true;
  if (!created_) {
    *why = "nothing was written for " + path_;
    return false;
  }
  // Within one directory the rename replaces an existing file in a single step. If it fails,
  // created_ stays true and the destructor removes the temporary file.
  if (rename(temp_.c_str(), path_.c_str()) != 0) {
    *why = "cannot put " + path_ + " in place: " + strerror(errno);
    return false;
  }
  created_ = false;
  return true;
}

void OutputFile::Discard() {
  // Does nothing after Commit, Keep or an earlier Discard, so calling it again from the destructor
  // is harmless.
  if (created_) unlink(temp_.c_str());
  created_ = false;
}

}  // namespace quvo::tool
