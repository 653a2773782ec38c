// Examination of the device-information reply and its firmware text.
#include "QvSerialPort/QvHubReply.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr int kMaxFields = kQVHubReplyMax + 1;  // a field per byte, plus the last one

// Copies at most kQVHubReplyMax bytes of text into work (kQVHubReplyMax + 1 bytes) and
// terminates it.
void CopyReplyText(const char* text, char* work) {
  size_t length = strnlen(text, kQVHubReplyMax);
  memcpy(work, text, length);
  work[length] = '\0';
}

}  // namespace

int QVSplitReplyFields(char* text, char** fields, int maxFields) {
  if (text == nullptr || fields == nullptr || maxFields <= 0) return 0;
  int count = 0;
  fields[count++] = text;
  for (char* c = text; *c != '\0' && count < maxFields; ++c) {
    if (*c == ',') {
      *c = '\0';
      fields[count++] = c + 1;
    }
  }
  return count;
}

char QVFindReplyPartDigit(char* const* fields, int count) {
  int counted = 0;
  for (int i = 0; i < count; ++i) {
    const char* field = fields[i];
    if (counted < 3) {
      if (field[0] == 'B' || field[0] == 'T' || field[0] == 'v') ++counted;
      continue;
    }
    if (field[0] == '\0') continue;
    if (field[1] == '1' || field[1] == '2') return field[1];
  }
  return 0;
}

int QVExamineHubReply(const char* reply) {
  if (reply == nullptr) return -1;
  char work[kQVHubReplyMax + 1];
  CopyReplyText(reply, work);
  char* fields[kMaxFields];
  const int count = QVSplitReplyFields(work, fields, kMaxFields);
  if (count < 1 || strstr(fields[0], "BL") != nullptr) return -1;
  const char digit = QVFindReplyPartDigit(fields, count);
  return digit == 0 ? -1 : digit - '1';
}

void QVBuildHubFirmwareText(const unsigned char* reply, int length, char* out, int size) {
  if (reply == nullptr || length <= 0 || out == nullptr || size <= 0) return;
  if (length > kQVHubReplyMax) length = kQVHubReplyMax;
  // One byte more than the longest reply, so a full reply is still terminated.
  char work[kQVHubReplyMax + 1] = {};
  char received[kQVHubReplyMax + 1] = {};
  memcpy(work, reply, static_cast<size_t>(length));
  memcpy(received, reply, static_cast<size_t>(length));
  // NUL bytes inside the reply become separators; the first line ends the text (a CR just
  // before the LF goes with it).
  for (int i = 0; i < length; ++i) {
    if (work[i] == '\0') {
      work[i] = ',';
    } else if (work[i] == '\n') {
      work[i] = '\0';
      if (i > 0 && work[i - 1] == '\r') work[i - 1] = '\0';
    }
  }
  char* fields[kMaxFields];
  const int count = QVSplitReplyFields(work, fields, kMaxFields);
  if (count >= 4) {
    const char* field6 = count >= 6 ? fields[5] : QV_HUB_DEFAULT_FIELD6;
    snprintf(out, static_cast<size_t>(size), "%s,%s,%s", fields[3], field6, fields[0]);
  } else {
    snprintf(out, static_cast<size_t>(size), "%s", received);
  }
}
