// iQControllerData: the per-sensor controller of a capture instance (index = sensor id - 1).
//
// Each controller keeps ring buffers of the latest samples of its sensor and exposes one
// current sample per frame.
#ifndef QUVO_ENGINE_QVCONTROLLERDATA_H
#define QUVO_ENGINE_QVCONTROLLERDATA_H

static const int kQVNumControllers = 51;   // one per sensor id 1-51
static const int kQVRawReadingBytes = 20;  // one raw-readings entry

struct iQControllerData {
  // What every frame's acquisition and solve read comes first, together.
  int jointIndex;         // driven joint; -1 unattached
  int updated;
  int hasData;
  int stale;
  int bufferLength;       // ring length
  int currentSlot;        // slot exposed this frame
  int latestSlot;         // slot of the latest real sample
  int previousSlot;       // slot of the sample before it
  int wrapCount;
  int type;               // 0 unattached, 3 orientation, 6 orientation and position (ids 18, 51)
  float* rotation;        // current orientation (w, x, y, z)
  unsigned char* rawReadings;  // current raw readings, kQVRawReadingBytes
  float* rotationHistory; // bufferLength quaternions
  unsigned char* rawHistory;  // bufferLength raw entries
  float* position;        // current position; type 6 only
  float* positionHistory; // bufferLength positions; type 6 only
  int childJointIndex;    // first joint whose parent is jointIndex; -1 none
  float locatorBindPoint[3];
  float locatorJointPoint[3];
};

#endif
