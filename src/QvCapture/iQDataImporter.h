// iQDataImporter: loads a whole capture file (.qvm, any accepted version) into memory as a
// table of frames for playback.
//
// Every version is converted into the same frames: 51 sensor records each, record i for
// sensor i + 1, quaternions and vectors as the file holds them (device axes). The reader is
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
  // The frame in slot index; null outside 0 .. frameCount - 1 or for an empty slot.
  iQRawMotionData* GetMocapData(int index) const;
  // 1 when the file stores skip flags and frame index was flagged; else 0.
  int IsSkipFrame(int index) const;
  // Hz: the header's rate when it lies within 1-1000, else the one the first two time stamps
  // give (when that lies within 1-1000), else -1.
  int GetMocapDataFPS() const { return frameRate; }
  float GetRootHeigth() const { return rootHeight; }  // host units; 0 when the file has none
  int HasRawReadings() const { return rawReadings; }  // 1 when the records carry raw readings

  int frameRate;             // Hz; -1 when neither the header nor the time stamps give one
  int frameCount;            // frames kept
  int announcedFrames;       // frames the header announces (skipped ones not counted)
  int32_t* skipFlags;        // frameCount flags, or null (versions 0 and 1)
  iQRawMotionData** frames;  // frameCount slots; a slot may be null
  float rootHeight;          // host units
  int rawReadings;           // 1 when the file's records carry raw readings

 private:
  void Release();
  int Load(FILE* file, int64_t fileBytes);  // fileBytes -1: unknown
  int Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));  // returns 0
  // 1 frame read whole, 0 end of file (the frame is dropped), -1 the load fails.
  int ReadFrame(QVCaptureInput& input, const QVCaptureLayout& layout, const QVCaptureHeader& header, bool skipped,
                int slot);
  bool ReserveSlots(int slots);
  iQRawMotionData* NewFrame(int slot);
  void DeriveFrameRate();

  int slotCapacity;               // slots allocated in frames (and skipFlags)
  int slotLimit;                  // frames the file may yield at most
  iQRawMotionData** frameBlocks;  // blocks of frames with their records
  int blockCount;
  int blockCapacity;
  int firstBlockFrames;  // frames in block 0 (the file's count when it is small)
  int keepsSkipFlags;    // the version stores skip flags (1000 and later)
  char refusal[kQVCaptureRefusalBytes];  // why the last load failed, one line
};

#endif
