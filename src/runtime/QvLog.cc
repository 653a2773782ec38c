#include "runtime/QvLog.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "runtime/QvPath.h"
#include "runtime/platform/QvPlatformLog.h"

// Lines are logged before the library starts and after it stops too.
iQCriticalSection qvLogCriticalSection = QV_PROCESS_CRITICAL_SECTION(1);

// Written by the host thread, read by every thread that logs.
static QVDebugLogFunction qvDebugLogFun = nullptr;
static FILE* qvDebugFileHandle = nullptr;

static const int kLogMessageBytes = 128;  // a message keeps at most 127 characters
static const int kLogLineBytes = 256;     // a line keeps at most 255 characters
static const int kLogTag = 1;

void QvBindDebugLogCallback(QVDebugLogFunction sink) {
  __atomic_store_n(&qvDebugLogFun, sink, __ATOMIC_RELEASE);
}

const char* QVLogFileName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

void QVWriteLog(const char* format, ...) {
  if (QVEnterCriticalSection(&qvLogCriticalSection, kLogTag) != 1) return;

  // The re-entrant forms: any thread may log at any time.
  time_t now = time(nullptr);
  struct tm utc;
  char timeText[32];
  gmtime_r(&now, &utc);
  asctime_r(&utc, timeText);

  char message[kLogMessageBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(message, sizeof(message), format, args);
  va_end(args);

  char line[kLogLineBytes];
  snprintf(line, sizeof(line), "QUVO-DebugLog %s - %s", message, timeText);

  QVDebugLogFunction sink = __atomic_load_n(&qvDebugLogFun, __ATOMIC_ACQUIRE);
  if (sink != nullptr) {
    sink(line);
  } else {
    QVPlatformLogPrint(4, "QUVO", line);
  }

  QVLeaveCriticalSection(&qvLogCriticalSection);
}

void QVDebugOpenFile(const char* name) {
  QVDebugCloseFile();
  char fileName[kQVPathBytes];
  char path[kQVPathBytes];
  snprintf(fileName, sizeof(fileName), "%s.txt", name != nullptr ? name : "");
  QVCombinePath(QVGetAppDataPath(), fileName, path);
  // Truncates an existing file. On failure the handle stays null, which turns later writes and the
  // close into no-ops.
  qvDebugFileHandle = fopen(path, "w");
}

void QVDebugWriteFile(const char* format, ...) {
  if (qvDebugFileHandle == nullptr) return;
  char text[kLogLineBytes];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  fprintf(qvDebugFileHandle, "%s", text);
}

void QVDebugCloseFile() {
  if (qvDebugFileHandle == nullptr) return;
  fclose(qvDebugFileHandle);
  qvDebugFileHandle = nullptr;
}
