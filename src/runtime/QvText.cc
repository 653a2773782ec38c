/*
 * Copies text into fixed buffers and compares words; the case-blind comparison folds and cuts both
 * words in stack buffers, then leaves the verdict to strcmp.
 */
#include "runtime/QvText.h"

#include <string.h>

void QVCopyTextRange(char* dst, size_t capacity, const char* src, size_t count) {
  if (dst == nullptr || capacity == 0) return;
  size_t n = 0;
  if (src != nullptr) {
    // Capacity 4 and "HEAD" stop at n = 3, leaving room for the terminator. Both limits are tested
    // before src[n] is read.
    while (n < count && n + 1 < capacity && src[n] != 0) {
      dst[n] = src[n];
      ++n;
    }
  }
  dst[n] = 0;
}

void QVCopyText(char* dst, size_t capacity, const char* src) {
  QVCopyTextRange(dst, capacity, src, static_cast<size_t>(-1));
}

static const size_t kWordCharacters = 256;

// Upper-cases the first 256 characters of word into out (kWordCharacters + 1 bytes) and
// applies the cut to n characters.
static void QVFoldWord(const char* word, int n, char* out) {
  size_t len = 0;
  while (len < kWordCharacters && word[len] != 0) {
    char c = word[len];
    out[len] = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    ++len;
  }
  // With n = 3, "Arm" and "ARMOR" both become "ARM" and match; with n = 0 they differ.
  if (n > 0 && static_cast<size_t>(n) < len) len = static_cast<size_t>(n);
  out[len] = 0;
}

int QVCheckWord(const char* a, const char* b, unsigned ignoreCase, int n) {
  if (a == nullptr || b == nullptr) return 0;
  // The exact comparison ignores n and the 256-character limit.
  if (ignoreCase == 0) return strcmp(a, b) == 0 ? 1 : 0;
  char foldedA[kWordCharacters + 1];
  char foldedB[kWordCharacters + 1];
  QVFoldWord(a, n, foldedA);
  QVFoldWord(b, n, foldedB);
  return strcmp(foldedA, foldedB) == 0 ? 1 : 0;
}
