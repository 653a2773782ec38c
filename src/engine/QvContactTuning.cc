/*
 * Stores the contact tuning defaults; the included declarations give them C linkage.
 */
#include "engine/QvContactTuning.h"

float qvMinContactPointRate0 = 0.985f;
float qvMinContactPointRate1 = 0.925f;
float qvContactSwitchMargin = 0.1f;
int qvContactSwitchFrames = 2;
float qvPlantedFootBand = 0.05f;
float qvPlantedFootJump = 0.175f;
float qvPlantedFootLand = 0.15f;
// Kept above the landing share, so heights between them neither land nor release.
float qvPlantedFootRelease = 0.25f;
float qvPlantedFootSlip = 1.0f;
