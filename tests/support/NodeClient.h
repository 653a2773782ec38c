// A Node client of ours (a script and a package.json with pinned dependencies, kept under
// tests/), as the build installed it into the build tree with its pinned packages
// (quvo_node_client in tests/CMakeLists.txt): test programs run in a network namespace of
// their own, where npm reaches nothing.
#ifndef QUVO_TESTS_SUPPORT_NODECLIENT_H
#define QUVO_TESTS_SUPPORT_NODECLIENT_H

#include <filesystem>
#include <fstream>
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

// The installed client's directory, or empty with *error set when the build did not install
// it in its pinned versions.
inline std::filesystem::path InstalledNodeClient(const std::filesystem::path& dir, std::string* error) {
  if (NodeClientInstalled(dir)) return dir;
  *error = "the Node client in " + dir.string() + " is not installed in its pinned versions (the test build does it)";
  return {};
}

}  // namespace quvo::test

#endif
