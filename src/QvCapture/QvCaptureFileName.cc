/*
 * Turns the path a caller gives into the path of a capture file, one function for recording and
 * one for loading. Recording accepts any name and may move it into the application-data directory;
 * loading can refuse and never looks at that directory.
 */
#include "QvCapture/QvCaptureFileName.h"

#include <stdio.h>
#include <string.h>

#include "runtime/QvPath.h"
#include "runtime/QvText.h"

namespace {

constexpr char kSuffix[] = ".qvm";
constexpr size_t kSuffixLength = sizeof(kSuffix) - 1;

void AppendSuffix(const char* path, char* out) { snprintf(out, kQVPathBytes, "%s%s", path, kSuffix); }

}  // namespace

void QVCaptureRecordPath(const char* path, char* out) {
  char name[kQVPathBytes];
  const size_t length = strlen(path);
  // The name must be longer than the suffix, so a bare ".qvm" becomes ".qvm.qvm".
  if (length > kSuffixLength && QVCheckWord(path + length - kSuffixLength, kSuffix, 1, 0) != 0) {
    QVCopyText(name, sizeof(name), path);
  } else {
    AppendSuffix(path, name);
  }
  const char* directory = QVGetAppDataPath();
  if (directory[0] != 0) {
    QVCombinePath(directory, name, out);
  } else {
    QVCopyText(out, kQVPathBytes, name);
  }
}

int QVCaptureLoadPath(const char* path, char* out) {
  const char* slash = strrchr(path, '/');
  const char* lastComponent = slash != nullptr ? slash + 1 : path;
  char extension[kQVExtensionBytes];
  if (QVGetFileExtension(lastComponent, extension) == 0) {
    AppendSuffix(path, out);
    return 1;
  }
  // The extension is compared without its dot, hence kSuffix + 1.
  if (QVCheckWord(extension, kSuffix + 1, 1, 0) == 0) return 0;
  QVCopyText(out, kQVPathBytes, path);
  return 1;
}
