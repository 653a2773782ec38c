/*
 * Keeps the application-data directory in one static buffer and offers helpers that build, test,
 * create and split paths. QvSetAppDataPath rewrites that buffer in place, so a pointer from
 * QVGetAppDataPath shows the new text after the next call.
 */
#include "runtime/QvPath.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include "runtime/QvText.h"

static char qvQuvoAppDataPath[kQVPathBytes] = "";

int QvSetAppDataPath(const char* path) {
  qvQuvoAppDataPath[0] = 0;
  if (path == nullptr) return 1;
  QVCombinePath(path, "QUVO", qvQuvoAppDataPath);
  // The result of the creation is not passed on: the path stays set and the caller gets 1 even if
  // the directory could not be made.
  if (!QVDirectoryExist(qvQuvoAppDataPath)) QVCreateDirectory(qvQuvoAppDataPath);
  return 1;
}

const char* QVGetAppDataPath() { return qvQuvoAppDataPath; }

void QVCombinePath(const char* a, const char* b, char* out) {
  snprintf(out, kQVPathBytes, "%s/%s", a != nullptr ? a : "", b != nullptr ? b : "");
}

int QVDirectoryExist(const char* path) {
  struct stat info;
  if (path == nullptr || stat(path, &info) != 0) return 0;
  return S_ISDIR(info.st_mode) ? 1 : 0;
}

int QVCreateDirectory(const char* path) {
  if (path == nullptr || path[0] == 0) return 0;
  // EEXIST is also reported for a plain file of that name, so the directory test decides. mkdir
  // makes only the last component; a missing parent gives 0.
  if (mkdir(path, 0755) == 0 || errno == EEXIST) return QVDirectoryExist(path);
  return 0;
}

int QVGetFileExtension(const char* path, char* out) {
  if (path == nullptr || path[0] == 0) return 0;
  const char* dot = strrchr(path, '.');
  if (dot == nullptr || dot == path) return 0;
  QVCopyText(out, kQVExtensionBytes, dot + 1);
  return 1;
}

void QVSplitFileName(const char* path, char* dir, char* name, char* ext) {
  if (path == nullptr || (dir == nullptr && name == nullptr && ext == nullptr)) return;
  size_t len = strnlen(path, 256);

  size_t fileStart = 0;
  size_t dirLength = 0;
  for (size_t i = len; i > 0; --i) {
    if (path[i - 1] == '/') {
      dirLength = i - 1;
      fileStart = i;
      break;
    }
  }
  // The first dot after the last slash splits the name, unlike QVGetFileExtension, which takes the
  // last. For "a/b.tar.gz" fileStart is 2 and dot is 3, giving "a", "b" and "tar.gz". Without a
  // dot, dot stays at len and the extension is empty.
  size_t dot = len;
  for (size_t i = fileStart; i < len; ++i) {
    if (path[i] == '.') {
      dot = i;
      break;
    }
  }

  if (dir != nullptr) QVCopyTextRange(dir, kQVPathBytes, path, dirLength);
  if (name != nullptr) QVCopyTextRange(name, kQVPathBytes, path + fileStart, dot - fileStart);
  if (ext != nullptr) {
    size_t extStart = dot < len ? dot + 1 : len;
    QVCopyTextRange(ext, kQVSplitExtensionBytes, path + extStart, len - extStart);
  }
}
