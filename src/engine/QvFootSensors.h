// Which sensors of the suit are worn on the feet.
#ifndef QUVO_ENGINE_QVFOOTSENSORS_H
#define QUVO_ENGINE_QVFOOTSENSORS_H

// 1 for the units worn on the feet (sensor ids 16 and 17), else 0.
int QVCheckBeVEKIDeviceOnFoot(unsigned sensorId);

#endif
