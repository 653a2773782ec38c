#include "math/QvSort.h"

namespace {

// Classic heap sort over 1-based positions (position p is array element p - 1); the
// companions (either may be null) travel with their keys. above(x, y) is true when key x
// belongs nearer the heap's root than y; the root's key ends up at the back.
template <typename Key, typename Above>
void HeapSort(int n, Key* keys, int* companion, float* companion2, Above above) {
  // Position p (1-based) is element p - 1.
  auto key = [keys](int p) -> Key& { return keys[p - 1]; };
  auto put = [&](int p, Key k, int v1, float v2) {
    keys[p - 1] = k;
    if (companion) companion[p - 1] = v1;
    if (companion2) companion2[p - 1] = v2;
  };
  auto move = [&](int to, int from) {
    put(to, keys[from - 1], companion ? companion[from - 1] : 0,
        companion2 ? companion2[from - 1] : 0.0f);
  };
  int l = n / 2 + 1;
  int ir = n;
  for (;;) {
    // Building the heap takes the records from the middle down to position 1; then the
    // root is moved behind the heap and the last heap record is sifted down in its place.
    const bool building = l > 1;
    const int taken = building ? --l : ir;
    const Key k = key(taken);
    const int v1 = companion ? companion[taken - 1] : 0;
    const float v2 = companion2 ? companion2[taken - 1] : 0.0f;
    if (!building) {
      move(ir, 1);
      if (--ir == 1) {
        put(1, k, v1, v2);
        return;
      }
    }
    int i = l;
    int j = l + l;
    while (j <= ir) {
      // The child nearer the root, chosen without a branch: which one it is follows no
      // pattern the processor could learn.
      const int right = j < ir ? j + 1 : j;
      const Key left = key(j);
      const Key other = key(right);
      const bool takeRight = above(other, left);
      j += (right - j) * static_cast<int>(takeRight);
      // The chosen child's key is selected, not loaded again through the index just formed.
      if (!above(takeRight ? other : left, k)) break;
      move(i, j);
      i = j;
      j += j;
    }
    put(i, k, v1, v2);
  }
}

}  // namespace

void QVHeapSortDescending(int n, float* keys, int* companion, float* companion2) {
  if (n <= 1 || !keys || !companion2) return;
  // Min-heap: the smallest key goes to the back first.
  HeapSort(n, keys, companion, companion2, [](float x, float y) { return x < y; });
}

void QVHeapSortAscendingI(int n, int* keys, int* companion) {
  if (n <= 1 || !keys) return;
  HeapSort(n, keys, companion, nullptr, [](int x, int y) { return x > y; });
}
