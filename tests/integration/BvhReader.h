// Reads back what a BVH file says, for the end-to-end checks: the root and joint names in
// file order, the channel lines, the frame count and time, and the motion rows.
#ifndef QUVO_TESTS_INTEGRATION_BVHREADER_H
#define QUVO_TESTS_INTEGRATION_BVHREADER_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace quvo::test {

struct BvhFile {
  bool opened = false;
  std::string root;
  std::vector<std::string> joints;  // JOINT names in file order
  std::string rootChannels;         // the root's CHANNELS line, trimmed
  std::string jointChannels;        // the first joint's CHANNELS line, trimmed
  int frames = -1;
  double frameTime = 0.0;  // s
  std::vector<std::vector<double>> rows;
};

inline std::string TrimmedLine(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const size_t last = line.find_last_not_of(" \t\r");
  return line.substr(first, last - first + 1);
}

inline bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

inline BvhFile ReadBvh(const std::string& path) {
  BvhFile bvh;
  std::ifstream in(path);
  if (!in) return bvh;
  bvh.opened = true;
  bool motion = false;
  std::string raw;
  while (std::getline(in, raw)) {
    const std::string line = TrimmedLine(raw);
    if (line.empty()) continue;
    if (motion) {
      std::istringstream values(line);
      std::vector<double> row;
      double v;
      while (values >> v) row.push_back(v);
      bvh.rows.push_back(row);
    } else if (StartsWith(line, "ROOT ")) {
      bvh.root = line.substr(5);
    } else if (StartsWith(line, "JOINT ")) {
      bvh.joints.push_back(line.substr(6));
    } else if (StartsWith(line, "CHANNELS")) {
      if (bvh.joints.empty()) {
        bvh.rootChannels = line;
      } else if (bvh.jointChannels.empty()) {
        bvh.jointChannels = line;
      }
    } else if (StartsWith(line, "Frames:")) {
      bvh.frames = std::stoi(line.substr(7));
    } else if (StartsWith(line, "Frame Time:")) {
      bvh.frameTime = std::stod(line.substr(11));
      motion = true;
    }
  }
  return bvh;
}

}  // namespace quvo::test

#endif
