// The process-wide bone-name hash: joint names to joint indices.
//
// 157 buckets of singly linked nodes. The bucket depends on letter case (see
// QVBoneNameHashValue) while the comparison inside a bucket ignores it. Created at library
// start, emptied by every new skeleton, freed at library stop; not locked (skeletons are
// defined on the host thread, one after the other).
#ifndef QUVO_ENGINE_QVBONENAMEHASH_H
#define QUVO_ENGINE_QVBONENAMEHASH_H

#include "engine/QvBoneJoint.h"

static const int kQVNameHashBuckets = 157;

struct iQBoneNameNode {
  char name[kQVJointNameBytes];
  int jointIndex;
  iQBoneNameNode* next;
};

extern iQBoneNameNode** qvNameHash;  // kQVNameHashBuckets heads; null while stopped

void QVCreateBoneNameHash();   // allocates the empty buckets
void QVEmptyBoneNameHash();    // frees every node, keeps the buckets
void QVReleaseBoneNameHash();  // frees every node and the buckets

unsigned QVBoneNameHashValue(const char* name, int buckets);
void QVInsertBoneNameHash(const char* name, int jointIndex);
int QVGetBoneID(const char* name);  // -1 when unknown

#endif
