// The viewer's JSON messages.
#include "ViewerMessages.h"

#include <stdio.h>

#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// Seven significant digits: 1.0 / 3 gives 0.3333333, 1.8 stays 1.8. v must be finite, since JSON
// has no form for the nan or inf that printf writes.
std::string Number(double v) {
  char text[32];
  snprintf(text, sizeof(text), "%.7g", v);
  return text;
}

std::string Quoted(const std::string& s) { return "\"" + JsonText(s) + "\""; }

}  // namespace

// The keys are the same in both modes: LiveView leaves frames and rootPath unset, so a live hello
// carries "frames":0 and "path":[].
std::string HelloJson(const ViewerHello& h) {
  std::string out = "{\"kind\":\"hello\",\"mode\":" + Quoted(h.mode) + ",\"title\":" + Quoted(h.title) + ",\"joints\":[";
  for (size_t j = 0; j < h.skeleton.names.size(); ++j) {
    // names sets the number of joints; one without an entry in parents becomes a top joint.
    const int parent = j < h.skeleton.parents.size() ? h.skeleton.parents[j] : -1;
    // The std::string is needed because the conditional yields a plain char pointer, and two of
    // those cannot be added.
    out += (j > 0 ? "," : "") + std::string("{\"name\":") + Quoted(h.skeleton.names[j]) +
           ",\"parent\":" + std::to_string(parent) + "}";
  }
  out += "],\"height\":" + Number(h.skeleton.height) + ",\"frames\":" + std::to_string(h.frames) +
         ",\"rate\":" + Number(h.rate) + ",\"path\":[";
  for (size_t k = 0; k < h.rootPath.size(); ++k) out += (k > 0 ? "," : "") + Number(h.rootPath[k]);
  return out + "]}";
}

// The dispatching thread calls this on its own copy of the record, so no lock is held while the
// text is built.
std::string StatusJson(const ViewerStatus& s) {
  std::string out = "{\"kind\":\"status\",\"step\":" + Quoted(s.step) + ",\"deviceStatus\":" +
                    std::to_string(s.deviceStatus) + ",\"sensors\":[";
  for (size_t k = 0; k < s.sensors.size(); ++k) {
    const ViewerSensor& v = s.sensors[k];
    // A null place must become "" here, as a std::string cannot be built from a null pointer.
    out += (k > 0 ? "," : "") + std::string("{\"id\":") + std::to_string(v.id) +
           ",\"place\":" + Quoted(v.place != nullptr ? v.place : "") +
           ",\"calibrated\":" + (v.calibrated ? "true" : "false") + "}";
  }
  return out + "],\"hostFrames\":" + std::to_string(s.hostFrames) + ",\"emptyFrames\":" +
         std::to_string(s.emptyFrames) + ",\"rate\":" + Number(s.rate) + ",\"problem\":" + Quoted(s.problem) +
         ",\"headingResets\":" + std::to_string(s.headingResets) +
         ",\"headingRefused\":" + std::to_string(s.headingRefused) + "}";
}

}  // namespace quvo::tool
