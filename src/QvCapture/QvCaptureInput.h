// QVCaptureInput: the capture reader's buffered view of an open file.
//
// The file is read in large chunks into one scratch buffer; Peek and Take hand out pointers
// to contiguous bytes inside it, so fields and whole frames are decoded in place. A request
// is either met in full or refused (end of file), which is how the reader tells a whole frame
// from one that was cut short.
#ifndef QUVO_QVCAPTURE_QVCAPTUREINPUT_H
#define QUVO_QVCAPTURE_QVCAPTUREINPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

static const unsigned kQVCaptureInputBytes = 256 * 1024;   // chunk buffer, at most
static const unsigned kQVCaptureInputMinBytes = 8 * 1024;  // and at least (a frame fits)

class QVCaptureInput {
 public:
  QVCaptureInput() = default;
  ~QVCaptureInput();  // releases the buffer; the file stays open
  QVCaptureInput(const QVCaptureInput&) = delete;
  QVCaptureInput& operator=(const QVCaptureInput&) = delete;

  // Reads file from its current position from now on, through a buffer sized for a file of
  // fileBytes (negative: unknown); false when no buffer is available.
  bool Open(FILE* file, int64_t fileBytes);

  // The next n bytes (n up to kQVCaptureInputMinBytes), or null when the file ends before them.
  // Peek leaves them to be read again; Take consumes them. A pointer stays valid until the
  // next call.
  const uint8_t* Peek(size_t n);
  const uint8_t* Take(size_t n);
  // Consumes n bytes; false when the file ends before them.
  bool Skip(uint64_t n);

 private:
  bool Fill(size_t n);  // at least n bytes buffered, or false at end of file

  FILE* file_ = nullptr;
  uint8_t* buffer_ = nullptr;
  size_t capacity_ = 0;
  size_t begin_ = 0;  // first unread byte
  size_t end_ = 0;    // one past the last buffered byte
  bool atEnd_ = false;
};

#endif
