// Large pages for big long-lived blocks: where the platform maps memory in large pages on
// request, a block advised so faults in a few large pages instead of thousands of small ones.
#ifndef QUVO_RUNTIME_PLATFORM_QVLARGEPAGES_H
#define QUVO_RUNTIME_PLATFORM_QVLARGEPAGES_H

#include <stddef.h>

// Bytes a block must be aligned to (and span) for large pages; 0 where there are none.
size_t QVLargePageBytes();
// Asks for large pages over [p, p + bytes); p aligned to QVLargePageBytes(). A hint only.
void QVAdviseLargePages(void* p, size_t bytes);

#endif
