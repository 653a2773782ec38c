/*
 * Maps joint names to indices through chained buckets in one global array. Insertion appends at
 * the end of a chain and lookup returns the first match, so of two equal names the earlier one
 * wins. While the array is null, insertion does nothing and lookup returns -1.
 */
#include "engine/QvBoneNameHash.h"

#include <stdint.h>

#include "runtime/QvMemory.h"
#include "runtime/QvText.h"

iQBoneNameNode** qvNameHash = nullptr;

void QVCreateBoneNameHash() {
  qvNameHash = static_cast<iQBoneNameNode**>(QvMalloc(kQVNameHashBuckets * sizeof(iQBoneNameNode*)));
  for (int i = 0; i < kQVNameHashBuckets; ++i) qvNameHash[i] = nullptr;
}

void QVEmptyBoneNameHash() {
  if (qvNameHash == nullptr) return;
  for (int i = 0; i < kQVNameHashBuckets; ++i) {
    iQBoneNameNode* node = qvNameHash[i];
    while (node != nullptr) {
      // Read before the node is freed, since its link is gone afterwards.
      iQBoneNameNode* next = node->next;
      QvFree(node);
      node = next;
    }
    qvNameHash[i] = nullptr;
  }
}

void QVReleaseBoneNameHash() {
  QVEmptyBoneNameHash();
  QvFree(qvNameHash);
  qvNameHash = nullptr;
}

// "Hip" sums to 17 + 50 + 57 = 124 and "hip" to 49 + 50 + 57 = 156, two different buckets out of
// 157.
unsigned QVBoneNameHashValue(const char* name, int buckets) {
  // Digits count 0-9 and 'A' 10, but 'a' counts 42: the bucket depends on case.
  uint32_t sum = 0;
  for (const char* c = name; *c != 0; ++c) {
    int value = static_cast<signed char>(*c);
    // Characters below '0' count negative (a space is -16) and wrap in the unsigned sum; the
    // modulo still yields a valid bucket.
    sum += static_cast<uint32_t>(value <= '9' ? value - 48 : value - 55);
  }
  return sum % static_cast<unsigned>(buckets);
}

void QVInsertBoneNameHash(const char* name, int jointIndex) {
  if (qvNameHash == nullptr || name == nullptr) return;
  iQBoneNameNode* node = static_cast<iQBoneNameNode*>(QvMalloc(sizeof(iQBoneNameNode)));
  QVCopyText(node->name, sizeof(node->name), name);
  node->jointIndex = jointIndex;
  node->next = nullptr;
  iQBoneNameNode** link = &qvNameHash[QVBoneNameHashValue(name, kQVNameHashBuckets)];
  while (*link != nullptr) link = &(*link)->next;
  *link = node;
}

int QVGetBoneID(const char* name) {
  if (qvNameHash == nullptr || name == nullptr) return -1;
  for (iQBoneNameNode* node = qvNameHash[QVBoneNameHashValue(name, kQVNameHashBuckets)]; node != nullptr;
       node = node->next) {
    if (QVCheckWord(node->name, name, 1, -1) == 1) return node->jointIndex;
  }
  return -1;
}
