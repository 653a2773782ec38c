// The capture file a command reads, by whatever name the user gave it. The library opens
// capture files by their .qvm name only, so a file under another name (copy.dat, a name
// without extension) is read through a .qvm link to it in a private temporary directory, and
// "-" is standard input, copied there first. A name is never completed with .qvm: a missing
// file is missing.
#ifndef QUVO_TOOLS_QUVO_CAPTUREINPUT_H
#define QUVO_TOOLS_QUVO_CAPTUREINPUT_H

#include <string>

namespace quvo::tool {

class CaptureInput {
 public:
  CaptureInput() = default;
  ~CaptureInput();  // removes the temporary directory
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

  // False with *why ("cannot open NAME: reason") when the file cannot be read.
  bool Open(const std::string& path, std::string* why);
  // The .qvm path the library reads.
  const std::string& ReadPath() const { return readPath_; }

 private:
  bool MakeTempDir(std::string* why);

  std::string readPath_;
  std::string tempDir_;
  std::string tempFile_;
};

}  // namespace quvo::tool

#endif
