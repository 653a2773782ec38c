// Replay of a capture file by time.
#include "CaptureReplay.h"

#include <math.h>

#include "CaptureSummary.h"
#include "QvCapture/iQDataImporter.h"
#include "QvRecords/QvMotionData.h"

namespace quvo::tool {

namespace {

constexpr double kDefaultRateHz = 60.0;  // the nominal rate of recorded time stamps

}  // namespace

CaptureReplay::CaptureReplay() = default;
CaptureReplay::~CaptureReplay() = default;

bool CaptureReplay::Load(const std::string& path, std::string* why) {
  CaptureSummary summary;
  if (!SummarizeCapture(path, &summary, why)) return false;
  reader_ = std::make_unique<iQDataImporter>();
  if (reader_->LoadMocapFile(path.c_str()) == 0) {
    *why = "the reader refused " + path;
    return false;
  }
  frames_.clear();
  int last = -1;
  for (int f = 0; f < reader_->GetMocapDataNumber(); ++f) {
    if (reader_->GetMocapData(f) != nullptr && reader_->IsSkipFrame(f) == 0) last = f;
    frames_.push_back(last);
  }
  // Leading slots without data play the first frame that has some.
  int first = -1;
  for (int frame : frames_) {
    if (frame >= 0) {
      first = frame;
      break;
    }
  }
  if (first < 0) {
    *why = path + " holds no frame with data to replay";
    return false;
  }
  for (int& frame : frames_) {
    if (frame < 0) frame = first;
  }
  sensors_ = summary.sensors;
  rate_ = summary.rate > 0 ? summary.rate : kDefaultRateHz;
  return true;
}

ReplaySample CaptureReplay::Sample(int sensorId, double seconds) const {
  ReplaySample out;
  if (frames_.empty() || sensorId < 1 || sensorId > kQVNumSensors) return out;
  const long long index = static_cast<long long>(floor((seconds > 0.0 ? seconds : 0.0) * rate_));
  // The reader expands one frame at a time into a record of its own: one caller at a time.
  std::lock_guard<std::mutex> lock(readerLock_);
  const iQRawMotionData* frame = reader_->GetMocapData(frames_[static_cast<size_t>(index % static_cast<long long>(frames_.size()))]);
  if (frame == nullptr || frame->sensors == nullptr || sensorId > frame->sensorCount) return out;
  const iQSensorMotionData& r = frame->sensors[sensorId - 1];
  if (r.sensorId != sensorId) return out;
  out.present = true;
  out.quaternion[0] = r.quaternion.w;
  out.quaternion[1] = r.quaternion.x;
  out.quaternion[2] = r.quaternion.y;
  out.quaternion[3] = r.quaternion.z;
  for (int k = 0; k < kQVNumRawReadings; ++k) out.raw[k] = r.rawData[k];
  return out;
}

}  // namespace quvo::tool
