#include "engine/QvContactRanking.h"

#include <string.h>

#include "math/QvSort.h"
#include "runtime/QvMemory.h"

void QvContactRanking::Reserve(int count) {
  QvFree(block_);
  block_ = nullptr;
  order_ = companion_ = nullptr;
  keys_ = companion2_ = nullptr;
  equal_ = nullptr;
  count_ = 0;
  kept_ = lastReused_ = false;
  // Four 4-byte tables and one of bytes; the count bounds the size well inside 32 bits.
  if (count <= 0 || count > (1 << 24)) return;
  const unsigned n = static_cast<unsigned>(count);
  char* block = static_cast<char*>(QvMalloc(n * (4u * 4u + 1u)));
  if (block == nullptr) return;
  block_ = block;
  order_ = reinterpret_cast<int*>(block);
  keys_ = reinterpret_cast<float*>(block + 4u * n);
  companion_ = reinterpret_cast<int*>(block + 8u * n);
  companion2_ = reinterpret_cast<float*>(block + 12u * n);
  equal_ = reinterpret_cast<unsigned char*>(block + 16u * n);
  count_ = count;
}

void QvContactRanking::Apply(int n, float* keys, int* companion, float* companion2) {
  memcpy(keys_, keys, static_cast<size_t>(n) * sizeof(float));
  memcpy(companion2_, companion2, static_cast<size_t>(n) * sizeof(float));
  if (companion == nullptr) {
    for (int i = 0; i < n; ++i) {
      const int from = order_[i];
      keys[i] = keys_[from];
      companion2[i] = companion2_[from];
    }
    return;
  }
  memcpy(companion_, companion, static_cast<size_t>(n) * sizeof(int));
  for (int i = 0; i < n; ++i) {
    const int from = order_[i];
    keys[i] = keys_[from];
    companion[i] = companion_[from];
    companion2[i] = companion2_[from];
  }
}

void QvContactRanking::Sort(int n, float* keys, int* companion, float* companion2) {
  lastReused_ = false;
  if (n <= 1 || keys == nullptr || companion2 == nullptr) return;  // as the heap sort
  if (n != count_) {
    QVHeapSortDescending(n, keys, companion, companion2);
    return;
  }
  if (kept_) {
    // The kept order still sorts the keys the same way: every link falls or holds as it did
    // (a NaN fails both tests). Each key is read once, each link judged without a branch.
    float a = keys[order_[0]];
    unsigned changed = 0;
    for (int i = 1; i < n; ++i) {
      const float b = keys[order_[i]];
      const unsigned fell = a > b ? 1u : 0u;
      const unsigned held = a == b ? 1u : 0u;
      changed |= equal_[i - 1] != 0 ? held ^ 1u : fell ^ 1u;
      a = b;
    }
    if (changed == 0) {
      Apply(n, keys, companion, companion2);
      lastReused_ = true;
      return;
    }
  }
  // The heap sort on copies of the keys tells the order: the position each record comes from.
  memcpy(keys_, keys, static_cast<size_t>(n) * sizeof(float));
  for (int i = 0; i < n; ++i) {
    order_[i] = i;
    companion2_[i] = 0.0f;
  }
  QVHeapSortDescending(n, keys_, order_, companion2_);
  // Kept only when every link falls or holds: with a NaN among the keys the comparisons do
  // not follow from an order, and the next keys could not be judged by it.
  bool ordered = true;
  for (int i = 0; i + 1 < n; ++i) {
    equal_[i] = keys_[i] == keys_[i + 1] ? 1 : 0;
    ordered &= equal_[i] != 0 || keys_[i] > keys_[i + 1];
  }
  kept_ = ordered;
  Apply(n, keys, companion, companion2);
}
