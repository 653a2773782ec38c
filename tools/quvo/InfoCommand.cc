// quvo info FILE.qvm: what a capture file holds, or why the library refuses it.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "CaptureInput.h"
#include "CaptureSummary.h"
#include "Commands.h"
#include "StandardSkeleton.h"
#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// Registers the info subcommand and carries it out: the path is opened through CaptureInput,
// SummarizeCapture fills one CaptureSummary, and that summary is printed either as aligned text or
// as a single JSON object. AddInfoCommand binds the command line to a shared InfoOptions, which
// the stored action reads when it runs, after parsing has filled it. RunInfo ends at the first
// failure, before it prints any of the summary. Both output forms read the same summary, so a new
// field needs a line in each, and a mention in the --json help text.
const char* FormatText(int format) {
  switch (format) {
    case 1: return "orientations";
    case 2: return "orientations and raw readings";
    case 3: return "packed orientations";
    default: return "unknown";
  }
}

struct InfoOptions {
  std::string path;
  bool json = false;
};

// One JSON object; the fields are listed in `quvo info --help` and the README.
void PrintJson(const std::string& path, const CaptureSummary& s) {
  std::string sensors;
  // The separator goes in front of each id but the first: ids 1 and 4 give "1, 4", and no sensors
  // give an empty array.
  for (int id : s.sensors) sensors += (sensors.empty() ? "" : ", ") + std::to_string(id);
  printf("{\"file\": \"%s\", \"version\": %d, \"mark\": %s, \"frames\": %d, \"header_frames\": %d, ",
         JsonText(path).c_str(), s.version, s.magic ? "true" : "false", s.frames, s.headerFrames);
  // Guards the division as well as the value: 600 frames at 60 Hz give 10.0000 s, while without a
  // rate both fields become null.
  if (s.rate > 0) {
    printf("\"rate_hz\": %d, \"rate_from_time_stamps\": %s, \"duration_s\": %.4f, ", s.rate,
           s.rateFromTimeStamps ? "true" : "false", static_cast<double>(s.frames) / s.rate);
  } else {
    printf("\"rate_hz\": null, \"rate_from_time_stamps\": false, \"duration_s\": null, ");
  }
  printf("\"sensors\": [%s], \"data_format\": ", sensors.c_str());
  // A negative format means the file stores none and becomes null; 0 is still printed as a number.
  if (s.dataFormat >= 0) {
    printf("%d, ", s.dataFormat);
  } else {
    printf("null, ");
  }
  printf("\"entry_bytes\": %d, \"raw_readings\": %s, \"root_height\": ", s.entryBytes, s.rawReadings ? "true" : "false");
  if (s.hasRootHeight) {
    printf("%g, ", static_cast<double>(s.rootHeight));
  } else {
    printf("null, ");
  }
  printf("\"skip_flags\": %s, \"flagged_frames\": %d, \"leading_frames_dropped\": %d}\n", s.hasSkipFlags ? "true" : "false",
         s.flaggedFrames, s.skipCount);
}

int RunInfo(const InfoOptions& o) {
  const std::string& path = o.path;
  CaptureSummary s;
  std::string why;
  CaptureInput input;
  if (!input.Open(path, &why)) return Fail("%s", why.c_str());
  // Reads through input.ReadPath(), since the given path may be "-" for standard input; the
  // message still names what the user typed.
  if (!SummarizeCapture(input.ReadPath(), &s, &why)) return Fail("%s: refused: %s", path.c_str(), why.c_str());
  if (o.json) {
    PrintJson(path, s);
    return 0;
  }
  printf("file          %s\n", path.c_str());
  printf("version       %d%s\n", s.version, s.magic ? "" : " (no QVM mark)");
  // Tested before the general mismatch below, which would otherwise call an unfinished recording
  // cut short. A header of 0 with no frames falls through to the plain line.
  if (s.announcedFrames == 0 && s.frames > 0) {
    printf("frames        %d (the recording was not finished: the header says 0)\n", s.frames);
  } else if (s.announcedFrames != s.frames) {
    printf("frames        %d (cut short: the header announces %d)\n", s.frames, s.announcedFrames);
  } else {
    printf("frames        %d\n", s.frames);
  }
  if (s.rate > 0) {
    printf("rate          %d Hz%s\n", s.rate, s.rateFromTimeStamps ? " (from the time stamps)" : "");
    printf("duration      %.2f s\n", static_cast<double>(s.frames) / s.rate);
  } else {
    printf("rate          unknown\n");
    printf("duration      unknown\n");
  }
  std::string sensors;
  for (int id : s.sensors) {
    const char* place = SensorPlace(id);
    // A sensor without a place name is listed by its number alone.
    sensors += (sensors.empty() ? "" : ", ") + std::to_string(id) + (place ? std::string(" ") + place : "");
  }
  printf("sensors       %zu: %s\n", s.sensors.size(), sensors.empty() ? "none" : sensors.c_str());
  if (s.dataFormat >= 0) {
    printf("data format   %d (%s)\n", s.dataFormat, FormatText(s.dataFormat));
  } else {
    printf("data format   not stored in this version\n");
  }
  printf("entries       %d bytes per sensor%s\n", s.entryBytes,
         s.rawReadings ? ", with raw readings" : "");
  if (s.hasRootHeight) {
    printf("root height   %g\n", static_cast<double>(s.rootHeight));
  } else {
    printf("root height   not stored in this version\n");
  }
  if (s.hasSkipFlags) {
    printf("skipped       %d of %d frames flagged without new device data; %d leading frames dropped\n",
           s.flaggedFrames, s.frames, s.skipCount);
  } else {
    printf("skipped       no skip flags in this version; %d leading frames dropped\n", s.skipCount);
  }
  return 0;
}

}  // namespace

void AddInfoCommand(CLI::App& parent, std::vector<Command>* commands) {
  // Shared, because the options are bound by reference and parsed after this function returns; the
  // copy held by the action keeps them alive until then.
  auto o = std::make_shared<InfoOptions>();
  CLI::App* app = parent.add_subcommand("info", "Show what a capture file (.qvm) holds, or why it is refused");
  app->add_option("file", o->path, "The capture file, by any name; - reads it from standard input")->required();
  app->add_flag("--json", o->json,
                "One JSON object: file, version, mark, frames, header_frames, rate_hz, rate_from_time_stamps, "
                "duration_s, sensors, data_format, entry_bytes, raw_readings, root_height, skip_flags, "
                "flagged_frames, leading_frames_dropped (null where the file does not tell)");
  commands->push_back({app, [o] { return RunInfo(*o); }});
}

}  // namespace quvo::tool
