// The floor-contact thresholds of the pose solve: the contact probabilities (0-1, from the
// height sigmoid of the skeleton code) at which a joint is taken as touching the floor, and
// how the planted feet hold on under noise (the planted feet of the pose solve).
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
// Planted feet under sensor noise; the lengths are shares of the character's own contact
// sigmoid offset (iQuvoManager::zOffset, so they follow its height), the band is radians.
QV_API extern float qvContactSwitchMargin;  // share of the offset a candidate must stand below
                                            // the planted joint to take over (0.1)
QV_API extern int qvContactSwitchFrames;    // solves in a row it must do so, and in which a
                                            // landed foot must be sensed past the slip (2)
QV_API extern float qvPlantedFootBand;      // radians a planted foot's sensor may turn (any
                                            // axis) before the foot follows the rest of the
                                            // turn (0.05, 2.9 degrees; 0 off)
QV_API extern float qvPlantedFootJump;      // radians of a turn taken at once (0.175, 10 degrees)
QV_API extern float qvPlantedFootLand;      // share of the offset: a foot lands below it (0.15)
QV_API extern float qvPlantedFootRelease;   // share of the offset: a landed foot without the
                                            // contact is let go above it (0.25)
QV_API extern float qvPlantedFootSlip;      // share of the offset: ... or when its ankle is
                                            // sensed this far from where it landed, in
                                            // qvContactSwitchFrames solves in a row (1.0)
}

#endif
