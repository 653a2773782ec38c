// iQSerialPort::ParseMotionData: the skip count after a capture start, then the decoding
// of one Hub data frame into the frame record (QvHubDataFrame.h).
#include "QvSerialPort/QvHubDataFrame.h"
#include "QvSerialPort/QvHubFraming.h"
#include "QvSerialPort/iQSerialPort.h"

int iQSerialPort::ParseMotionData(int format, const unsigned char* frame, iQRawMotionData* out) {
  if (skipCount >= 1) {
    --skipCount;
    return 0;
  }
  const int frameLength = format == 1 ? kQVHubDataFrameLength1 : kQVHubDataFrameLength2;
  if (portType != 0 && portType != 1) return frameLength;
  if (format != 1 && format != 2) return -1;
  if (frame == nullptr) return 0;
  QVDecodeHubDataFrame(frame, frameLength, format, portType, out);
  ++parsedFrames;
  return frameLength;
}
