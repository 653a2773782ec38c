// Framing of the byte stream a Hub port sends: where frames start and end.
//
// Every frame starts with a key byte (0xFE data or status, 0x1E error or acknowledge) and a
// length byte that counts the whole frame, key and length included. Bytes that are neither
// key where a frame should start are skipped one by one. Framing stops at a frame start
// with fewer than 5 bytes left, or whose frame is not complete yet: those bytes wait for
// the next chunk. A length byte of 0 or 1 cannot describe a frame (it would never move the
// framing forward), so such a key byte is skipped like any other non-frame byte.
#ifndef QUVO_QVSERIALPORT_QVHUBFRAMING_H
#define QUVO_QVSERIALPORT_QVHUBFRAMING_H

static const unsigned char kQVHubKeyData = 0xFE;   // data and status frames
static const unsigned char kQVHubKeyError = 0x1E;  // error and acknowledge frames
static const int kQVHubMinFrameStart = 5;          // bytes needed at a frame start to frame it

// Status codes (byte 2 of a 0xFE status frame).
static const unsigned char kQVHubCodeCalibration = 0xD0;  // [3] mask of calibrated sensors
static const unsigned char kQVHubCodeSetupPose = 0xD1;    // [3] mask of sensors that passed
static const unsigned char kQVHubCodeHeading = 0xD2;      // [3..6] float32 degrees
static const unsigned char kQVHubCodeSensorCheck = 0xD3;  // [3..5] one ready nibble per sensor
static const unsigned char kQVHubPoseAllPassed = 0x2F;    // every sensor passed the pose check
static const int kQVHubErrorSensorsMissing = 3;           // error code: detail = missing mask

// Data frames: lengths per data format and layout.
static const int kQVHubDataFrameLength1 = 95;   // format 1: quaternions
static const int kQVHubDataFrameLength2 = 185;  // format 2: raw readings and quaternions
static const int kQVHubLayoutFlagOffset = 8;
static const int kQVHubFirstEntryOffset = 9;
static const int kQVHubEntryLength1 = 17;  // slot, 4 x float32
static const int kQVHubEntryLength2 = 35;  // slot, 9 x int16, 4 x float32

// Slot number of a data-frame entry whose frame has the layout flag 1: slots 2 and 3 become
// 4 and 5, 4 and 5 become 2 and 3; every other value is kept. The Transponder's hub records
// carry the same entries and flag.
int QVRemapHubSlot(int slot);

// Data frame length of a data format (185 for format 2, else 95).
inline int QVHubDataFrameLength(int format) {
  return format == 2 ? kQVHubDataFrameLength2 : kQVHubDataFrameLength1;
}

// Called once per complete frame, in stream order; frame points into the framed bytes and
// length is the frame's length byte.
typedef void (*QVHubFrameSink)(void* context, const unsigned char* frame, int length);

// Frames bytes[0 .. count) and returns how many bytes were framed or skipped; the rest
// (an incomplete frame, or fewer than 5 bytes at a frame start) is left for later.
int QVFrameHubBytes(const unsigned char* bytes, int count, QVHubFrameSink sink, void* context);

#endif
