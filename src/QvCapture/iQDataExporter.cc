#include "QvCapture/iQDataExporter.h"

#include <errno.h>
#include <string.h>

#include "QvCapture/QvCaptureFileName.h"
#include "QvCapture/QvCaptureHeader.h"
#include "QvCapture/QvCaptureLayout.h"
#include "math/QvDeviceAxes.h"
#include "runtime/QvLittleEndian.h"
#include "runtime/QvMemory.h"
#include "runtime/QvPath.h"

namespace {

constexpr int kEntryBytes = 32;        // sensor id, quaternion, auxiliary vector
constexpr int kRawEntryBytes = 50;     // the same and nine raw readings
constexpr int kFramePrefixBytes = 16;  // frame index, time stamp, skip flag

// The time stamp of frame n at the nominal rate: n / 60 * 1000 ms in single precision,
// truncated (0, 16, 33, 50, 66, ...).
uint64_t NominalTimeStamp(int frameIndex) {
  const float ms = static_cast<float>(frameIndex) / static_cast<float>(kQVCaptureTimeStampRate) * 1000.0f;
  return static_cast<uint64_t>(ms);
}

void ClearRecord(iQSensorMotionData& record) {
  record.sensorId = -1;
  record.quaternion = iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f};
  memset(record.auxVector, 0, sizeof(record.auxVector));
  memset(record.rawData, 0, sizeof(record.rawData));
}

// The sample in device axes (each mapping is its own inverse).
void FillRecord(iQSensorMotionData& record, int sensorId, const QVCaptureSample& sample) {
  record.sensorId = sensorId;
  record.fixedWord = kQVSensorFixedWord;
  QVConvertDeviceQuaternion(&sample.rotation, &record.quaternion);
  if (sample.hasPosition != 0) {
    QVConvertDeviceVector(sample.position, record.auxVector);
  } else {
    memset(record.auxVector, 0, sizeof(record.auxVector));
  }
  memcpy(record.rawData, sample.rawData, sizeof(record.rawData));
}

}  // namespace

iQDataExporter::iQDataExporter()
    : sensorCount(0),
      frameCapacity(0),
      frameCounter(0),
      pendingFrames(0),
      dataFormat(kQVDataFormatQuaternion),
      wholeFrames(0),
      writeError(0),
      frames(nullptr),
      file(nullptr),
      frameBytes{} {}

iQDataExporter::~iQDataExporter() {
  if (file != nullptr) fclose(file);
  file = nullptr;
  for (int i = 0; i < frameCapacity; ++i) {
    if (frames[i] != nullptr) QvFree(frames[i]->sensors);
    QvFree(frames[i]);
  }
  QvFree(frames);
  frames = nullptr;
  frameCapacity = 0;
}

void iQDataExporter::CreateFrameTable() {
  frames = static_cast<iQRawMotionData**>(QvMalloc(kQVExporterFrameCapacity * sizeof(iQRawMotionData*)));
  for (int i = 0; i < kQVExporterFrameCapacity; ++i) {
    iQRawMotionData* frame = static_cast<iQRawMotionData*>(QvMalloc(sizeof(iQRawMotionData)));
    memset(frame, 0, sizeof(*frame));
    frame->sensors = static_cast<iQSensorMotionData*>(QvMalloc(kQVNumSensors * sizeof(iQSensorMotionData)));
    for (int s = 0; s < kQVNumSensors; ++s) QVResetSensorRecord(&frame->sensors[s]);
    frames[i] = frame;
  }
  frameCapacity = kQVExporterFrameCapacity;
}

