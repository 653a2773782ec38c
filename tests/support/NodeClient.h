// A Node client of ours (a script and a package.json with pinned dependencies, kept under
// tests/) made ready to run next to the test program: its files are copied there (only when
// changed: another test process may be running the client right now) and its pinned
// packages are installed there with npm once per build tree; concurrent test processes wait
// on a lock.
#ifndef QUVO_TESTS_SUPPORT_NODECLIENT_H
#define QUVO_TESTS_SUPPORT_NODECLIENT_H

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <regex>
#include <sstream>
#include <string>

namespace quvo::test {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::string ShellQuoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// True when every dependency of the client's package.json is installed in its pinned version.
inline bool NodeClientInstalled(const std::filesystem::path& dir) {
  const std::string manifest = ReadWholeFile(dir / "package.json");
  const size_t at = manifest.find("\"dependencies\"");
  if (at == std::string::npos) return false;
  const size_t open = manifest.find('{', at);
  const size_t close = manifest.find('}', open);
  if (open == std::string::npos || close == std::string::npos) return false;
  const std::string list = manifest.substr(open + 1, close - open - 1);
  static const std::regex entry("\"([^\"]+)\"\\s*:\\s*\"([^\"]+)\"");
  bool any = false;
  for (std::sregex_iterator it(list.begin(), list.end(), entry), end; it != end; ++it) {
    const std::string own = ReadWholeFile(dir / "node_modules" / (*it)[1].str() / "package.json");
    if (own.find("\"version\": \"" + (*it)[2].str() + "\"") == std::string::npos) return false;
    any = true;
  }
  return any;
}

// The client from source, ready in <test program's directory>/name with the given files (its
// package.json among them); npmOptions go to `npm install`. Empty with *error set when it
// cannot be prepared.
inline std::filesystem::path PrepareNodeClient(const std::filesystem::path& source, const std::string& name,
                                               std::initializer_list<const char*> files, const std::string& npmOptions,
                                               std::string* error) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::canonical("/proc/self/exe").parent_path() / name;
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string lockPath = (dir / ".install.lock").string();
  const int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + lockPath;
    if (lock >= 0) ::close(lock);
    return {};
  }
  for (const char* file : files) {
    if (ReadWholeFile(source / file) == ReadWholeFile(dir / file)) continue;
    fs::copy_file(source / file, dir / file, fs::copy_options::overwrite_existing, ec);
    if (ec) *error = "cannot copy " + (source / file).string() + ": " + ec.message();
  }
  if (error->empty() && !NodeClientInstalled(dir)) {
    const fs::path log = dir / "npm-install.log";
    const std::string command = "npm install --prefix " + ShellQuoted(dir.string()) + " " + npmOptions +
                                " --no-audit --no-fund --loglevel=error >" + ShellQuoted(log.string()) + " 2>&1";
    if (system(command.c_str()) != 0 || !NodeClientInstalled(dir)) {
      *error = "npm install of the " + name + " client failed:\n" + ReadWholeFile(log);
    }
  }
  flock(lock, LOCK_UN);
  ::close(lock);
  return error->empty() ? dir : fs::path();
}

}  // namespace quvo::test

#endif
