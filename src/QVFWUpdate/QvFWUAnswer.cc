// Reading a device's answer to the detection probe.
#include "QVFWUpdate/QvFWUAnswer.h"

#include <stdio.h>
#include <string.h>

#include "QvSerialPort/QvHubReply.h"

namespace {

// A reply of n bytes holds at most n commas, so n + 1 fields suffice.
constexpr int kMaxFields = kQVHubReplyMax + 1;

bool ContainsBootloaderMark(const unsigned char* answer, int length) {
  for (int i = 0; i + 1 < length; ++i) {
    if (answer[i] == 'B' && answer[i + 1] == 'L') return true;
  }
  return false;
}

void CopyText(char* out, int size, const char* text, int length) {
  if (out == nullptr || size <= 0) return;
  // One byte stays reserved for the terminator: size 8 keeps at most 7 characters.
  if (length > size - 1) length = size - 1;
  if (length < 0) length = 0;
  memcpy(out, text, static_cast<size_t>(length));
  out[length] = '\0';
}

}  // namespace

int QVExamineFWUAnswer(const unsigned char* answer, int length, char* version, int versionSize) {
  if (answer == nullptr || length <= 0) return kQVFWUNoDevice;
  // Cut before the copy, so that text still has room for its terminator.
  if (length > kQVHubReplyMax) length = kQVHubReplyMax;
  char text[kQVHubReplyMax + 1];
  memcpy(text, answer, static_cast<size_t>(length));
  text[length] = '\0';

  // Tested first and over all length bytes, so a mark past the first line or a zero byte still
  // counts.
  if (ContainsBootloaderMark(answer, length)) {
    int line = 0;
    while (line < length && text[line] != '\r' && text[line] != '\n' && text[line] != '\0') ++line;
    CopyText(version, versionSize, text, line);
    return kQVFWUBootloaderDevice;
  }

  // The split gets its own copy, which keeps text whole for the version.
  char work[kQVHubReplyMax + 1];
  memcpy(work, text, sizeof(work));
  char* fields[kMaxFields];
  const int count = QVSplitReplyFields(work, fields, kMaxFields);
  const char digit = QVFindReplyPartDigit(fields, count);
  if (digit != 0) {
    CopyText(version, versionSize, text, static_cast<int>(strlen(text)));
    return digit - '0';
  }
  return kQVFWUNoDevice;
}
