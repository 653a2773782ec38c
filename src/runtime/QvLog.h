// The library log and the debug text file.
//
// Every message passes through QVWriteLog, which stamps it with the UTC time and hands the
// line "QUVO-DebugLog <message> - <time>" to the host's sink, or to the platform log with
// the tag "QUVO" when no sink is bound. Messages are written with QV_LOG, which prefixes
// "[file][function][line]: ".
#ifndef QUVO_RUNTIME_QVLOG_H
#define QUVO_RUNTIME_QVLOG_H

#include "quvo/QvExport.h"
#include "runtime/QvLock.h"

typedef void (*QVDebugLogFunction)(const char* line);

// Identifier 1; usable for the whole process, so a line logged before the library starts
// or after it stops is written under it like any other.
extern iQCriticalSection qvLogCriticalSection;

void QVWriteLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Binds the sink that receives every log line (null restores the platform log). The sink
// runs with the log lock held, on whatever thread logged: it must not log itself.
QV_API void QvBindDebugLogCallback(QVDebugLogFunction sink);

// Base name of a source path (the part after the last '/').
const char* QVLogFileName(const char* path);

#define QV_LOG(format, ...) \
  QVWriteLog("[%s][%s][%d]: " format, QVLogFileName(__FILE__), __func__, __LINE__, ##__VA_ARGS__)

// Debug text file "<name>.txt" in the application-data directory.
void QVDebugOpenFile(const char* name);
void QVDebugWriteFile(const char* format, ...) __attribute__((format(printf, 1, 2)));
void QVDebugCloseFile();

#endif
