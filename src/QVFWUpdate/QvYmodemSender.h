// iQvYmodemSender: sends a firmware image to a device's bootloader with the YMODEM protocol
// (128-byte blocks, CRC-16/XMODEM) and reports progress and errors through the update status
// of QvFWUpdater.h.
//
// A block is 133 bytes: 0x01, the block number, 255 - the number, 128 data bytes and the
// CRC of the data, high byte first. Block 0 carries the file name, a zero byte and the image
// size in decimal digits (the name is cut so that a zero byte still ends the digits); data
// blocks are numbered 1, 2, ... and wrap from 255 to 0, the last one padded with zeros; the
// closing block is block 0 with 128 zero bytes.
//
// The conversation: wait for 'C' (0x12 refuses the transfer), send the header until it is
// acknowledged and wait for the 'C' that asks for the data, send each data block and wait
// for its ACK, send EOT until it is acknowledged, wait for the 'C' that asks for the next
// header, send the closing block and wait for its ACK. A NAK asks for the block or EOT it
// answers again, as YMODEM receivers use it (a block damaged on the line, or judged bad):
// that block goes again as it was, up to 10 times. Every wait ends as soon as its answer has arrived and at the latest after
// its tuning value (QvFWUTuning.h); a wait that brings nothing at all counts as delivered.
//
// Errors (reported once, with progress 1.0, and the transfer ends without telling the
// device):
//   -3 no 'C' within 10 waits, or the device could not be opened;
//   -4 the device refused (0x12);
//   -5 the header block was not acknowledged in 10 attempts or could not be written, or the
//      receiver answered it with something other than 'C';
//   -6 a data block was answered with CAN, with NAK 10 times, with something else and then
//      silence, or could not be written;
//   -7 EOT was answered the same way or could not be written;
//   -8 the closing block was answered the same way or could not be written.
// A device that went away is noticed by the next write, which fails. A release of the
// updater (keepGoing answering 0) ends the transfer with the error of its step.
//
// The sender talks over an iQvYmodemLine (QvYmodemLine.h): a device's serial port, or any
// other line with its own clock.
#ifndef QUVO_QVFWUPDATE_QVYMODEMSENDER_H
#define QUVO_QVFWUPDATE_QVYMODEMSENDER_H

#include "QVFWUpdate/CRC16CITT.h"
#include "QVFWUpdate/QvYmodemLine.h"
#include "runtime/QvLock.h"

class iQvUSBDevice;

static const unsigned char kQVYmodemSOH = 0x01;
static const unsigned char kQVYmodemEOT = 0x04;
static const unsigned char kQVYmodemACK = 0x06;
static const unsigned char kQVYmodemNAK = 0x15;
static const unsigned char kQVYmodemCAN = 0x18;
static const unsigned char kQVYmodemRequest = 0x43;  // 'C'
static const unsigned char kQVYmodemRefuse = 0x12;
static const int kQVYmodemBlockBytes = 128;
static const int kQVYmodemCrcBytes = 2;
static const int kQVYmodemPacketBytes = 3 + kQVYmodemBlockBytes + kQVYmodemCrcBytes;  // 133
static const int kQVYmodemReplyBytes = 256;  // one read of a reply
static const int kQVYmodemTries = 10;        // 'C' waits, header attempts, EOT attempts

class iQvYmodemSender {
 public:
  typedef int (*KeepGoing)();  // 1 while the transfer may go on

  // The device must be open; a shared image is copied from under imageLock in chunks of at
  // most 128 bytes (a lock that cannot be taken fails the transfer with -6); null means the
  // image is the sender's alone. keepGoing may be null.
  iQvYmodemSender(iQvUSBDevice* device, const char* fileName, const unsigned char* data,
                  unsigned size, int partID, iQCriticalSection* imageLock, KeepGoing keepGoing);
  // The same over another line (not owned).
  iQvYmodemSender(iQvYmodemLine* line, const char* fileName, const unsigned char* data, unsigned size,
                  int partID, iQCriticalSection* imageLock, KeepGoing keepGoing);
  iQvYmodemSender(const iQvYmodemSender&) = delete;
  iQvYmodemSender& operator=(const iQvYmodemSender&) = delete;

  // The whole transfer: 1 on success (status 3), 0 after an error (already reported).
  int YmodemUploadFile();

  // One block: header, number and complement, dataLength data bytes, crcLength CRC bytes,
  // written with one write; 1 when every byte went out. The initial packet first fills data
  // with the header contents and crc with its CRC, the closing packet fills crc.
  int SendYmodemInitialPacket(unsigned char header, int blockNumber, int blockComplement,
                              unsigned char* data, int dataLength, unsigned char* crc, int crcLength);
  int SendYmodemPacket(unsigned char header, int blockNumber, int blockComplement,
                       const unsigned char* data, int dataLength, const unsigned char* crc,
                       int crcLength);
  int SendYmodemClosingPacket(unsigned char header, int blockNumber, int blockComplement,
                              unsigned char* data, int dataLength, unsigned char* crc, int crcLength);

  float GetProgress() const { return progress; }

  // Writes the header contents into data (dataLength bytes, zero filled): the name cut to
  // fit, a zero byte, the size's digits, and at least one zero byte after them.
  static void BuildHeaderData(const char* fileName, unsigned size, unsigned char* data, int dataLength);

 private:
  // The device's serial line, or the line given.
  iQvYmodemSender(iQvUSBDevice* device, iQvYmodemLine* line, const char* fileName, const unsigned char* data,
                  unsigned size, int partID, iQCriticalSection* imageLock, KeepGoing keepGoing);

  static const int kStopped = -2;  // AwaitByte: the release asked the transfer to end
  static const int kNothing = -1;  // AwaitByte: no wanted byte came
  static const int kUnwritten = -3;  // SendBlockUntilTaken: the block could not be written

  // Reads what has arrived into the pending bytes.
  void PullReplies();
  // Waits up to ms for one of the wanted bytes and returns it; the bytes before it are
  // dropped, those after it stay pending. kNothing when none came (sawOther tells whether
  // other bytes did), kStopped when keepGoing asked to end.
  int AwaitByte(const char* wanted, int ms, bool* sawOther);
  // Sends the block buffer with its CRC as block blockNumber (the closing block: block 0,
  // its CRC computed first) and waits up to ms for the answer, again after each NAK (10
  // sends at most); the last answer, kStopped, or kUnwritten.
  int SendBlockUntilTaken(int blockNumber, bool closing, int ms, bool* sawOther);
  int Fail(int code);
  int WriteByte(unsigned char byte);

  QvYmodemSerialLine serialLine;  // the device's port, when the sender was given a device
  iQvYmodemLine* line;
  const char* fileName;
  const unsigned char* firmwareData;
  unsigned firmwareSize;
  int partID;
  iQCriticalSection* imageLock;
  KeepGoing keepGoing;
  float progress;
  CRC16CITT crc16;

  unsigned char block[kQVYmodemBlockBytes];
  unsigned char crc[kQVYmodemCrcBytes];
  unsigned char packet[kQVYmodemPacketBytes];
  unsigned char pending[kQVYmodemReplyBytes];  // received, not yet examined
  int pendingLength;
};

#endif
