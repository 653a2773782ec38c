// Capture-file header decoding for `quvo info`; the reasons for refusal are the reader's.
#include "CaptureSummary.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "QvCapture/QvCaptureFileName.h"
#include "QvCapture/QvCaptureHeader.h"
#include "QvCapture/QvCaptureLayout.h"
#include "QvCapture/iQDataImporter.h"
#include "runtime/QvLittleEndian.h"
#include "runtime/QvPath.h"

namespace quvo::tool {

namespace {

bool HasMagic(const uint8_t* p) {
  return toupper(p[0]) == kQVCaptureMagic[0] && toupper(p[1]) == kQVCaptureMagic[1] &&
         toupper(p[2]) == kQVCaptureMagic[2] && p[3] == kQVCaptureMagic[3];
}

// Decodes the header of a file the reader has accepted into *s.
void ReadHeader(const std::vector<uint8_t>& bytes, CaptureSummary* s) {
  s->magic = HasMagic(bytes.data());
  s->version = QVLoadInt32LE(s->magic ? bytes.data() + 4 : bytes.data());
  const QVCaptureLayout& layout = *QVFindCaptureLayout(s->version, s->magic);
  QVCaptureHeader h;
  QVDecodeCaptureHeader(bytes.data(), layout, &h);
  s->headerFrames = h.frameCount;
  s->headerRate = h.frameRate;
  s->skipCount = h.skipCount;
  s->sensorCount = h.sensorCount;
  s->dataFormat = h.dataFormat;
  s->rawDataFlag = h.hasRawDataFlag ? h.rawDataFlag : -1;
  s->hasRootHeight = h.hasRootHeight;
  s->rootHeight = h.rootHeight;
  s->entryBytes = QVCaptureEntryFor(layout, h.rawDataFlag).bytes;
  s->rawReadings = QVCaptureEntryFor(layout, h.rawDataFlag).rawOffset >= 0;
}

}  // namespace

bool SummarizeCapture(const std::string& path, CaptureSummary* summary, std::string* why) {
  *summary = CaptureSummary();
  // The library's reader decides what is read, and names the reason when it refuses.
  iQDataImporter reader;
  if (reader.LoadMocapFile(path.c_str()) == 0) {
    *why = reader.GetLoadRefusal();
    return false;
  }
  char name[kQVPathBytes];
  QVCaptureLoadPath(path.c_str(), name);
  FILE* file = fopen(name, "rb");
  if (file == nullptr) {
    *why = std::string("cannot open ") + name + ": " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> head(64);
  head.resize(fread(head.data(), 1, head.size(), file));
  fclose(file);
  ReadHeader(head, summary);

  summary->frames = reader.GetMocapDataNumber();
  summary->announcedFrames = reader.GetAnnouncedFrames();
  summary->rate = reader.GetMocapDataFPS();
  summary->rateFromTimeStamps = summary->rate > 0 && summary->rate != summary->headerRate;
  summary->hasSkipFlags = reader.skipFlags != nullptr;
  bool present[52] = {};
  for (int f = 0; f < summary->frames; ++f) {
    summary->flaggedFrames += reader.IsSkipFrame(f);
    const iQRawMotionData* frame = reader.GetMocapData(f);
    if (frame == nullptr) continue;
    for (int s = 0; s < frame->sensorCount && s < kQVNumSensors; ++s) {
      const iQSensorMotionData& r = frame->sensors[s];
      // The library reads a rotation without a vector part as "no data"; a file holds such
      // entries for sensors that are attached but never delivered.
      const bool data = r.quaternion.x != 0.0f || r.quaternion.y != 0.0f || r.quaternion.z != 0.0f;
      if (data && r.sensorId >= 1 && r.sensorId <= kQVNumSensors) present[r.sensorId] = true;
    }
  }
  for (int s = 1; s <= kQVNumSensors; ++s) {
    if (present[s]) summary->sensors.push_back(s);
  }
  return true;
}

}  // namespace quvo::tool
