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
#include "support/NodeClient.h"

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

// The client's directory, ready to run; empty with *error set when it cannot be prepared.
inline std::filesystem::path PrepareBvhClient(std::string* error) {
  return InstalledNodeClient(QUVO_BVH_CLIENT_DIR, error);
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
