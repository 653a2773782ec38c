// The files a command writes. Each output is written under a temporary name in its own
// directory and renamed to its name only once it is complete, so a file under the asked
// name is always whole: an interrupted or failed command leaves the previous file (or none).
//
// Before any work starts, CheckOutputs refuses an output that is one of the inputs, an
// output given twice, and an existing output unless --force; creating the temporary file
// then proves the directory exists and is writable (the reason is the system's own).
// An output under /dev/ or an existing one that is not a regular file (a pipe) is written
// directly: it has no directory entry to replace.
#ifndef QUVO_TOOLS_QUVO_OUTPUTFILE_H
#define QUVO_TOOLS_QUVO_OUTPUTFILE_H

#include <stdio.h>

#include <string>
#include <vector>

namespace quvo::tool {

// True when both paths name the same file (the same inode when both exist, else the same
// normalised absolute path).
bool SamePath(const std::string& a, const std::string& b);

// False with *why set when an output is an input, is given twice, or exists without force.
bool CheckOutputs(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs, bool force,
                  std::string* why);

class OutputFile {
 public:
  explicit OutputFile(std::string path);
  ~OutputFile();  // removes the temporary file unless committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Creates the empty temporary file "<dir>/<stem>.partial-<pid>.<ext>" (the extension is
  // kept: the library checks it). False with *why ("cannot write DIR: reason").
  bool Create(std::string* why);
  const std::string& Path() const { return path_; }
  const std::string& TempPath() const { return temp_; }

  // The temporary file opened for writing ("wb"); null with *why.
  FILE* Open(std::string* why);
  // Flushes and closes a stream from Open; false with *why (the write error, e.g. ENOSPC).
  bool Close(FILE* file, std::string* why);

  // Renames the complete temporary file to its name; false with *why.
  bool Commit(std::string* why);
  // Removes the temporary file (nothing under the asked name changes).
  void Discard();
  // Leaves the temporary file where it is (it holds what could be saved of a failed take).
  void Keep() { created_ = false; }

 private:
  std::string path_;
  std::string temp_;
  bool created_ = false;
  bool direct_ = false;  // a device or pipe, written in place
};

}  // namespace quvo::tool

#endif
