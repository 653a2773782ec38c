// Bounded text copies and the word comparison used for bone names.
#ifndef QUVO_RUNTIME_QVTEXT_H
#define QUVO_RUNTIME_QVTEXT_H

#include <stddef.h>

// Copies src into dst of capacity bytes, cut to capacity - 1 characters; always terminated
// when capacity > 0. A null src gives "".
void QVCopyText(char* dst, size_t capacity, const char* src);
// The same for the first count characters of src (stops early at a terminator).
void QVCopyTextRange(char* dst, size_t capacity, const char* src, size_t count);

// 1 when the words match, else 0; 0 when either is null. ignoreCase = 0: exact equality.
// Otherwise both words (first 256 characters) are compared with a-z folded to A-Z, each
// cut to its first n characters when 0 < n < its length.
int QVCheckWord(const char* a, const char* b, unsigned ignoreCase, int n);

#endif
