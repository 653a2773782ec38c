#include "QvCapture/iQDataImporter.h"

#include <ctype.h>
#include <errno.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>
#include <sys/stat.h>

#include <new>

#include "QvCapture/QvCaptureFileName.h"
#include "QvCapture/QvCaptureInput.h"
#include "QvCapture/QvCaptureLayout.h"
#include "runtime/QvLittleEndian.h"
#include "runtime/QvMemory.h"
#include "runtime/QvPath.h"

namespace {

// The frame table's first size, when the file may hold more.
constexpr int kFirstSlots = 1024;
constexpr uint64_t kMaxAllocation = 0xFFFFFFFFu;  // QvMalloc takes an unsigned size
// A rotation sample's squared length: devices deliver unit quaternions and the acquisition
// normalises what it takes, so anything between lengths 0.5 and 1.5 is a rotation; outside
// (zero, huge, or not finite, which fails both comparisons) it is no sample at all.
constexpr float kMinSquaredLength = 0.25f;
constexpr float kMaxSquaredLength = 2.25f;

bool HasMagic(const uint8_t* p) {
  return toupper(p[0]) == kQVCaptureMagic[0] && toupper(p[1]) == kQVCaptureMagic[1] &&
         toupper(p[2]) == kQVCaptureMagic[2] && p[3] == kQVCaptureMagic[3];
}

// A time stamp of versions 0 and 1: int32 ms through single precision. A negative one has
// no unsigned value; it counts as 0.
uint64_t BlockTimeStamp(const uint8_t* data) {
  const float ms = static_cast<float>(QVLoadInt32LE(data));
  return ms > 0.0f ? static_cast<uint64_t>(ms) : 0;
}

// The 51 records of a frame before anything is decoded into it: no sensor. Copied in one
// piece into every expanded frame.
struct BlankRecords {
  iQSensorMotionData records[kQVNumSensors];
  BlankRecords() {
    for (iQSensorMotionData& r : records) QVResetSensorRecord(&r);
  }
};
const BlankRecords kBlankRecords;

bool IsRotation(const iQQuaternionData& q) {
  const float squared = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
  return squared >= kMinSquaredLength && squared <= kMaxSquaredLength;
}

// One entry into the frame's record of its sensor id (the entry's first byte); ids outside
// 1-51 (a stored -1 among them) leave the entry unused, and so does a sample that is not a
// rotation or whose position is not a finite value within kQVCaptureMaxMagnitude.
void DecodeEntry(const uint8_t* entry, const QVCaptureEntryLayout& layout, iQSensorMotionData* records) {
  const int id = entry[0];
  if (id < 1 || id > kQVNumSensors) return;
  const uint8_t* q = entry + kQVCaptureQuaternionOffset;
  const iQQuaternionData rotation{QVLoadFloatLE(q), QVLoadFloatLE(q + 4), QVLoadFloatLE(q + 8),
                                  QVLoadFloatLE(q + 12)};
  if (!IsRotation(rotation)) return;
  float aux[3] = {0.0f, 0.0f, 0.0f};
  if (layout.auxOffset >= 0) {
    for (int k = 0; k < 3; ++k) {
      aux[k] = QVLoadFloatLE(entry + layout.auxOffset + 4 * k);
      if (!(fabsf(aux[k]) <= kQVCaptureMaxMagnitude)) return;
    }
  }
  iQSensorMotionData& r = records[id - 1];
  r.sensorId = id;
  r.fixedWord = kQVSensorFixedWord;
  r.quaternion = rotation;
  if (layout.auxOffset >= 0) memcpy(r.auxVector, aux, sizeof(aux));
  if (layout.rawOffset >= 0) {
    for (int k = 0; k < kQVNumRawReadings; ++k)
      r.rawData[k] = QVLoadInt16LE(entry + layout.rawOffset + 2 * k);
  }
}

// Blocks of a 4-byte header and five entries (first header byte 0 or 1) or one entry; a
// block that would extend past the data ends the frame.
void DecodeTypedBlocks(const uint8_t* data, int size, const QVCaptureEntryLayout& layout,
                       iQSensorMotionData* records) {
  int offset = 0;
  while (offset < size) {
    const int entries = data[offset] <= 1 ? kQVCaptureEntriesPerBlock : 1;
    const int blockBytes = kQVCaptureBlockHeaderBytes + entries * layout.bytes;
    if (blockBytes > size - offset) break;
    const uint8_t* entry = data + offset + kQVCaptureBlockHeaderBytes;
    for (int e = 0; e < entries; ++e, entry += layout.bytes) DecodeEntry(entry, layout, records);
    offset += blockBytes;
  }
}

void DecodeTwoBlocks(const uint8_t* data, const QVCaptureEntryLayout& layout, iQSensorMotionData* records) {
  const int blockBytes = kQVCaptureBlockHeaderBytes + kQVCaptureEntriesPerBlock * layout.bytes;
  for (int block = 0; block < 2; ++block) {
    const uint8_t* entry = data + block * blockBytes + kQVCaptureBlockHeaderBytes;
    for (int e = 0; e < kQVCaptureEntriesPerBlock; ++e, entry += layout.bytes)
      DecodeEntry(entry, layout, records);
  }
}

// Entries back to back; an entry that would extend past the data is ignored.
void DecodeEntries(const uint8_t* data, int size, const QVCaptureEntryLayout& layout,
                   iQSensorMotionData* records) {
  for (int offset = 0; layout.bytes <= size - offset; offset += layout.bytes) {
    DecodeEntry(data + offset, layout, records);
  }
}

// The fewest bytes a kept frame takes in the file: its fixed fields and, where the header
// gives the size, its data.
int64_t MinimumFrameBytes(const QVCaptureLayout& layout, int32_t headerDataSize) {
  int64_t bytes = 0;
  bool sized = false;
  for (int f = 0; f < layout.frameFields; ++f) {
    bytes += QVCaptureFrameFieldBytes(layout.frame[f]);
    sized = sized || layout.frame[f] == kQVFrameDataSize;
  }
  if (!sized && headerDataSize > 0) bytes += headerDataSize;
  return bytes > 0 ? bytes : 1;
}

}  // namespace

