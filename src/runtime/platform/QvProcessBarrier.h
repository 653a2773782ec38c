// A memory barrier that one thread imposes on every running thread of the process: after
// QVProcessBarrier returns, each other thread has passed a full barrier, so stores it made
// before that point are visible to the caller and its later loads see the caller's earlier
// stores. It lets a fast path that one thread runs alone do without atomic
// read-modify-write instructions, the rare other thread paying for the ordering instead.
#ifndef QUVO_RUNTIME_PLATFORM_QVPROCESSBARRIER_H
#define QUVO_RUNTIME_PLATFORM_QVPROCESSBARRIER_H

// Prepares the process for QVProcessBarrier: 1 when the platform has it, else 0 (then it
// must not be relied on).
int QVEnableProcessBarrier();
// The barrier; only after QVEnableProcessBarrier returned 1. 1 on success, else 0.
int QVProcessBarrier();

#endif
