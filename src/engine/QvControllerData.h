// iQControllerData: the per-sensor controller of a capture instance (index = sensor id - 1).
//
// Each controller keeps ring buffers of the latest samples of its sensor and exposes one
// current sample per frame.
#ifndef QUVO_ENGINE_QVCONTROLLERDATA_H
#define QUVO_ENGINE_QVCONTROLLERDATA_H

static const int kQVNumControllers = 51;   // one per sensor id 1-51
static const int kQVRawReadingBytes = 20;  // one raw-readings entry

struct iQControllerData {
  int type;               // 0 unattached, 3 orientation, 6 orientation and position (ids 18, 51)
  float* rotation;        // current orientation (w, x, y, z)
  unsigned char* rawReadings;  // current raw readings, kQVRawReadingBytes
  float* position;        // current position; type 6 only
  int wrapCount;
  int bufferLength;       // ring length
  int currentSlot;        // slot exposed this frame
  int latestSlot;         // slot of the latest real sample
  int previousSlot;       // slot of the sample before it
  float* rotationHistory; // bufferLength quaternions
  unsigned char* rawHistory;  // bufferLength raw entries
  float* positionHistory; // bufferLength positions; type 6 only
  int jointIndex;         // driven joint; -1 unattached
  int childJointIndex;    // first joint whose parent is jointIndex; -1 none
  int updated;
  int hasData;
  int stale;
  float locatorBindPoint[3];
  float locatorJointPoint[3];
};

#endif
