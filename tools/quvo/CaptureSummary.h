// What a capture file (.qvm) holds, as `quvo info` reports it, and why a file is refused.
//
// The file is loaded with the library's reader, which decides what is accepted and names the
// reason when it refuses; the header of an accepted file is then decoded with the format's
// layout table, so every version is described in its own terms.
#ifndef QUVO_TOOLS_QUVO_CAPTURESUMMARY_H
#define QUVO_TOOLS_QUVO_CAPTURESUMMARY_H

#include <string>
#include <vector>

namespace quvo::tool {

struct CaptureSummary {
  int version = 0;
  bool magic = false;
  // From the header; -1 where this version's header has no such field.
  int headerFrames = 0;     // frames the header announces (skipped ones included)
  int headerRate = -1;      // Hz
  int skipCount = -1;       // leading frames the reader drops
  int sensorCount = -1;     // entries per frame
  int dataFormat = -1;      // 1 orientations, 2 with raw readings, 3 packed
  int rawDataFlag = -1;
  bool hasRootHeight = false;
  float rootHeight = 0.0f;  // host units
  int entryBytes = 0;       // bytes per sensor entry
  bool rawReadings = false;  // the entries carry raw readings (the flag, or the version's layout)
  // From the reader.
  int frames = 0;           // frames kept
  int announcedFrames = 0;  // frames the header announces after the skipped ones (0: unfinished)
  int rate = -1;            // Hz: the header's, or from the time stamps; -1 unknown
  bool rateFromTimeStamps = false;
  int flaggedFrames = 0;    // kept frames flagged as carrying no new device data
  bool hasSkipFlags = false;
  std::vector<int> sensors;  // sensor ids with a rotation (data) in at least one frame
};

// true with *summary filled when the library reads the file; false with *why set (one
// line, naming the reason) when it refuses it.
bool SummarizeCapture(const std::string& path, CaptureSummary* summary, std::string* why);

}  // namespace quvo::tool

#endif
