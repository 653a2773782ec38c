// three.js's BVHLoader under Node (the client of tests/engine/bvh_client), for tests that
// check BVH files the tool wrote: it is copied next to the test program and three.js is
// installed there with npm once per build tree; concurrent test processes wait on a lock.
#ifndef QUVO_TESTS_TOOLS_BVHCLIENT_H
#define QUVO_TESTS_TOOLS_BVHCLIENT_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ToolRunner.h"

namespace quvo::test {

inline bool HaveCommand(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

inline std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The pinned three.js version, read from the client's package.json.
inline std::string PinnedThreeVersion(const std::filesystem::path& client) {
  const std::string manifest = ReadFile((client / "package.json").string());
  const size_t at = manifest.find("\"three\": \"");
  if (at == std::string::npos) return "";
  const size_t from = at + 10;
  return manifest.substr(from, manifest.find('"', from) - from);
}

// The client's directory, ready to run; empty with *error set when it cannot be prepared.
inline std::filesystem::path PrepareBvhClient(std::string* error) {
  namespace fs = std::filesystem;
  const fs::path source = QUVO_BVH_CLIENT_DIR;
  const fs::path dir = fs::canonical("/proc/self/exe").parent_path() / "bvh_client";
  std::error_code ec;
  fs::create_directories(dir, ec);
  const std::string lockPath = (dir / ".install.lock").string();
  const int lock = open(lockPath.c_str(), O_CREAT | O_RDWR, 0644);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    *error = "cannot lock " + lockPath;
    if (lock >= 0) close(lock);
    return {};
  }
  // Copied only when changed: another test process may be running the client right now.
  for (const char* file : {"package.json", "bvh_fk.mjs"}) {
    if (ReadFile((source / file).string()) == ReadFile((dir / file).string())) continue;
    fs::copy_file(source / file, dir / file, fs::copy_options::overwrite_existing, ec);
    if (ec) *error = "cannot copy " + (source / file).string() + ": " + ec.message();
  }
  const std::string version = PinnedThreeVersion(dir);
  auto installed = [&] {
    const std::string manifest = ReadFile((dir / "node_modules" / "three" / "package.json").string());
    return !version.empty() && manifest.find("\"version\": \"" + version + "\"") != std::string::npos;
  };
  if (error->empty() && !installed()) {
    const fs::path log = dir / "npm-install.log";
    const std::string command = "npm install --prefix " + Quoted(dir.string()) +
                                " --no-audit --no-fund --loglevel=error >" + Quoted(log.string()) + " 2>&1";
    if (system(command.c_str()) != 0 || !installed()) *error = "npm install of three failed:\n" + ReadFile(log.string());
  }
  flock(lock, LOCK_UN);
  close(lock);
  return error->empty() ? dir : fs::path();
}

struct BvhClientPoint {
  double x, y, z;
};

struct BvhClientReport {
  std::vector<std::pair<std::string, std::string>> bones;  // name, parent ("-" for the root)
  int frames = -1;
  double frameTime = 0.0;
  std::map<int, std::map<std::string, BvhClientPoint>> positions;  // frame -> joint -> world position
  std::string output;
  bool ok = false;
};

inline BvhClientReport RunBvhClient(const std::filesystem::path& client, const std::string& bvh,
                                    const std::vector<int>& frames) {
  BvhClientReport report;
  std::string command = "node " + Quoted((client / "bvh_fk.mjs").string()) + " " + Quoted(bvh);
  for (int f : frames) command += " " + std::to_string(f);
  command += " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return report;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) report.output.append(buffer, n);
  const int status = pclose(pipe);
  for (const std::string& line : Lines(report.output)) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "BONE") {
      std::string name, parent;
      fields >> name >> parent;
      report.bones.emplace_back(name, parent);
    } else if (kind == "FRAMES") {
      fields >> report.frames >> report.frameTime;
    } else if (kind == "POS") {
      int frame;
      std::string name;
      BvhClientPoint p;
      fields >> frame >> name >> p.x >> p.y >> p.z;
      report.positions[frame][name] = p;
    }
  }
  report.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return report;
}

}  // namespace quvo::test

#endif