int iQDataExporter::StartRecord(const char* path, int frameRate, int count, int format, float rootHeight) {
  if (path == nullptr) return 0;
  // Frame records hold 51 sensors; a larger count would read past them. A file without
  // sensors holds nothing to play, and the reader refuses it.
  if (count < 1 || count > kQVNumSensors) return 0;
  // A height the reader would refuse the file for is stored as none.
  if (!QVIsCaptureRootHeight(rootHeight)) rootHeight = 0.0f;
  // A recording still open is completed first, so that its header stays consistent.
  FinishRecord();

  char fullName[kQVPathBytes];
  QVCaptureRecordPath(path, fullName);
  file = fopen(fullName, "wb");
  if (file == nullptr) return 0;
  // Unbuffered: each frame is one write, so a write that fails is seen at once and nothing
  // of it stays behind in the stream to be written later.
  setvbuf(file, nullptr, _IONBF, 0);
  writeError = 0;

  const int rawDataFlag = format == kQVDataFormatRaw ? 1 : 0;
  const QVCaptureLayout& layout = *QVCurrentCaptureLayout();
  uint8_t header[kQVCaptureHeaderFieldBytes * 16];
  uint8_t* p = header;
  for (int i = 0; i < layout.headerFields; ++i, p += kQVCaptureHeaderFieldBytes) {
    switch (layout.header[i]) {
      case kQVHeaderMagic:
        memcpy(p, kQVCaptureMagic, sizeof(kQVCaptureMagic));
        break;
      case kQVHeaderVersion:
        QVStoreInt32LE(p, kQVCaptureVersion);
        break;
      case kQVHeaderFrameRate:
        QVStoreInt32LE(p, frameRate);
        break;
      case kQVHeaderSensorCount:
        QVStoreInt32LE(p, count);
        break;
      case kQVHeaderFrameDataSize:
        QVStoreInt32LE(p, count * (rawDataFlag != 0 ? kRawEntryBytes : kEntryBytes));
        break;
      case kQVHeaderDataFormat:
        QVStoreInt32LE(p, format);
        break;
      case kQVHeaderRawDataFlag:
        QVStoreInt32LE(p, rawDataFlag);
        break;
      case kQVHeaderRootHeight:
        QVStoreFloatLE(p, rootHeight);
        break;
      default:  // frameCount (completed by FinishRecord), reserved, skip count
        QVStoreInt32LE(p, 0);
        break;
    }
  }
  const size_t headerBytes = static_cast<size_t>(p - header);
  errno = 0;
  if (fwrite(header, 1, headerBytes, file) != headerBytes) {
    // Not even the header fits: there is no recording, and no file that looks like one.
    writeError = errno != 0 ? errno : EIO;
    fclose(file);
    file = nullptr;
    remove(fullName);
    return 0;
  }

  sensorCount = count;
  dataFormat = format;
  if (frames == nullptr) CreateFrameTable();
  for (int i = 0; i < frameCapacity; ++i) {
    frames[i]->sensorCount = count;
    for (int s = 0; s < kQVNumSensors; ++s) frames[i]->sensors[s].sensorId = -1;
  }
  pendingFrames = 0;
  frameCounter = 0;
  wholeFrames = 0;
  return 1;
}

int iQDataExporter::RecordFrame(const QVCaptureSample* samples, unsigned skipFlag) {
  if (file == nullptr) return 0;
  if (pendingFrames >= frameCapacity) FlushMotionToFile(skipFlag);
  iQRawMotionData& frame = *frames[pendingFrames];
  frame.frameIndex = frameCounter;
  frame.timeStamp = NominalTimeStamp(frameCounter);
  for (int i = 0; i < sensorCount; ++i) {
    if (samples[i].attached == 0) {
      ClearRecord(frame.sensors[i]);
    } else {
      FillRecord(frame.sensors[i], i + 1, samples[i]);
    }
  }
  ++frameCounter;
  ++pendingFrames;
  FlushMotionToFile(skipFlag);
  if (writeError != 0) {
    // The header counts only the frames on disk whole; a cut frame after them is not read.
    frameCounter = wholeFrames;
    FinishRecord();
    return -1;
  }
  return 1;
}

int iQDataExporter::EncodeFrame(const iQRawMotionData& frame, unsigned skipFlag) {
  const bool raw = dataFormat == kQVDataFormatRaw;
  uint8_t* p = frameBytes;
  QVStoreInt32LE(p, frame.frameIndex);
  QVStoreUInt64LE(p + 4, frame.timeStamp);
  QVStoreInt32LE(p + 12, static_cast<int32_t>(skipFlag));
  p += kFramePrefixBytes;
  for (int i = 0; i < sensorCount; ++i) {
    const iQSensorMotionData& record = frame.sensors[i];
    QVStoreInt32LE(p, record.sensorId);
    QVStoreFloatLE(p + 4, record.quaternion.w);
    QVStoreFloatLE(p + 8, record.quaternion.x);
    QVStoreFloatLE(p + 12, record.quaternion.y);
    QVStoreFloatLE(p + 16, record.quaternion.z);
    for (int k = 0; k < 3; ++k) QVStoreFloatLE(p + 20 + 4 * k, record.auxVector[k]);
    p += kEntryBytes;
    if (raw) {
      for (int k = 0; k < kQVNumRawReadings; ++k) QVStoreInt16LE(p + 2 * k, record.rawData[k]);
      p += kRawEntryBytes - kEntryBytes;
    }
  }
  return static_cast<int>(p - frameBytes);
}

void iQDataExporter::FlushMotionToFile(unsigned skipFlag) {
  if (file == nullptr) {
    pendingFrames = 0;
    return;
  }
  if (sensorCount > 0) {
    // One write per frame: a frame reaches the file whole unless the process dies inside it
    // or the file refuses part of it.
    for (int i = 0; i < pendingFrames && writeError == 0; ++i) {
      const size_t bytes = static_cast<size_t>(EncodeFrame(*frames[i], skipFlag));
      errno = 0;
      if (fwrite(frameBytes, 1, bytes, file) != bytes) {
        writeError = errno != 0 ? errno : EIO;
      } else {
        ++wholeFrames;
      }
    }
  } else {
    wholeFrames += pendingFrames;
  }
  pendingFrames = 0;
  fflush(file);
}

void iQDataExporter::FinishRecord() {
  if (file == nullptr) return;
  uint8_t count[4];
  QVStoreInt32LE(count, frameCounter);
  fseek(file, kQVCaptureFrameCountOffset, SEEK_SET);
  fwrite(count, 1, sizeof(count), file);
  fseek(file, 0, SEEK_END);
  fclose(file);
  file = nullptr;
}
