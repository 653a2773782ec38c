#include "runtime/platform/QvProcessBarrier.h"

#include <sys/syscall.h>
#include <unistd.h>

// Android's application sandbox ends a process whose system call its filter does not allow,
// and older releases' filters may lack membarrier: it is used from Android 10 (API level 29)
// on only.
#if defined(__ANDROID__) && (!defined(__ANDROID_API__) || __ANDROID_API__ < 29)
#define QUVO_PROCESS_BARRIER 0
#elif defined(SYS_membarrier) && defined(__linux__)
#define QUVO_PROCESS_BARRIER 1
#else
#define QUVO_PROCESS_BARRIER 0
#endif

#if QUVO_PROCESS_BARRIER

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
