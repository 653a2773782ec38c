// iQDataImporter: loads a whole capture file (.qvm, any accepted version) into memory as a
// table of frames for playback.
//
// The frames stay in the file's compact form; the one asked for is expanded into the same
// frame record for every version: 51 sensor records, record i for sensor i + 1, quaternions
// and vectors as the file holds them (device axes). The reader is
// strict: it reads the versions it knows (0, 1, 1000, 2000-2003 without the QVM mark,
// 2004-2007 with it) and a header only when every field is in range and agrees with the
// others (QvCaptureHeader.h); a refused file gets a one-line reason. Inside the frames, an
// entry whose sample is not a rotation (a non-finite component, or a quaternion whose length
// is outside 0.5-1.5) or whose position is not finite within 1e6 is ignored like an entry
// without a sensor, so no NaN reaches playback. Only frames that are whole in the file are
// kept, and every size and count taken from the file is checked before it is used, so no
// input can make the reader touch memory outside its buffers. A file cut short keeps its
// whole frames (the header's count tells how many it announced); a current-version file
// whose recording was never finished (frame count 0) is read with the whole frames it holds.
// Used on the host thread only.
#ifndef QUVO_QVCAPTURE_IQDATAIMPORTER_H
#define QUVO_QVCAPTURE_IQDATAIMPORTER_H

#include <stdint.h>
#include <stdio.h>

#include "QvCapture/QvCaptureHeader.h"
#include "QvRecords/QvMotionData.h"

class QVCaptureInput;
struct QVCaptureLayout;

class iQDataImporter {
 public:
  iQDataImporter();
  ~iQDataImporter();
  iQDataImporter(const iQDataImporter&) = delete;
  iQDataImporter& operator=(const iQDataImporter&) = delete;

  // 1 when the file was loaded. The path's last component may end in ".qvm" (any case) or
  // have no extension (".qvm" is then appended); any other extension fails without touching
  // the disk. Fails for files shorter than their header, unknown versions (the magic with a
  // version other than 2004-2007, no magic with one other than 0, 1, 1000, 2000-2003), a
  // header the checks of QvCaptureHeader.h refuse, and a frame whose own data size is outside
  // 0-4096 bytes. GetLoadRefusal then names the reason in one line, and the importer holds
  // no frame.
  int LoadMocapFile(const char* path);
  // The same from a stream open for reading at the file's start (a regular file or, for
  // example, one in memory) that holds streamBytes bytes (-1 unknown); the stream stays open.
  int LoadMocapStream(FILE* stream, int64_t streamBytes);
  const char* GetLoadRefusal() const { return refusal; }  // "" after a successful load

  int GetMocapDataNumber() const { return frameCount; }
  // Frames the header announces after its skipped leading ones (0 for an unfinished
  // recording); more than GetMocapDataNumber when the file was cut short.
  int GetAnnouncedFrames() const { return announcedFrames; }
  // The frame in slot index, null outside 0 .. frameCount - 1. The record is the importer's
  // one expanded frame: it stays valid until the next GetMocapData of another index or the
  // next load.
  iQRawMotionData* GetMocapData(int index) const;
  // 1 when the file stores skip flags and frame index was flagged; else 0.
  int IsSkipFrame(int index) const;
  // Hz: the header's rate when it lies within 1-1000, else the one the first two time stamps
  // give (when that lies within 1-1000), else -1.
  int GetMocapDataFPS() const { return frameRate; }
  float GetRootHeigth() const { return rootHeight; }  // host units; 0 when the file has none
  int HasRawReadings() const { return rawReadings; }  // 1 when the records carry raw readings

  int frameRate;        // Hz; -1 when neither the header nor the time stamps give one
  int frameCount;       // frames kept
  int announcedFrames;  // frames the header announces (skipped ones not counted)
  int32_t* skipFlags;   // frameCount flags, or null (versions 0 and 1)
  float rootHeight;     // host units
  int rawReadings;      // 1 when the file's records carry raw readings

 private:
  // A kept frame: its data as the file holds it, inside the input's chunks.
  struct StoredFrame {
    const uint8_t* data;
    uint64_t timeStamp;
    int32_t dataSize;  // bytes of data to decode
  };

  void Release();
  int Load(FILE* file, int64_t fileBytes);  // fileBytes -1: unknown
  int Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));  // returns 0
  // 1 frame read whole, 0 end of file (the frame is dropped), -1 the load fails.
  int ReadFrame(QVCaptureInput& input, const QVCaptureLayout& layout, const QVCaptureHeader& header, bool skipped,
                int slot);
  int EndOfInput(const QVCaptureInput& input, int slot);  // 0 at the end of the file, -1 out of memory
  bool ReserveSlots(int slots);
  void DeriveFrameRate();

  QVCaptureInput* input;       // the file's bytes, while frames are kept
  StoredFrame* stored;         // slotCapacity entries, frameCount of them kept
  const QVCaptureLayout* layout;
  int rawDataFlag;             // the header's, for the entry layout
  int slotCapacity;            // slots allocated in stored (and skipFlags)
  int slotLimit;               // frames the file may yield at most
  int keepsSkipFlags;          // the version stores skip flags (1000 and later)
  mutable int expandedIndex;   // the frame in expanded, -1 none
  mutable iQRawMotionData expanded;
  mutable iQSensorMotionData expandedRecords[kQVNumSensors];
  char refusal[kQVCaptureRefusalBytes];  // why the last load failed, one line
};

#endif
