// QVCaptureInput: the capture reader's in-memory copy of an open file.
//
// The file is read in large chunks that are kept, never moved, until the input is
// destroyed: Peek and Take hand out pointers to contiguous bytes inside them, which stay
// valid as long as the input lives, so the reader keeps its frames in the file's own compact
// form and decodes one when it is asked for. A request is either met in full or refused (end
// of file), which is how the reader tells a whole frame from one that was cut short. A file
// of known size is held in chunks of exactly its size (up to kQVCaptureChunkBytes each);
// the few bytes of a request that straddles two chunks are held twice.
#ifndef QUVO_QVCAPTURE_QVCAPTUREINPUT_H
#define QUVO_QVCAPTURE_QVCAPTUREINPUT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

static const size_t kQVCaptureChunkBytes = 64u * 1024 * 1024;  // one chunk, at most
static const size_t kQVCaptureFirstChunkBytes = 256 * 1024;    // first chunk of a stream of unknown size
static const size_t kQVCaptureMaxRequest = 8 * 1024;           // largest Peek or Take

class QVCaptureInput {
 public:
  QVCaptureInput() = default;
  ~QVCaptureInput();  // releases the chunks; the file stays open
  QVCaptureInput(const QVCaptureInput&) = delete;
  QVCaptureInput& operator=(const QVCaptureInput&) = delete;

  // Reads file from its current position from now on; fileBytes is the file's size
  // (negative: unknown). Nothing is read yet.
  void Open(FILE* file, int64_t fileBytes);

  // The next n bytes (n up to kQVCaptureMaxRequest), or null when the file ends before them
  // or no memory is left for them (OutOfMemory tells which). Peek leaves them to be read
  // again; Take consumes them.
  const uint8_t* Peek(size_t n);
  const uint8_t* Take(size_t n);
  // Consumes n bytes; false when the file ends before them (or memory ran out).
  bool Skip(uint64_t n);
  bool OutOfMemory() const { return outOfMemory_; }

 private:
  bool Fill(size_t n);  // at least n contiguous bytes buffered, or false
  bool NewChunk(size_t n);

  FILE* file_ = nullptr;
  int64_t unread_ = -1;  // bytes of the file not yet read; -1 unknown
  uint8_t** chunks_ = nullptr;
  int chunkCount_ = 0;
  int chunkCapacity_ = 0;
  uint8_t* chunk_ = nullptr;  // the newest chunk, the one being read into
  size_t capacity_ = 0;
  size_t begin_ = 0;  // first unread byte of chunk_
  size_t end_ = 0;    // one past the last byte read into chunk_
  size_t nextChunk_ = kQVCaptureFirstChunkBytes;  // size of the next chunk of unknown size
  bool atEnd_ = false;
  bool outOfMemory_ = false;
};

#endif