iQDataImporter::iQDataImporter()
    : frameRate(-1),
      frameCount(0),
      announcedFrames(0),
      skipFlags(nullptr),
      rootHeight(0.0f),
      rawReadings(0),
      input(nullptr),
      stored(nullptr),
      layout(nullptr),
      rawDataFlag(0),
      slotCapacity(0),
      slotLimit(0),
      keepsSkipFlags(0),
      expandedIndex(-1),
      expanded{},
      expandedRecords{},
      refusal{} {}

iQDataImporter::~iQDataImporter() { Release(); }

void iQDataImporter::Release() {
  delete input;
  QvFree(stored);
  QvFree(skipFlags);
  input = nullptr;
  stored = nullptr;
  skipFlags = nullptr;
  layout = nullptr;
  slotCapacity = slotLimit = 0;
  keepsSkipFlags = 0;
  expandedIndex = -1;
  frameCount = 0;
  announcedFrames = 0;
  frameRate = -1;
  rawReadings = 0;
}

int iQDataImporter::Refuse(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vsnprintf(refusal, sizeof(refusal), format, args);
  va_end(args);
  return 0;
}

iQRawMotionData* iQDataImporter::GetMocapData(int index) const {
  if (index < 0 || index >= frameCount) return nullptr;
  if (index == expandedIndex) return &expanded;
  const StoredFrame& f = stored[index];
  const QVCaptureEntryLayout& entry = QVCaptureEntryFor(*layout, rawDataFlag);
  memcpy(expandedRecords, kBlankRecords.records, sizeof(expandedRecords));
  expanded.timeStamp = f.timeStamp;
  expanded.frameIndex = index;
  expanded.sensorCount = kQVNumSensors;
  expanded.sensors = expandedRecords;
  switch (layout->frameData) {
    case kQVFrameTwoBlocks:
      DecodeTwoBlocks(f.data, entry, expandedRecords);
      break;
    case kQVFrameTypedBlocks:
      DecodeTypedBlocks(f.data, f.dataSize, entry, expandedRecords);
      break;
    case kQVFrameEntries:
      DecodeEntries(f.data, f.dataSize, entry, expandedRecords);
      break;
  }
  expandedIndex = index;
  return &expanded;
}

int iQDataImporter::IsSkipFrame(int index) const {
  if (skipFlags == nullptr || index < 0 || index >= frameCount) return 0;
  return skipFlags[index] != 0 ? 1 : 0;
}

int iQDataImporter::LoadMocapFile(const char* path) {
  Release();
  refusal[0] = '\0';
  rootHeight = 0.0f;
  if (path == nullptr) return Refuse("no file name");
  char name[kQVPathBytes];
  if (QVCaptureLoadPath(path, name) == 0) return Refuse("not a capture file name: the extension must be .qvm");
  FILE* file = fopen(name, "rb");
  if (file == nullptr) {
    const int error = errno;
    const bool appended = strcmp(name, path) != 0;
    return Refuse("cannot open %s: %s%s", name, strerror(error),
                  appended ? " (a name without an extension gets .qvm)" : "");
  }
  // The reader's own chunks are large: stdio's buffer would only add a copy.
  setvbuf(file, nullptr, _IONBF, 0);
  struct stat info;
  const bool known = fstat(fileno(file), &info) == 0;
  if (known && S_ISDIR(info.st_mode)) {
    fclose(file);
    return Refuse("%s is a directory", name);
  }
  const int64_t fileBytes = known && S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
  const int loaded = LoadMocapStream(file, fileBytes);
  fclose(file);
  return loaded;
}

