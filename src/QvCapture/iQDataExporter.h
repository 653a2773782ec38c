// iQDataExporter: writes capture files (.qvm, the current version) from the current samples of
// a capture instance's sensors, one frame per acquired device frame.
//
// A data connection owns one exporter and serves successive recordings with it. The header
// is written with frameCount 0 and completed by FinishRecord; every frame is written to the
// file (one write, the stream is unbuffered) before RecordFrame returns, so a process that
// dies mid-recording leaves every earlier frame on disk (the reader recovers such a file).
// A write that the file does not take whole (a full disk, an I/O error) ends the recording:
// the header then counts the frames that reached the file whole, the file is closed and
// RecordFrame reports -1 with the error in writeError; the connection tells the host.
// Frames are encoded field by field in little-endian order; nothing is allocated per frame
// and nothing is logged.
#ifndef QUVO_QVCAPTURE_IQDATAEXPORTER_H
#define QUVO_QVCAPTURE_IQDATAEXPORTER_H

#include <stdint.h>
#include <stdio.h>

#include "QvRecords/QvMotionData.h"

// One sensor's current sample as the writer takes it, in the library's axes (the writer
// stores device axes). A sensor that drives no joint is written as "no data".
struct QVCaptureSample {
  int attached;               // 1 when the sensor drives a joint
  iQQuaternionData rotation;  // w, x, y, z
  int hasPosition;            // 1 for the sensors that carry a position (ids 18 and 51)
  float position[3];          // host units
  int16_t rawData[kQVNumRawReadings];  // accelerometer, gyroscope, magnetometer x, y, z
};

// Bytes of one encoded frame of the current version at most: its 16-byte prefix and 51
// entries with raw readings.
static const int kQVExporterMaxFrameBytes = 16 + kQVNumSensors * 50;
static const int kQVExporterFrameCapacity = 1024;  // frame records of the frame table

class iQDataExporter {
 public:
  iQDataExporter();
  // Releases the frame table; an open file is closed as it is (its frameCount stays 0).
  ~iQDataExporter();
  iQDataExporter(const iQDataExporter&) = delete;
  iQDataExporter& operator=(const iQDataExporter&) = delete;

  // Creates the file (an existing one is truncated) and writes the header; a recording still
  // open is finished first. frameRate in Hz (negative = unknown), sensorCount 1-51, dataFormat
  // 1-3 (2 adds the raw readings), rootHeight the bind height of the root joint (host units;
  // stored as 0 when the reader would not take it: not finite, beyond 1e6, or between 0 and
  // 0.001). 1 on success; 0 for a null path, a sensor count outside 1-51 or a file that cannot
  // be created.
  int StartRecord(const char* path, int frameRate, int sensorCount, int dataFormat, float rootHeight);
  // One frame from the first sensorCount samples (entry i = sensor i + 1); skipFlag 1 = no
  // new device data. 1 when recorded, 0 when no file is open, -1 when the file did not take
  // the frame whole (the recording is then finished with the frames before it).
  int RecordFrame(const QVCaptureSample* samples, unsigned skipFlag);
  // Writes the pending frame records and flushes the stream.
  void FlushMotionToFile(unsigned skipFlag);
  // Stores the frame count in the header and closes the file; nothing without a file.
  void FinishRecord();

  int sensorCount;           // sensors per frame
  int frameCapacity;         // frame records in frames
  int frameCounter;          // frames recorded since StartRecord: the next frameIndex, finally frameCount
  int pendingFrames;         // frame records filled but not yet written
  int dataFormat;            // of the current recording
  int wholeFrames;           // frames of the current recording that reached the file whole
  int writeError;            // errno of the write that ended the last recording; 0 none
  iQRawMotionData** frames;  // frameCapacity records of kQVNumSensors sensor records each
  FILE* file;                // the open output stream, or null

 private:
  void CreateFrameTable();
  int EncodeFrame(const iQRawMotionData& frame, unsigned skipFlag);  // bytes in frameBytes

  uint8_t frameBytes[kQVExporterMaxFrameBytes];  // one encoded frame
};

#endif
