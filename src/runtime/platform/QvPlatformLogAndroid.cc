// Platform log on Android: the system log library (liblog).
#include "runtime/platform/QvPlatformLog.h"

extern "C" int __android_log_print(int priority, const char* tag, const char* format, ...);

void QVPlatformLogPrint(int priority, const char* tag, const char* text) {
  __android_log_print(priority, tag, "%s", text);
}
