// QvFrameScratch: the scratch memory of one capture instance's per-frame solve.
//
// An area sized at EndSkeleton to what a frame of that skeleton needs serves the solve's
// scoped buffers last-in first-out, without a lock (an instance is used on one thread at a
// time) and without reaching any allocator. A buffer that does not fit comes from the memory
// system's scratch buffers instead.
#ifndef QUVO_ENGINE_QVFRAMESCRATCH_H
#define QUVO_ENGINE_QVFRAMESCRATCH_H

#include <stddef.h>

class QvFrameScratch {
 public:
  QvFrameScratch() = default;
  ~QvFrameScratch() { Reserve(0); }
  QvFrameScratch(const QvFrameScratch&) = delete;
  QvFrameScratch& operator=(const QvFrameScratch&) = delete;

  // Replaces the area by one of bytes (none for 0, or when the system cannot supply it).
  // No buffer may be held.
  void Reserve(size_t bytes);
  size_t Capacity() const { return capacity_; }

  // A buffer of bytes (16-byte aligned inside the area), given back when it goes out of
  // scope; Data() is null when neither the area nor the memory system could serve it.
  class Buffer {
   public:
    Buffer(QvFrameScratch& scratch, unsigned bytes);
    ~Buffer();
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    char* Data() const { return data_; }
    bool FromArea() const { return fromArea_; }

   private:
    QvFrameScratch& scratch_;
    char* data_;
    size_t mark_;  // the area's use before this buffer
    bool fromArea_;
  };

 private:
  char* area_ = nullptr;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

#endif
