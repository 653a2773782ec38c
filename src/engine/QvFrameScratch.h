// QvFrameScratch: the scratch memory of one capture instance's per-frame solve.
//
// An area sized at EndSkeleton to what a frame of that skeleton needs serves the solve's
// scoped buffers last-in first-out, without a lock (an instance is used on one thread at a
// time) and without reaching any allocator. A buffer that does not fit comes from the memory
// system's scratch buffers instead. For as long as an OnStack lives, an area on the solve's
// stack stands in for the instance's (when that is no larger): the same lines for every
// instance a thread solves, which stay in the caches, where each instance's own area would
// be out of them again on every frame with many characters.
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

  // The stack area for a frame: declared at its start, with no buffer held; the buffers
  // taken meanwhile must be given back before it goes.
  class OnStack {
   public:
    static constexpr size_t kBytes = 10240;  // skeletons up to 31 joints
    explicit OnStack(QvFrameScratch& scratch);
    ~OnStack();
    OnStack(const OnStack&) = delete;
    OnStack& operator=(const OnStack&) = delete;
    bool Lent() const { return scratch_.area_ == bytes_; }

   private:
    QvFrameScratch& scratch_;
    char* area_;  // the instance's, back at the end
    alignas(16) char bytes_[kBytes];
  };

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
