#include "engine/QvDriveOrder.h"

#include <string.h>

const unsigned char* QvDriveOrder::Controllers(const int* table, int numControllers, uint64_t attached, int* count) {
  if (numControllers != numControllers_ || attached != attached_ || memcmp(table, table_, sizeof(table_)) != 0) {
    Take(table, numControllers, attached);
  }
  *count = count_;
  return controllers_;
}

void QvDriveOrder::Take(const int* table, int numControllers, uint64_t attached) {
  memcpy(table_, table, sizeof(table_));
  numControllers_ = numControllers;
  attached_ = attached;
  count_ = 0;
  const int entries = numControllers < kQVTransformDependencyLength ? numControllers : kQVTransformDependencyLength;
  for (int k = 0; k < entries; ++k) {
    // Blanks (0) are passed over, and so is any id a host put outside 1..numControllers.
    const int id = table_[k];
    if (id < 1 || id > numControllers) continue;
    const int c = id - 1;
    if (c >= 64 || ((attached >> c) & 1u) == 0) continue;  // takes no sample, so never updated
    controllers_[count_++] = static_cast<unsigned char>(c);
  }
}
