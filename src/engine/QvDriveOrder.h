// QvDriveOrder: the controllers a capture instance's pose solve visits, in the order of
// qvTransformDependency, kept from one frame to the next.
//
// The solve visits only attached controllers whose id an entry of the order names. The order
// is a process-wide tuning table that a host may rewrite at any time, and the attached set
// grows as controllers are attached: the list is taken again from the table whenever the
// table, the number of controllers or the attached set differs from what it was taken from.
#ifndef QUVO_ENGINE_QVDRIVEORDER_H
#define QUVO_ENGINE_QVDRIVEORDER_H

#include <stdint.h>

#include "engine/QvTransformDependency.h"

class QvDriveOrder {
 public:
  // The controller indices (id - 1) of the entries of table[kQVTransformDependencyLength]
  // among the first numControllers that name an id 1..numControllers of an attached
  // controller (bit i of attached: controller i), in table order; their number in *count.
  const unsigned char* Controllers(const int* table, int numControllers, uint64_t attached, int* count);

 private:
  void Take(const int* table, int numControllers, uint64_t attached);

  int table_[kQVTransformDependencyLength] = {};
  int numControllers_ = -1;  // nothing taken yet
  uint64_t attached_ = 0;
  int count_ = 0;
  unsigned char controllers_[kQVTransformDependencyLength] = {};
};

#endif
