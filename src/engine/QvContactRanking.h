// QvContactRanking: the floor-contact ranking of a capture instance, sorted as
// QVHeapSortDescending sorts it, with the order of the last sort kept for the next frame.
//
// A heap sort's moves follow from the outcomes of its key comparisons alone, and for keys
// without NaN those outcomes follow from the keys' order: which key is greater than which,
// which are equal. When the new keys, read in the last sort's order, are again falling where
// they fell and equal where they were equal, the sort would move every record as it did
// then: the kept order is applied directly. Otherwise (a NaN, a change of order) the keys
// are heap-sorted and the new order kept (none after keys with a NaN). Either way the
// results are the heap sort's, bit for bit; from one frame to the next the order of a
// character's joints rarely changes.
#ifndef QUVO_ENGINE_QVCONTACTRANKING_H
#define QUVO_ENGINE_QVCONTACTRANKING_H

class QvContactRanking {
 public:
  QvContactRanking() = default;
  ~QvContactRanking() { Reserve(0); }
  QvContactRanking(const QvContactRanking&) = delete;
  QvContactRanking& operator=(const QvContactRanking&) = delete;

  // Tables for sorts of count records (none for 0, or when the system cannot supply them);
  // nothing is kept from an earlier sort.
  void Reserve(int count);

  // keys[n] into descending order with companion[n] and companion2[n], as
  // QVHeapSortDescending(n, keys, companion, companion2) does. Sorts of another length than
  // the reserved one, or without tables, go to the heap sort itself.
  void Sort(int n, float* keys, int* companion, float* companion2);

  // true when the last Sort applied the kept order.
  bool LastReused() const { return lastReused_; }

 private:
  void Apply(int n, float* keys, int* companion, float* companion2);

  int count_ = 0;
  bool kept_ = false;                // order_ and equal_ come from a sort of count_ keys
  bool lastReused_ = false;
  int* order_ = nullptr;             // source position of each sorted position
  unsigned char* equal_ = nullptr;   // 1: sorted key i equals key i + 1, else it is greater
  float* keys_ = nullptr;            // the copies a sort works on
  int* companion_ = nullptr;
  float* companion2_ = nullptr;
  void* block_ = nullptr;            // the one allocation behind every table
};

#endif
