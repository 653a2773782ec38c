// Platform log for hosts without a system log service: "TAG: line" on stderr.
#include <stdio.h>
#include <string.h>

#include "runtime/platform/QvPlatformLog.h"

void QVPlatformLogPrint(int /*priority*/, const char* tag, const char* text) {
  size_t len = strlen(text);
  // Log lines normally end with the newline of their time stamp; a cut line does not.
  const char* end = (len > 0 && text[len - 1] == '\n') ? "" : "\n";
  fprintf(stderr, "%s: %s%s", tag, text, end);
}
