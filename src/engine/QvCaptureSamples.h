// The current samples of an instance's controllers as the capture-file writer takes them.
#ifndef QUVO_ENGINE_QVCAPTURESAMPLES_H
#define QUVO_ENGINE_QVCAPTURESAMPLES_H

#include "QvCapture/iQDataExporter.h"
#include "engine/QvControllerData.h"

// Fills out[0 .. kQVNumControllers - 1] from the first count controllers (entry i = sensor
// i + 1); entries past count, and controllers attached to no joint, are "not attached". A
// buffer a controller lacks gives identity, zero readings or no position.
void QVFillCaptureSamples(const iQControllerData* controllers, int count, QVCaptureSample* out);

#endif
