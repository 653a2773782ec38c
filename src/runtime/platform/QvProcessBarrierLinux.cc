#include "runtime/platform/QvProcessBarrier.h"

#include <sys/syscall.h>
#include <unistd.h>

#if defined(SYS_membarrier) && defined(__linux__)

#include <linux/membarrier.h>

namespace {

long Membarrier(int command) { return syscall(SYS_membarrier, command, 0, 0); }

}  // namespace

int QVEnableProcessBarrier() {
  const long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return 0;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0 ? 1 : 0;
}

int QVProcessBarrier() { return Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ? 1 : 0; }

#else

int QVEnableProcessBarrier() { return 0; }

int QVProcessBarrier() { return 0; }

#endif
