// The floor-contact thresholds of the pose solve: the contact probabilities (0-1, from the
// height sigmoid of the skeleton code) at which a joint is taken as touching the floor.
//
// Exported so that hosts can tune them; process-wide and unlocked, like the other tuning
// values, since every instance is solved on the host's thread.
#ifndef QUVO_ENGINE_QVCONTACTTUNING_H
#define QUVO_ENGINE_QVCONTACTTUNING_H

#include "quvo/QvExport.h"

extern "C" {
QV_API extern float qvMinContactPointRate0;  // probability of a firm contact (0.985)
QV_API extern float qvMinContactPointRate1;  // probability at which the best joint is still
                                             // planted when no joint is firm (0.925)
}

#endif