int iQDataImporter::LoadMocapStream(FILE* file, int64_t fileBytes) {
  Release();
  refusal[0] = '\0';
  rootHeight = 0.0f;
  if (file == nullptr) return Refuse("no file");
  if (Load(file, fileBytes) != 0) return 1;
  // A refused file keeps nothing, not even the frames read before the fault was met.
  Release();
  rootHeight = 0.0f;
  return 0;
}

int iQDataImporter::Load(FILE* file, int64_t fileBytes) {
  input = new (std::nothrow) QVCaptureInput();
  if (input == nullptr) return Refuse("no memory for the read buffer");
  input->Open(file, fileBytes);
  const uint8_t* probe = input->Peek(kQVCaptureProbeBytes);
  if (probe == nullptr && input->OutOfMemory()) return Refuse("no memory for the read buffer");
  if (probe == nullptr) {
    if (fileBytes < 0) {
      return Refuse("too short for a capture file: a header needs at least %d bytes", kQVCaptureProbeBytes);
    }
    return Refuse("too short for a capture file: %lld bytes, a header needs at least %d",
                  static_cast<long long>(fileBytes), kQVCaptureProbeBytes);
  }
  const bool magic = HasMagic(probe);
  const int32_t version = QVLoadInt32LE(magic ? probe + 4 : probe);
  layout = QVFindCaptureLayout(version, magic);
  if (layout == nullptr) {
    if (magic) return Refuse("unknown version %d after the QVM mark (versions 2004 to 2007 carry it)", version);
    if (QVFindCaptureLayout(version, true) != nullptr) {
      return Refuse("version %d without the QVM mark that files of this version start with", version);
    }
    return Refuse("not a capture file: it starts with neither the QVM mark nor a known version (%d)", version);
  }

  const uint8_t* headerBytes = input->Take(static_cast<size_t>(QVCaptureHeaderBytes(*layout)));
  if (headerBytes == nullptr && input->OutOfMemory()) return Refuse("no memory for the read buffer");
  if (headerBytes == nullptr) {
    return Refuse("the header is cut short: version %d needs %d bytes", version, QVCaptureHeaderBytes(*layout));
  }
  QVCaptureHeader h;
  QVDecodeCaptureHeader(headerBytes, *layout, &h);
  if (!QVCheckCaptureHeader(h, *layout, refusal, sizeof(refusal))) return 0;
  if (h.hasRootHeight) rootHeight = h.rootHeight;
  rawReadings = QVCaptureEntryFor(*layout, h.rawDataFlag).rawOffset >= 0 ? 1 : 0;
  rawDataFlag = h.rawDataFlag;
  announcedFrames = h.frameCount - h.skipCount;

  // A recording that was never finished keeps frameCount 0 in its header although its
  // flushed frames are on disk: read on to the last whole frame.
  const bool unfinished = h.version == kQVCaptureVersion && h.frameCount == 0;
  slotLimit = unfinished ? INT32_MAX : announcedFrames;
  // No more frames than the file could hold: tables are never sized by a count alone.
  if (fileBytes >= 0) {
    const int64_t rest = fileBytes - QVCaptureHeaderBytes(*layout);
    const int64_t fit = rest > 0 ? rest / MinimumFrameBytes(*layout, h.frameDataSize) : 0;
    if (fit < slotLimit) slotLimit = static_cast<int>(fit);
  }
  keepsSkipFlags = layout->frameData != kQVFrameTwoBlocks ? 1 : 0;

  for (int i = 0; i < h.skipCount; ++i) {
    const int result = ReadFrame(*input, *layout, h, true, -1);
    if (result < 0) return 0;
    if (result == 0) return 1;  // the file ends among the skipped frames: nothing kept
  }
  for (int k = 0; k < slotLimit; ++k) {
    const int result = ReadFrame(*input, *layout, h, false, k);
    if (result < 0) return 0;
    if (result == 0) break;  // cut short: only whole frames are kept
    frameCount = k + 1;
  }
  frameRate = QVCaptureHeaderRate(h);
  if (frameRate < 0) DeriveFrameRate();
  return 1;
}

