/*
 * Compares a sensor id with two fixed values; id 0 gives 0.
 */
#include "engine/QvFootSensors.h"

int QVCheckBeVEKIDeviceOnFoot(unsigned sensorId) { return (sensorId == 16 || sensorId == 17) ? 1 : 0; }
