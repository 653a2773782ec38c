// A capture instance's controller array, without an instance: 51 controllers with their
// current rotation, raw readings and (sensors 18 and 51) position, each attached to a joint
// unless the test detaches it; data() gives their samples as the capture-file writer takes
// them.
#ifndef QUVO_TESTS_QVCAPTURE_CAPTURECONTROLLERS_H
#define QUVO_TESTS_QVCAPTURE_CAPTURECONTROLLERS_H

#include <stdint.h>
#include <string.h>

#include <vector>

#include "engine/QvCaptureSamples.h"
#include "engine/QvControllerData.h"
#include "math/QvQuaternion.h"

namespace quvo::test {

class CaptureControllers {
 public:
  CaptureControllers()
      : controllers_(kQVNumControllers),
        rotations_(kQVNumControllers * 4),
        raw_(kQVNumControllers * kQVRawReadingBytes),
        positions_(kQVNumControllers * 3) {
    for (int i = 0; i < kQVNumControllers; ++i) {
      iQControllerData& c = controllers_[static_cast<size_t>(i)];
      memset(&c, 0, sizeof(c));
      c.jointIndex = i;  // attached
      c.childJointIndex = -1;
      c.type = 3;
      c.rotation = &rotations_[static_cast<size_t>(i) * 4];
      c.rawReadings = &raw_[static_cast<size_t>(i) * kQVRawReadingBytes];
      if (i + 1 == 18 || i + 1 == 51) {
        c.type = 6;
        c.position = &positions_[static_cast<size_t>(i) * 3];
      }
      SetRotation(i + 1, iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f});
    }
  }

  const QVCaptureSample* data() {
    QVFillCaptureSamples(controllers_.data(), kQVNumControllers, samples_);
    return samples_;
  }
  iQControllerData& operator[](int sensorId) { return controllers_[static_cast<size_t>(sensorId - 1)]; }

  void Detach(int sensorId) { (*this)[sensorId].jointIndex = -1; }
  void SetRotation(int sensorId, const iQQuaternionData& q) {
    memcpy((*this)[sensorId].rotation, &q, sizeof(q));
  }
  void SetRaw(int sensorId, const int16_t (&readings)[9]) {
    memcpy((*this)[sensorId].rawReadings, readings, sizeof(readings));
  }
  // Only sensors 18 and 51 have a position.
  void SetPosition(int sensorId, float x, float y, float z) {
    float* p = (*this)[sensorId].position;
    p[0] = x;
    p[1] = y;
    p[2] = z;
  }

 private:
  std::vector<iQControllerData> controllers_;
  std::vector<float> rotations_;
  std::vector<unsigned char> raw_;
  std::vector<float> positions_;
  QVCaptureSample samples_[kQVNumControllers];
};

}  // namespace quvo::test

#endif