int iQDataImporter::ReadFrame(QVCaptureInput& input, const QVCaptureLayout& layout, const QVCaptureHeader& h,
                              bool skipped, int slot) {
  const QVCaptureFrameField* fields = skipped ? layout.skippedFrame : layout.frame;
  const int fieldCount = skipped ? layout.skippedFrameFields : layout.frameFields;
  const QVCaptureEntryLayout& entry = QVCaptureEntryFor(layout, h.rawDataFlag);
  int32_t dataSize = h.frameDataSize;
  uint64_t timeStamp = 0;
  int32_t skipFlag = 0;
  for (int f = 0; f < fieldCount; ++f) {
    const QVCaptureFrameField field = fields[f];
    if (field != kQVFrameData) {
      const uint8_t* p = input.Take(static_cast<size_t>(QVCaptureFrameFieldBytes(field)));
      if (p == nullptr) return EndOfInput(input, slot);
      if (field == kQVFrameTimeStamp) timeStamp = QVLoadUInt64LE(p);
      if (field == kQVFrameSkipFlag) skipFlag = QVLoadInt32LE(p);
      if (field == kQVFrameDataSize) {
        dataSize = QVLoadInt32LE(p);
        if (dataSize < 0 || dataSize > kQVCaptureMaxFrameData) {
          if (skipped) {
            Refuse("the data size %d of a skipped leading frame is outside 0 to %d bytes", dataSize,
                   kQVCaptureMaxFrameData);
          } else {
            Refuse("the data size %d of frame %d is outside 0 to %d bytes", dataSize, slot, kQVCaptureMaxFrameData);
          }
          return -1;
        }
      }
      continue;
    }

    // The frame data, always the last field.
    if (skipped) return input.Skip(static_cast<uint64_t>(dataSize)) ? 1 : EndOfInput(input, slot);
    if (!ReserveSlots(slot + 1)) {
      Refuse("no memory for %d frames", slot + 1);
      return -1;
    }
    const int decoded = layout.frameData == kQVFrameTwoBlocks ? QVCaptureTwoBlockBytes(entry) : dataSize;
    const uint8_t* data = input.Take(static_cast<size_t>(decoded));
    if (data == nullptr) return EndOfInput(input, slot);
    if (layout.frameData == kQVFrameTwoBlocks) {
      timeStamp = BlockTimeStamp(data);
      // Bytes beyond the two blocks are not interpreted, but the frame must be whole.
      if (!input.Skip(static_cast<uint64_t>(dataSize - decoded))) return EndOfInput(input, slot);
    }
    stored[slot] = StoredFrame{data, timeStamp, decoded};
    if (skipFlags != nullptr) skipFlags[slot] = skipFlag;
    return 1;
  }
  return 1;
}

int iQDataImporter::EndOfInput(const QVCaptureInput& input, int slot) {
  if (!input.OutOfMemory()) return 0;
  Refuse("no memory for %d frames", slot + 1);
  return -1;
}

bool iQDataImporter::ReserveSlots(int slots) {
  if (slots <= slotCapacity) return true;
  // Grown as frames arrive, so a count larger than the file costs nothing.
  int capacity = slotCapacity > 0 ? slotCapacity : (slotLimit < kFirstSlots ? slotLimit : kFirstSlots);
  while (capacity < slots) capacity = capacity > slotLimit / 2 ? slotLimit : capacity * 2;
  const uint64_t tableBytes = static_cast<uint64_t>(capacity) * sizeof(StoredFrame);
  if (tableBytes > kMaxAllocation) return false;
  StoredFrame* table = static_cast<StoredFrame*>(QvRealloc(stored, static_cast<unsigned>(tableBytes)));
  if (table == nullptr) return false;
  stored = table;
  const size_t added = static_cast<size_t>(capacity - slotCapacity);
  if (keepsSkipFlags != 0) {
    int32_t* flags = static_cast<int32_t*>(
        QvRealloc(skipFlags, static_cast<unsigned>(static_cast<uint64_t>(capacity) * sizeof(int32_t))));
    if (flags == nullptr) return false;
    skipFlags = flags;
    memset(skipFlags + slotCapacity, 0, added * sizeof(int32_t));
  }
  slotCapacity = capacity;
  return true;
}

void iQDataImporter::DeriveFrameRate() {
  if (frameCount <= 2) return;
  const float delta = static_cast<float>(stored[1].timeStamp - stored[0].timeStamp);  // ms
  if (delta == 0.0f) return;
  const float seconds = delta / 1000.0f;
  const int rate = static_cast<int>(1.0 / static_cast<double>(seconds));
  // More than a second between the stamps (or a later first one) gives no rate.
  if (rate >= kQVCaptureMinRate && rate <= kQVCaptureMaxRate) frameRate = rate;
}
