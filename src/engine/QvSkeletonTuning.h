// Process-wide skeleton state and the floor-contact tuning values the hosts set (the IK
// tolerance lives with the IK code).
//
// None of these is locked: skeletons are defined on the host's thread, one after the other.
// The library never writes the values below: every completed skeleton scales its own
// character's contact sigmoid (iQuvoManager::zOffset, zScale) from qvZOffsetDef and
// qvZScaleDef, and every new instance starts its own contact rate from qvRuntimeMaxContactRate.
#ifndef QUVO_ENGINE_QVSKELETONTUNING_H
#define QUVO_ENGINE_QVSKELETONTUNING_H

#include "quvo/QvExport.h"

// 1 between BeginSkeleton and EndSkeleton of whichever instance is defining its skeleton.
extern int qvBeCreatingSkeleton;

extern "C" {
QV_API extern int qvDefaultNumberBuffer;  // ring length of every controller, samples (16)
QV_API extern float qvZOffsetDef;         // a character's contact offset at height 40 (1.5)
QV_API extern float qvZScaleDef;          // its slope factor (1.0)
QV_API extern float qvZOffset;            // floor-contact sigmoid offset, skeleton units, of a
                                          // character whose skeleton gives no height (4.5)
QV_API extern float qvZScale;             // its slope, 1 / skeleton unit (1.0)
QV_API extern float qvZM;                 // floor-contact sigmoid amplitude (1.0)
QV_API extern float qvRuntimeMaxContactRate;  // starting contact rate of a new instance (0 at load)
}

#endif
