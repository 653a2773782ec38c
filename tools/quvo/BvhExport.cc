// Rewriting a BVH file line by line.
#include "BvhExport.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace quvo::tool {

namespace {

// How one channel's values change: its new name, a sign, and whether it is a length.
struct ChannelMap {
  std::string name;
  // Multiplies each value of the channel. It carries the sign and the scale together, so a
  // rotation has 1 or -1 and a position has the scale or its negative.
  double factor = 1.0;
};

// The axis letter of "Xposition" / "Zrotation" after the change of up axis, and its sign.
ChannelMap MapChannel(const std::string& name, const BvhExportOptions& o) {
  ChannelMap m{name, 1.0};
  if (name.size() < 2) return m;
  const bool length = name.compare(1, std::string::npos, "position") == 0;
  // Turns the axes about X: the new Y is the old Z and the new Z is the old Y negated, so (1, 2,
  // 3) becomes (1, 3, -2). Channels keep their place in the row and change name and sign alone,
  // which keeps the order of rotations.
  if (o.up == 'y') {
    if (name[0] == 'Y') {
      m.name[0] = 'Z';
      m.factor = -1.0;
    } else if (name[0] == 'Z') {
      m.name[0] = 'Y';
    }
  }
  if (length) m.factor *= o.scale;
  return m;
}

std::string Indentation(const std::string& line) { return line.substr(0, line.find_first_not_of(" \t")); }

}  // namespace

// Writes to options only when the whole text is valid. "10:20" gives 10 and 20, "5:" gives 5 and
// -1, where -1 stands for the end of the take.
bool ParseFrameRange(const std::string& text, BvhExportOptions* options, std::string* why) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) {
    *why = "--frames takes A:B (frames A to B-1, counted from 0), A: or :B, not " + text;
    return false;
  }
  auto number = [](const std::string& part, int fallback, int* out) {
    if (part.empty()) {
      *out = fallback;
      return true;
    }
    char* end = nullptr;
    const long v = strtol(part.c_str(), &end, 10);
    // Refuses anything left after the digits, such as "5x", and values that do not fit an int.
    if (*end != '\0' || v < 0 || v > 2147483647L) return false;
    *out = static_cast<int>(v);
    return true;
  };
  int first = 0, end = -1;
  if (!number(text.substr(0, colon), 0, &first) || !number(text.substr(colon + 1), -1, &end) ||
      (end >= 0 && end <= first)) {
    *why = "--frames takes A:B with 0 <= A < B, not " + text;
    return false;
  }
  options->firstFrame = first;
  options->endFrame = end;
  return true;
}

// Copies in one pass, so the CHANNELS lines must come before the rows they describe. from and to
// must be different files, as opening to empties it. A failure part way leaves an incomplete
// output file behind.
bool RewriteBvh(const std::string& from, const std::string& to, const BvhExportOptions& o, std::string* why) {
  std::ifstream in(from);
  if (!in) {
    *why = "cannot read " + from + ": " + strerror(errno);
    return false;
  }
  FILE* out = fopen(to.c_str(), "wb");
  if (out == nullptr) {
    *why = "cannot write " + to + ": " + strerror(errno);
    return false;
  }
  std::vector<double> factors;  // per channel of a frame row, in file order
  std::string line;
  bool motion = false;
  int frames = 0, row = 0, kept = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (!motion && word == "OFFSET") {
      double v[3] = {0.0, 0.0, 0.0};
      words >> v[0] >> v[1] >> v[2];
      // The same turn as in MapChannel; the two must change together, or the offsets and the
      // motion would disagree.
      if (o.up == 'y') {
        const double y = v[1];
        v[1] = v[2];
        v[2] = -y;
      }
      // + 0.0 writes a negated zero as 0.
      fprintf(out, "%sOFFSET %f %f %f\n", Indentation(line).c_str(), v[0] * o.scale + 0.0, v[1] * o.scale + 0.0,
              v[2] * o.scale + 0.0);
    } else if (!motion && word == "CHANNELS") {
      int n = 0;
      words >> n;
      fprintf(out, "%sCHANNELS %d", Indentation(line).c_str(), n);
      for (int c = 0; c < n && words >> word; ++c) {
        const ChannelMap m = MapChannel(word, o);
        fprintf(out, " %s", m.name.c_str());
        factors.push_back(m.factor);
      }
      fputc('\n', out);
    } else if (!motion && word == "MOTION") {
      motion = true;
      fputs("MOTION\n", out);
    } else if (motion && word == "Frames:") {
      words >> frames;
      const int end = o.endFrame < 0 || o.endFrame > frames ? frames : o.endFrame;
      // With 120 frames, "100:" keeps 20 and "100:130" is refused rather than shortened. A take of
      // 0 frames is refused as well.
      if (o.firstFrame >= frames || (o.endFrame > frames)) {
        fclose(out);
        *why = "--frames asks for frames past the " + std::to_string(frames) + " of the take";
        return false;
      }
      kept = end - o.firstFrame;
      fprintf(out, "Frames: %d\n", kept);
    } else if (motion && word == "Frame") {
      fprintf(out, "%s\n", line.c_str());
    } else if (motion && !word.empty()) {
      const int index = row++;
      // kept is 0 until the Frames: line has been read, so rows before it would be dropped.
      if (index < o.firstFrame || index >= o.firstFrame + kept) continue;
      std::istringstream values(line);
      double v = 0.0;
      // Column c belongs to the c-th channel of the hierarchy; columns beyond the declared
      // channels pass unscaled.
      for (size_t c = 0; values >> v; ++c) fprintf(out, "%f   ", v * (c < factors.size() ? factors[c] : 1.0) + 0.0);
      fputc('\n', out);
    } else {
      fprintf(out, "%s\n", line.c_str());
    }
  }
  // Has to be asked before fclose, after which the stream may not be used; errno is saved because
  // fclose can change it. fclose itself writes out the last buffer, so its result counts too.
  const bool failed = ferror(out) != 0;
  const int error = errno;
  if (fclose(out) != 0 || failed) {
    *why = "cannot write " + to + ": " + strerror(failed ? error : errno);
    return false;
  }
  return true;
}

}  // namespace quvo::tool
