// Scale factors from a sensor unit's raw readings (signed 16-bit counts, LSB) to the units
// that GetDeviceRawData reports; one factor per kind of reading, applied to x, y and z alike.
//
// Exported so that hosts can match other unit revisions; process-wide and unlocked, like the
// other tuning values, since they are read on the host's thread only.
#ifndef QUVO_ENGINE_QVRAWSCALE_H
#define QUVO_ENGINE_QVRAWSCALE_H

#include "quvo/QvExport.h"

extern "C" {
QV_API extern float qvLSBToACC;  // accelerometer, per LSB (0.00391)
QV_API extern float qvLSBToGYR;  // gyroscope, per LSB (0.061)
QV_API extern float qvLSBToMAG;  // magnetometer, per LSB (0.0625)
}

#endif
