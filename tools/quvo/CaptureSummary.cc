// Capture-file header decoding and the reasons for refusal.
#include "CaptureSummary.h"

#include <ctype.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "QvCapture/QvCaptureFileName.h"
#include "QvCapture/QvCaptureLayout.h"
#include "QvCapture/QvLittleEndian.h"
#include "QvCapture/iQDataImporter.h"
#include "ToolCommon.h"
#include "runtime/QvPath.h"

namespace quvo::tool {

namespace {

bool HasMagic(const uint8_t* p) {
  return toupper(p[0]) == kQVCaptureMagic[0] && toupper(p[1]) == kQVCaptureMagic[1] &&
         toupper(p[2]) == kQVCaptureMagic[2] && p[3] == kQVCaptureMagic[3];
}

std::string Text(const char* format, long long a, long long b = 0) {
  char line[256];
  snprintf(line, sizeof(line), format, a, b);
  return line;
}

// Decodes the header into *s; false with *why for a header the reader refuses.
bool ReadHeader(const std::vector<uint8_t>& bytes, CaptureSummary* s, std::string* why) {
  if (bytes.size() < static_cast<size_t>(kQVCaptureProbeBytes)) {
    *why = Text("too short for a capture file: %lld bytes, a header needs at least %lld", static_cast<long long>(bytes.size()),
                kQVCaptureProbeBytes);
    return false;
  }
  s->magic = HasMagic(bytes.data());
  s->version = QVLoadInt32LE(s->magic ? bytes.data() + 4 : bytes.data());
  const QVCaptureLayout* layout = QVFindCaptureLayout(s->version, s->magic);
  if (layout == nullptr) {
    if (s->magic) {
      *why = Text("unknown version %lld after the QVM mark (versions 2004 and later carry it)", s->version);
    } else if (s->version >= 2004 && s->version <= kQVCaptureVersion) {
      *why = Text("version %lld without the QVM mark that files of this version start with", s->version);
    } else {
      *why = Text("not a capture file: it starts with neither the QVM mark nor a known version (%lld)", s->version);
    }
    return false;
  }
  const size_t headerBytes = static_cast<size_t>(QVCaptureHeaderBytes(*layout));
  if (bytes.size() < headerBytes) {
    *why = Text("the header is cut short: version %lld needs %lld bytes", s->version, static_cast<long long>(headerBytes));
    return false;
  }
  int frameDataSize = -1;
  s->skipCount = layout->skipCount;
  const uint8_t* p = bytes.data();
  for (int i = 0; i < layout->headerFields; ++i, p += kQVCaptureHeaderFieldBytes) {
    switch (layout->header[i]) {
      case kQVHeaderFrameCount: s->headerFrames = QVLoadInt32LE(p); break;
      case kQVHeaderFrameRate: s->headerRate = QVLoadInt32LE(p); break;
      case kQVHeaderSkipCount: s->skipCount = QVLoadInt32LE(p); break;
      case kQVHeaderSensorCount: s->sensorCount = QVLoadInt32LE(p); break;
      case kQVHeaderFrameDataSize: frameDataSize = QVLoadInt32LE(p); break;
      case kQVHeaderDataFormat: s->dataFormat = QVLoadInt32LE(p); break;
      case kQVHeaderRawDataFlag: s->rawDataFlag = QVLoadInt32LE(p); break;
      case kQVHeaderRootHeight:
        s->rootHeight = QVLoadFloatLE(p);
        s->hasRootHeight = true;
        break;
      case kQVHeaderMagic:
      case kQVHeaderVersion:
      case kQVHeaderReserved:
        break;
    }
  }
  const QVCaptureEntryLayout& entry = QVCaptureEntryFor(*layout, s->rawDataFlag > 0 ? s->rawDataFlag : 0);
  s->entryBytes = entry.bytes;
  if (s->headerFrames < 0) {
    *why = Text("the header's frame count is negative (%lld)", s->headerFrames);
    return false;
  }
  if (s->skipCount < 0) {
    *why = Text("the header's skip count is negative (%lld)", s->skipCount);
    return false;
  }
  if (s->headerFrames < s->skipCount) {
    *why = Text("the header's frame count %lld is below its skip count %lld", s->headerFrames, s->skipCount);
    return false;
  }
  if (layout->frameData == kQVFrameTwoBlocks && frameDataSize < QVCaptureTwoBlockBytes(entry)) {
    *why = Text("the frame data size %lld is below the %lld bytes of the two sensor blocks", frameDataSize,
                QVCaptureTwoBlockBytes(entry));
    return false;
  }
  if (layout->frameData == kQVFrameEntries && (frameDataSize < 0 || frameDataSize > kQVCaptureMaxFrameData)) {
    *why = Text("the frame data size %lld is outside 0 to %lld bytes", frameDataSize, kQVCaptureMaxFrameData);
    return false;
  }
  return true;
}

}  // namespace

bool SummarizeCapture(const std::string& path, CaptureSummary* summary, std::string* why) {
  *summary = CaptureSummary();
  char name[kQVPathBytes];
  if (QVCaptureLoadPath(path.c_str(), name) == 0) {
    *why = "not a capture file name: the extension must be .qvm";
    return false;
  }
  struct stat info;
  if (stat(name, &info) != 0) {
    *why = std::string("cannot open ") + name + ": " + strerror(errno);
    if (Extension(path).empty()) *why += " (a name without an extension gets .qvm)";
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    *why = std::string(name) + " is a directory";
    return false;
  }
  FILE* file = fopen(name, "rb");
  if (file == nullptr) {
    *why = std::string("cannot open ") + name + ": " + strerror(errno);
    return false;
  }
  std::vector<uint8_t> head(64);
  head.resize(fread(head.data(), 1, head.size(), file));
  fclose(file);
  if (!ReadHeader(head, summary, why)) return false;

  iQDataImporter reader;
  if (reader.LoadMocapFile(name) == 0) {
    *why = "the reader refused the frames: a frame's data size is outside 0 to 4096 bytes";
    return false;
  }
  summary->frames = reader.GetMocapDataNumber();
  summary->rate = reader.GetMocapDataFPS();
  summary->rateFromTimeStamps = summary->headerRate < 0 && summary->rate >= 0;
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
