// Readers of glTF (and BVH) files that we did not write, for tests that check the files the
// library and the tool write:
//   - tests/engine/gltf_client: the Khronos glTF validator (npm gltf-validator) and three.js's
//     GLTFLoader with an AnimationMixer, under Node; the client is copied next to the test
//     program and its pinned packages are installed there with npm once per build tree
//     (concurrent test processes wait on a lock);
//   - Debian's assimp command (assimp-utils): `assimp info` and `assimp dump`.
#ifndef QUVO_TESTS_SUPPORT_GLTFCLIENT_H
#define QUVO_TESTS_SUPPORT_GLTFCLIENT_H

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/NodeClient.h"

namespace quvo::test {

inline bool HaveProgram(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

// Runs a shell command; its standard output and error, and true when it exited with 0.
inline bool RunCaptured(const std::string& command, std::string* output) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return false;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) output->append(buffer, n);
  const int status = pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The client's directory, ready to run; empty with *error set when it cannot be prepared.
inline std::filesystem::path PrepareGltfClient(std::string* error) {
  return InstalledNodeClient(QUVO_GLTF_CLIENT_DIR, error);
}

struct GltfValidation {
  int errors = -1, warnings = -1, infos = -1, hints = -1;
  std::string output;  // the messages, for the failure report
  bool ok = false;
};

inline GltfValidation ValidateGltf(const std::filesystem::path& client, const std::string& file) {
  GltfValidation v;
  v.ok = RunCaptured("node " + ShellQuoted((client / "gltf_check.mjs").string()) + " validate " + ShellQuoted(file),
                     &v.output);
  std::istringstream lines(v.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "ISSUES") fields >> v.errors >> v.warnings >> v.infos >> v.hints;
  }
  return v;
}

struct GltfPoint {
  double x, y, z;
};

struct GltfPlayback {
  std::vector<std::pair<std::string, std::string>> bones;  // name, parent ("-" for the root)
  double duration = -1.0;  // s
  int tracks = -1;
  int keys = -1;
  std::vector<double> times;  // s, of the keys
  std::map<int, std::map<std::string, GltfPoint>> positions;  // frame -> joint -> world position
  std::string output;
  bool ok = false;
};

inline GltfPlayback PlayGltf(const std::filesystem::path& client, const std::string& file, const std::vector<int>& frames) {
  GltfPlayback p;
  std::string command = "node " + ShellQuoted((client / "gltf_check.mjs").string()) + " play " + ShellQuoted(file);
  for (int f : frames) command += " " + std::to_string(f);
  p.ok = RunCaptured(command, &p.output);
  std::istringstream lines(p.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string kind;
    fields >> kind;
    if (kind == "BONE") {
      std::string name, parent;
      fields >> name >> parent;
      p.bones.emplace_back(name, parent);
    } else if (kind == "CLIP") {
      std::string name;
      fields >> name >> p.duration >> p.tracks >> p.keys;
    } else if (kind == "TIMES") {
      for (double t; fields >> t;) p.times.push_back(t);
    } else if (kind == "POS") {
      int frame;
      std::string name;
      GltfPoint point;
      fields >> frame >> name >> point.x >> point.y >> point.z;
      p.positions[frame][name] = point;
    }
  }
  return p;
}

// What `assimp info FILE` reports: its counts ("Animation Channels: 25" as
// counts["Animation Channels"]) and its node hierarchy, each node with its parent ("ROOT" for
// the top; the " (mesh N)" that assimp adds to a node with meshes is left out).
struct AssimpInfo {
  std::map<std::string, std::string> counts;
  std::map<std::string, std::string> parents;
  std::string output;
  bool ok = false;
};

inline AssimpInfo RunAssimpInfo(const std::string& file) {
  AssimpInfo info;
  info.ok = RunCaptured("assimp info " + ShellQuoted(file), &info.output);
  std::istringstream lines(info.output);
  bool tree = false;
  std::vector<std::string> stack;  // the last node of each depth
  for (std::string line; std::getline(lines, line);) {
    if (line == "Node hierarchy:") {
      tree = true;
      continue;
    }
    if (tree) {
      if (line.empty()) break;
      // Every level is two columns of box-drawing characters or spaces before the name.
      size_t at = 0, columns = 0;
      while (at < line.size()) {
        const unsigned char c = static_cast<unsigned char>(line[at]);
        if (c == ' ') {
          ++at, ++columns;
        } else if (c >= 0xE2) {
          at += 3, ++columns;  // a three-byte UTF-8 box-drawing character
        } else {
          break;
        }
      }
      const size_t depth = columns / 2;
      std::string name = line.substr(at);
      const size_t mesh = name.find(" (mesh ");
      if (mesh != std::string::npos) name.erase(mesh);
      stack.resize(depth);
      info.parents[name] = depth > 0 ? stack[depth - 1] : std::string();
      stack.push_back(name);
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const size_t value = line.find_first_not_of(' ', colon + 1);
    if (value != std::string::npos) info.counts.emplace(line.substr(0, colon), line.substr(value));  // the summary comes first
  }
  return info;
}

}  // namespace quvo::test

#endif
