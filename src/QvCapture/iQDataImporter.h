// iQDataImporter: loads a whole capture file (.qvm, any accepted version) into memory as a
// table of frames for playback.
//
// Every version is converted into the same frames: 51 sensor records each, record i for
// sensor i + 1, quaternions and vectors as the file holds them (device axes). Only frames
// that are whole in the file are kept, and every size and count taken from the file is
// checked before it is used, so no input can make the reader touch memory outside its
// buffers. A current-version file whose recording was never finished (frame count 0 in the
// header) is read with the whole frames it holds. Used on the host thread only.
#ifndef QUVO_QVCAPTURE_IQDATAIMPORTER_H
#define QUVO_QVCAPTURE_IQDATAIMPORTER_H

#include <stdint.h>
#include <stdio.h>

#include "QvConnection/QvMotionData.h"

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
  // the disk. Fails for files shorter than their header, unknown versions (a magic with a
  // version below 2004, or 2004 and later without it), negative counts, a frame count below
  // the skip count, and frame data sizes outside the frame buffer.
  int LoadMocapFile(const char* path);

  int GetMocapDataNumber() const { return frameCount; }
  // The frame in slot index; null outside 0 .. frameCount - 1 or for an empty slot.
  iQRawMotionData* GetMocapData(int index) const;
  // 1 when the file stores skip flags and frame index was flagged; else 0.
  int IsSkipFrame(int index) const;
  int GetMocapDataFPS() const { return frameRate; }   // Hz; -1 when unknown
  float GetRootHeigth() const { return rootHeight; }  // host units; 0 when the file has none

  int frameRate;             // Hz; -1 when neither the header nor the time stamps give one
  int frameCount;            // frames kept
  int32_t* skipFlags;        // frameCount flags, or null (versions 0 and 1)
  iQRawMotionData** frames;  // frameCount slots; a slot may be null
  float rootHeight;          // host units

 private:
  struct Header;

  void Release();
  int Load(FILE* file, int64_t fileBytes);  // fileBytes -1: not a regular file
  bool ReadHeader(QVCaptureInput& input, const QVCaptureLayout& layout, Header& header);
  // 1 frame read whole, 0 end of file (the frame is dropped), -1 the load fails.
  int ReadFrame(QVCaptureInput& input, const QVCaptureLayout& layout, const Header& header, bool skipped,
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
};

#endif
