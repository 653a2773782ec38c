/*
 * Defines the two contact thresholds as mutable globals with their starting values.
 */
#include "engine/QvContactTuning.h"

float qvMinContactPointRate0 = 0.985f;
float qvMinContactPointRate1 = 0.925f;
