/*
 * Uses madvise in 2 MiB units where MADV_HUGEPAGE is defined and ignores its result; elsewhere the
 * size is 0 and advising does nothing.
 */
#include "runtime/platform/QvLargePages.h"

#include <sys/mman.h>

#if defined(MADV_HUGEPAGE)

size_t QVLargePageBytes() { return 2u * 1024 * 1024; }

void QVAdviseLargePages(void* p, size_t bytes) { madvise(p, bytes, MADV_HUGEPAGE); }

#else

size_t QVLargePageBytes() { return 0; }

void QVAdviseLargePages(void*, size_t) {}

#endif
