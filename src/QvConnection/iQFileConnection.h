// iQFileConnection: the data connection of a capture instance on channel -1, which plays a
// capture file back instead of talking to devices.
//
// Set-up loads the whole file through an iQDataImporter; the frame operations then answer
// from the loaded frames, and the two session commands an instance sends to a file (start of
// calibration, start of capture) are answered through the same callbacks a Transponder would
// call, so a file session runs through the steps of a live one. No thread, no transport, no
// device table (device queries answer 0). Everything runs on the host thread.
//
// The first frame of a file that carries data is always played as carrying it, even when the
// recording flagged it as "no new device data": a recording usually starts between two device
// frames, so its first frame is flagged although the instance was showing the samples the
// file holds. Playing it as a skipped frame would start the playback in the bind pose, one
// frame behind what the live session showed. A refused file is logged with its reason.
#ifndef QUVO_QVCONNECTION_IQFILECONNECTION_H
#define QUVO_QVCONNECTION_IQFILECONNECTION_H

#include "QvCapture/QvCaptureHeader.h"
#include "QvConnection/iQDataConnection.h"

class iQDataImporter;

class iQFileConnection : public iQDataConnection {
 public:
  iQFileConnection();
  ~iQFileConnection() override;

  // 1 when the file was loaded: the connection takes it (dropping a file loaded before),
  // channel -1, and the connect callback hears (-1, 1). 0 leaves everything as it was and
  // calls nothing. The session step is not touched.
  int SetupFileConnection(const char* path) override;
  void Disconnect() override;           // drops the file; the connect callback is not called
  // The file's skip flag; 0 without a file and for the first frame that carries data.
  int IsSkipFrame(int index) override;
  int GetMocapDataNumber() override;    // frames of the file; -1 without one
  // Frame index of the file, or null (no file, index outside it). deltaSeconds, when not
  // null, gets the seconds since the previous such call whenever a file is loaded.
  iQRawMotionData* GetMocapData(int index, float* deltaSeconds) override;
  int GetMocapDataFPS() override;  // Hz; -1 when unknown or without a file
  // Transponder Cmd_Mag_Check: calibration callback (channel, 16, 51, 0); Cmd_Start:
  // setup-pose callback (channel, 1, 0). Returns length for these (only the first length
  // bytes are compared), else 0.
  int SendCommand(unsigned char* bytes, int length) override;
  int IsAvailable() override { return 1; }
  int Update() override { return 1; }

  float GetRootHeight() const;  // host units; 0 without a file
  // Frames the file's header announces (0 for an unfinished recording) and the whole frames
  // read from it, which are the frames played. 1 when every announced frame was read, 0 when
  // fewer were (the file is cut short or was never finished), -1 without a file (the outputs
  // are then left as they were). Either output may be null.
  int GetFileFrames(int* announced, int* read) const;
  // Why the latest SetupFileConnection refused its file: 1 with the reason copied into buffer
  // (at most size - 1 characters and a 0), 0 when the latest file was loaded (buffer ""), -1
  // when none was given (buffer untouched).
  int GetFileRefusal(char* buffer, int size) const;
  int GetFileRate() const;  // Hz, as GetMocapDataFPS; -1 without a file
  // A sensor's record in a frame of the file: out (13 floats) gets the quaternion as stored
  // (device axes) and the nine raw readings, 0 where the file has none. 2 when the file's
  // records carry raw readings, 1 when they do not, 0 when the frame holds no sample of the
  // sensor, -1 without a file, for a frame outside it or a sensor id outside 1-51; out is
  // written only for 1 and 2.
  int GetFileRecord(int frame, int sensorId, float* out) const;

  iQDataImporter* importer;  // the loaded file, or null
  int firstDataFrame;        // the first frame with a sample in it; -1 none (or no file)
  int fileGiven;             // 1 once SetupFileConnection was called
  char refusal[kQVCaptureRefusalBytes];  // why the latest file was refused; "" when loaded
};

#endif
