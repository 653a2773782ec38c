/*
 * Sets the load-time scale factors, which a host may overwrite.
 */
#include "engine/QvRawScale.h"

float qvLSBToACC = 0.00391f;
float qvLSBToGYR = 0.061f;
float qvLSBToMAG = 0.0625f;
