#include "math/QvLU.h"

#include <math.h>

#include <limits>

namespace {

// The matrices here are at most 4 x 4; larger n use the same fixed scratch only up to this.
constexpr int kMaxOrder = 16;

}  // namespace

void QVLUdcmp(float* a, int* index, float* parity, int n) {
  if (n <= 0 || n > kMaxOrder) return;
  float scale[kMaxOrder];
  *parity = 1.0f;
  for (int i = 0; i < n; ++i) {
    float big = 0.0f;
    for (int j = 0; j < n; ++j) {
      const float v = fabsf(a[i * n + j]);
      if (v > big) big = v;
    }
    // An all-zero row gets an infinite scale: its zero candidates compare as NaN and are
    // never chosen as pivots.
    scale[i] = (big != 0.0f) ? 1.0f / big : std::numeric_limits<float>::infinity();
  }
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < j; ++i) {
      float sum = a[i * n + j];
      for (int k = 0; k < i; ++k) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
    }
    float big = 0.0f;
    // Without a usable candidate (every remaining row all zero) the diagonal row stays.
    int imax = j;
    for (int i = j; i < n; ++i) {
      float sum = a[i * n + j];
      for (int k = 0; k < j; ++k) sum -= a[i * n + k] * a[k * n + j];
      a[i * n + j] = sum;
      const float figure = scale[i] * fabsf(sum);
      if (figure >= big) {
        big = figure;
        imax = i;
      }
    }
    if (imax != j) {
      for (int k = 0; k < n; ++k) {
        const float t = a[imax * n + k];
        a[imax * n + k] = a[j * n + k];
        a[j * n + k] = t;
      }
      *parity = -*parity;
      scale[imax] = scale[j];
    }
    index[j] = imax;
    if (a[j * n + j] == 0.0f) a[j * n + j] = 1e-7f;
    if (j < n - 1) {
      const float inv = 1.0f / a[j * n + j];
      for (int i = j + 1; i < n; ++i) a[i * n + j] *= inv;
    }
  }
}

void QVLUbksb(const float* a, const int* index, float* b, int n) {
  int ii = -1;  // first row with a non-zero right-hand side, -1 until seen
  for (int i = 0; i < n; ++i) {
    const int ip = index[i];
    float sum = b[ip];
    b[ip] = b[i];
    if (ii >= 0) {
      for (int k = ii; k < i; ++k) sum -= a[i * n + k] * b[k];
    } else if (sum != 0.0f) {
      ii = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    float sum = b[i];
    for (int k = i + 1; k < n; ++k) sum -= a[i * n + k] * b[k];
    b[i] = sum / a[i * n + i];
  }
}
