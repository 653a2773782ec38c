// The application-data directory and path/file-name helpers.
//
// Every output is bounded: paths hold at most kQVPathBytes - 1 characters and are cut,
// never overflowed, whatever the input length.
#ifndef QUVO_RUNTIME_QVPATH_H
#define QUVO_RUNTIME_QVPATH_H

#include "quvo/QvExport.h"

static const int kQVPathBytes = 256;          // every path buffer of the library
static const int kQVExtensionBytes = 8;       // QVGetFileExtension output
static const int kQVSplitExtensionBytes = 64; // QVSplitFileName extension output

// Sets the directory to "<path>/QUVO" (cut to 255 characters) and creates the QUVO
// directory when its parent exists. A null path clears the setting. Returns 1.
QV_API int QvSetAppDataPath(const char* path);
const char* QVGetAppDataPath();  // never null; "" until set

// out (kQVPathBytes) = a + "/" + b, cut to 255 characters. A null part counts as "".
void QVCombinePath(const char* a, const char* b, char* out);
int QVDirectoryExist(const char* path);
int QVCreateDirectory(const char* path);  // 1 when the directory exists afterwards, else 0

// 1 and at most 7 characters after the last '.' of the whole path into out
// (kQVExtensionBytes), or 0 for a null/empty path, no '.', or a leading only '.'.
int QVGetFileExtension(const char* path, char* out);

// Splits "dir/name.ext" (only the first 256 characters of path count). dir and name hold
// kQVPathBytes, ext kQVSplitExtensionBytes; longer parts are cut. Any output may be null.
void QVSplitFileName(const char* path, char* dir, char* name, char* ext);

#endif
