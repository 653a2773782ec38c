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

const char* FormatText(int format) {
  switch (format) {
    case 1: return "orientations";
    case 2: return "orientations and raw readings";
    case 3: return "packed orientations";
    default: return "unknown";
  }
}

int RunInfo(const std::string& path) {
  CaptureSummary s;
  std::string why;
  CaptureInput input;
  if (!input.Open(path, &why)) return Fail("%s", why.c_str());
  if (!SummarizeCapture(input.ReadPath(), &s, &why)) return Fail("%s: refused: %s", path.c_str(), why.c_str());
  printf("file          %s\n", path.c_str());
  printf("version       %d%s\n", s.version, s.magic ? "" : " (no QVM mark)");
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
    sensors += (sensors.empty() ? "" : ", ") + std::to_string(id) + (place ? std::string(" ") + place : "");
  }
  printf("sensors       %zu: %s\n", s.sensors.size(), sensors.empty() ? "none" : sensors.c_str());
  if (s.dataFormat >= 0) {
    printf("data format   %d (%s)\n", s.dataFormat, FormatText(s.dataFormat));
  } else {
    printf("data format   not stored in this version\n");
  }
  printf("entries       %d bytes per sensor%s\n", s.entryBytes,
         s.rawDataFlag > 0 ? ", with raw readings" : "");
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
  auto path = std::make_shared<std::string>();
  CLI::App* app = parent.add_subcommand("info", "Show what a capture file (.qvm) holds, or why it is refused");
  app->add_option("file", *path, "The capture file")->required();
  commands->push_back({app, [path] { return RunInfo(*path); }});
}

}  // namespace quvo::tool
