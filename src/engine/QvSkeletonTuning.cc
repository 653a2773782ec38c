/*
 * Defines the skeleton flag and the load-time values of the floor-contact tuning.
 */
#include "engine/QvSkeletonTuning.h"

int qvBeCreatingSkeleton = 0;

int qvDefaultNumberBuffer = 16;
float qvZOffsetDef = 1.5f;
float qvZScaleDef = 1.0f;
float qvZOffset = 4.5f;
float qvZScale = 1.0f;
float qvZM = 1.0f;
float qvRuntimeMaxContactRate = 0.0f;
