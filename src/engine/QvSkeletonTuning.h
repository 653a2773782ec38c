// Process-wide skeleton state and the floor-contact tuning values that every completed
// skeleton rescales to its character's height (the IK tolerance lives with the IK code).
//
// None of these is locked: skeletons are defined on the host's thread, one after the other,
// and the instance that completed its skeleton last decides the values for all instances.
// The contact rate is the exception: the library never writes it; it is the value every new
// instance starts its own rate from.
#ifndef QUVO_ENGINE_QVSKELETONTUNING_H
#define QUVO_ENGINE_QVSKELETONTUNING_H

#include "quvo/QvExport.h"

// 1 between BeginSkeleton and EndSkeleton of whichever instance is defining its skeleton.
extern int qvBeCreatingSkeleton;

extern "C" {
QV_API extern int qvDefaultNumberBuffer;  // ring length of every controller, samples (16)
QV_API extern float qvZOffsetDef;         // base value of qvZOffset (1.5)
QV_API extern float qvZScaleDef;          // base value of qvZScale (1.0)
QV_API extern float qvZOffset;            // floor-contact sigmoid offset, skeleton units (4.5 at load)
QV_API extern float qvZScale;             // floor-contact sigmoid slope, 1 / skeleton unit (1.0 at load)
QV_API extern float qvZM;                 // floor-contact sigmoid amplitude (1.0)
QV_API extern float qvRuntimeMaxContactRate;  // starting contact rate of a new instance (0 at load)
}

#endif
