// Device-data acquisition
//
// iQuvoManager: taking device frames into the controllers' rings (capture file or live
// connection), host-supplied samples, the damped extrapolation of sensors that delivered
// nothing, the current sample of each controller, the scaled read-back, and saving and
// restoring the skeleton's pose for the pose solve.
//
// Ring of a controller: latestSlot holds the latest real sample, previousSlot the one before
// it, and currentSlot the sample exposed this frame (the latest or an extrapolated one after
// it). A real sample goes to the slot after latestSlot, overwriting any extrapolated samples.
// Nothing here allocates: rings and current buffers exist from AttachControllerToJoint on.
#include <math.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "QvConnection/iQDataConnection.h"
#include "engine/QvCaptureSamples.h"
#include "engine/QvFootSensors.h"
#include "engine/QvHeadingCorrection.h"
#include "math/QvDeviceAxes.h"
#include "engine/QvRawScale.h"
#include "engine/iQuvoManager.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvQuaternionSmoothing.h"
#include "runtime/QvClock.h"

namespace {

constexpr unsigned kSensorIdMask = 0xFFFFFFu;  // the top 8 bits of a sensor id carry no id
constexpr int kLiveSensors = 17;               // a live connection fills sensors 1-17 only
constexpr int kPositionFloats = 3;
constexpr int kMaxDampingTerms = 64;  // f = 1 - 0.5^n is 1.0f in single precision long before
constexpr int16_t kRawMin = INT16_MIN;
constexpr int16_t kRawMax = INT16_MAX;
// A quaternion normalised in single precision has a squared length within about 5e-7 of 1.
constexpr float kUnitSquaredLengthTolerance = 2e-6f;

// The record's nine readings and the two bytes after them are copied as one raw entry.
static_assert(offsetof(iQSensorMotionData, rawData) + kQVRawReadingBytes <= sizeof(iQSensorMotionData),
              "a raw entry must lie within its frame record");
static_assert(kQVNumRawReadings * sizeof(int16_t) <= static_cast<size_t>(kQVRawReadingBytes),
              "the nine readings must fit a raw entry");

// A controller that can take samples: attached, with its rings.
bool HasRings(const iQControllerData& c) {
  return c.jointIndex >= 0 && c.bufferLength > 0 && c.rotationHistory != nullptr && c.rawHistory != nullptr;
}

float* RotationAt(iQControllerData& c, int slot) { return c.rotationHistory + 4 * slot; }
unsigned char* RawAt(iQControllerData& c, int slot) { return c.rawHistory + kQVRawReadingBytes * slot; }
float* PositionAt(iQControllerData& c, int slot) { return c.positionHistory + kPositionFloats * slot; }

iQQuaternionData LoadQuaternion(const float* q) {
  iQQuaternionData out;
  memcpy(&out, q, sizeof(out));
  return out;
}

void StoreQuaternion(float* q, const iQQuaternionData& value) { memcpy(q, &value, sizeof(value)); }

// Normalises a sample unless it is unit already within single-precision rounding. Float
// normalisation is not idempotent: dividing an already normalised quaternion by its
// recomputed length can move its last bits, so a capture file (which holds the normalised
// rotations of the live acquisition) would not play back as exactly the live motion.
void NormalizeUnlessUnit(iQQuaternionData* q) {
  const float squared = q->w * q->w + q->x * q->x + q->y * q->y + q->z * q->z;
  if (fabsf(squared - 1.0f) <= kUnitSquaredLengthTolerance) return;
  QVNormalizeQuaternion(q);
}

void LoadReadings(const unsigned char* entry, int16_t* readings) {
  memcpy(readings, entry, kQVNumRawReadings * sizeof(int16_t));
}

void StoreReadings(unsigned char* entry, const int16_t* readings) {
  memcpy(entry, readings, kQVNumRawReadings * sizeof(int16_t));
}

// The slot after the latest real sample becomes the latest (and current) one.
void AdvanceRing(iQControllerData& c) {
  c.previousSlot = c.latestSlot;
  int next = c.latestSlot + 1;
  if (next >= c.bufferLength || next < 0) next = 0;
  c.currentSlot = next;
  c.latestSlot = next;
}

void CopySlot(iQControllerData& c, int from, int to) {
  memcpy(RotationAt(c, to), RotationAt(c, from), 4 * sizeof(float));
  memcpy(RawAt(c, to), RawAt(c, from), kQVRawReadingBytes);
  if (c.positionHistory != nullptr) memcpy(PositionAt(c, to), PositionAt(c, from), kPositionFloats * sizeof(float));
}

// A controller that held no data before its latest sample has no earlier real sample: the
// previous slot gets the same sample, so that extrapolation holds it instead of continuing
// a "step" from a zero-filled or outdated slot.
void HoldFirstSample(iQControllerData& c, bool hadData) {
  if (!hadData) CopySlot(c, c.currentSlot, c.previousSlot);
}

// Stores one real sample of a frame record (device axes) at a freshly advanced slot, with
// the controller's heading correction. smoothFromPrevious: blend the converted quaternion
// with the one in previousSlot.
void StoreRecordSample(iQControllerData& c, const iQSensorMotionData& record, const QvHeadingCorrection& heading,
                       int index, bool smoothFromPrevious, float smoothing, float minimumWeight) {
  iQQuaternionData q;
  QVConvertDeviceQuaternion(&record.quaternion, &q);
  QVApplyHeadingCorrection(heading, index, &q);
  if (smoothFromPrevious) {
    const iQQuaternionData previous = LoadQuaternion(RotationAt(c, c.previousSlot));
    QVSmoothQuaternion(&q, &previous, &q, smoothing, minimumWeight);
  } else {
    NormalizeUnlessUnit(&q);
  }
  StoreQuaternion(RotationAt(c, c.currentSlot), q);
  memcpy(RawAt(c, c.currentSlot), record.rawData, kQVRawReadingBytes);
  if (c.positionHistory != nullptr) QVConvertDeviceVector(record.auxVector, PositionAt(c, c.currentSlot));
}

// Asks for the ring slots a frame's samples are smoothed from and written to, and the
// current buffers they are exposed in, for the attached controllers among the first
// `sensors`. With many characters in one host these lines are out of the caches on every
// frame, and each sample would otherwise wait for its own misses, one sensor after another.
// A hint only: nothing it touches changes.
void PrefetchSampleSlots(const iQuvoManager& m, int sensors) {
  for (int i = 0; i < sensors; ++i) {
    if (!m.ControllerAttached(i)) continue;
    const iQControllerData& c = m.controllers[i];
    if (c.rotationHistory == nullptr || c.rawHistory == nullptr || c.latestSlot < 0 || c.latestSlot >= c.bufferLength) {
      continue;
    }
    const int next = c.latestSlot + 1 < c.bufferLength ? c.latestSlot + 1 : 0;
    __builtin_prefetch(c.rotationHistory + 4 * c.latestSlot);
    __builtin_prefetch(c.rotationHistory + 4 * next, 1);
    const unsigned char* raw = c.rawHistory + kQVRawReadingBytes * next;
    __builtin_prefetch(raw, 1);
    __builtin_prefetch(raw + kQVRawReadingBytes - 1, 1);
    // The current rotation and raw readings lie back to back (AttachControllerToJoint): the
    // first and the last byte cover both.
    __builtin_prefetch(c.rotation, 1);
    __builtin_prefetch(c.rawReadings + kQVRawReadingBytes - 1, 1);
  }
  // A function of nothing but hints counts as one without effect, and its calls would be
  // dropped; the empty barrier keeps them.
  asm volatile("" ::: "memory");
}

// The current slot becomes the controller's current sample, for the next pose solve.
void ExposeCurrentSlot(iQControllerData& c) {
  if (c.rotation != nullptr) memcpy(c.rotation, RotationAt(c, c.currentSlot), 4 * sizeof(float));
  if (c.rawReadings != nullptr) memcpy(c.rawReadings, RawAt(c, c.currentSlot), kQVRawReadingBytes);
  if (c.type == 6 && c.position != nullptr && c.positionHistory != nullptr) {
    memcpy(c.position, PositionAt(c, c.currentSlot), kPositionFloats * sizeof(float));
  }
  c.updated = 1;
}

void BeginRealSample(iQControllerData& c) {
  c.stale = 0;
  c.hasData = 1;
  c.wrapCount = 0;
  AdvanceRing(c);
}

// 0.5 + 0.25 + ... over n terms (1 - 0.5^n), by halving in single precision.
float DampingFraction(int n) {
  if (n > kMaxDampingTerms) n = kMaxDampingTerms;
  float f = 0.0f;
  float term = 0.5f;
  for (int k = 0; k < n; ++k) {
    f += term;
    term *= 0.5f;
  }
  return f;
}

int16_t ExtrapolateReading(int16_t latest, int16_t previous, float f) {
  const int step = static_cast<int>(static_cast<float>(latest - previous) * f);  // toward zero
  const int value = latest + step;
  // A reading beyond the sensor's range is held at the range's end, not wrapped round.
  if (value < kRawMin) return kRawMin;
  if (value > kRawMax) return kRawMax;
  return static_cast<int16_t>(value);
}

// The controller of a sensor id (low 24 bits, 1-51), or null.
iQControllerData* ControllerOf(iQuvoManager& m, unsigned sensorId) {
  const unsigned id = sensorId & kSensorIdMask;
  if (m.controllers == nullptr || id < 1 || id > static_cast<unsigned>(m.numControllers)) return nullptr;
  return &m.controllers[id - 1];
}

bool ValidJoint(const iQuvoManager& m, int joint) {
  return m.boneJoints != nullptr && joint >= 0 && joint < m.numBoneJoints;
}

// Calls visit(index, controller) for every attached controller below end, in index order;
// the others hold no rings and are never read. A frame carries records for every sensor
// id, of which a character attaches a third or so: the attached bits are walked, not the ids.
template <typename Visit>
void ForEachAttachedBelow(iQuvoManager& m, int end, Visit visit) {
  if (end > m.numControllers) end = m.numControllers;
  for (uint64_t bits = m.attachedControllers; bits != 0; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    if (i >= end) return;
    visit(i, m.controllers[i]);
  }
}

template <typename Visit>
void ForEachAttachedController(iQuvoManager& m, Visit visit) {
  ForEachAttachedBelow(m, m.numControllers, [&visit](int, iQControllerData& c) { visit(c); });
}

}  // namespace

int iQuvoManager::AcquireDeviceData(unsigned extrapolate) {
  if (dataConnection == nullptr || channelId == -2 || controllers == nullptr || numControllers <= 0) return 0;
  const int acquired = channelId == -1 ? AcquireDataFromFile(extrapolate) : AcquireDataFromDorv(extrapolate);
  if (acquired == 0) return 0;
  if (extrapolate != 0) ExterpolateRawData();
  CopyRawDataFromBuffer();
  if (dataConnection->IsRecording() != 0) {
    QVCaptureSample samples[kQVNumControllers];
    QVFillCaptureSamples(controllers, numControllers, samples);
    dataConnection->RecordFrameData(samples, static_cast<unsigned>(frameSkipped));
  }
  return 1;
}

int iQuvoManager::AcquireDataFromFile(unsigned extrapolate) {
  if (dataConnection == nullptr || controllers == nullptr) return 0;
  // The frame count bounds every index handed to the connection; an empty (or unloaded)
  // file has no frame 0 to restart from.
  const int frameCount = dataConnection->GetMocapDataNumber();
  if (frameCount <= 0) return 0;

  const bool inside = fileFrameCursor >= 0 && fileFrameCursor < frameCount;
  frameSkipped = inside ? dataConnection->IsSkipFrame(fileFrameCursor) : 0;
  if (frameSkipped != 0) {
    for (int i = 0; i < numControllers; ++i) {
      iQControllerData& c = controllers[i];
      if (c.jointIndex >= 0 && c.hasData != 0) c.stale = 1;
    }
    ++fileFrameCursor;
    frameTimeMs = -1.0;  // a frame without new data: the recording spaces it by its rate
    return extrapolate != 0 ? 1 : 0;
  }

  iQRawMotionData* frame = inside ? dataConnection->GetMocapData(fileFrameCursor, nullptr) : nullptr;
  if (frame != nullptr) {
    ++fileFrameCursor;
  } else {
    // End of the file: play on from its start, which stays the cursor until the next call
    // (so frame 0 is delivered twice); the solver resets the joint states first.
    fileFrameCursor = 0;
    needsReset = 1;
    frame = dataConnection->GetMocapData(0, nullptr);
    if (frame == nullptr) return 0;
  }
  frameTimeMs = static_cast<double>(frame->timeStamp);
  if (frame->sensors == nullptr) return 1;

  const int sensors = frame->sensorCount < numControllers ? frame->sensorCount : numControllers;
  const bool smooth = smoothEnabled != 0;
  PrefetchSampleSlots(*this, sensors);
  ForEachAttachedBelow(*this, sensors, [this, frame, smooth](int i, iQControllerData& c) {
    const iQSensorMotionData& record = frame->sensors[i];
    if (record.sensorId < 0 || !HasRings(c) || QVCheckNULLQuaternion(&record.quaternion)) return;
    if (QVCheckBeVEKIDeviceOnFoot(static_cast<unsigned>(i + 1)) != 0) footSensorsMissing = 0;
    const bool hadData = c.hasData != 0;
    BeginRealSample(c);
    const iQQuaternionData previous = LoadQuaternion(RotationAt(c, c.previousSlot));
    // A zero-filled previous slot (nothing played yet) is no orientation to smooth from.
    const bool smoothFromPrevious = smooth && !QVCheckNULLQuaternion(&previous);
    StoreRecordSample(c, record, headingCorrection, i, smoothFromPrevious, smoothParam1, smoothParam2);
    HoldFirstSample(c, hadData);
  });
  return 1;
}

int iQuvoManager::AcquireDataFromDorv(unsigned extrapolate) {
  if (dataConnection == nullptr || controllers == nullptr) return 0;
  float delta = 0.0f;  // s since the previous new frame
  iQRawMotionData* frame = dataConnection->GetMocapData(0, &delta);
  if (frame == nullptr) return 0;
  frameTimeMs = QVGetCurrentSystemTick();
  // The connection tells a new frame from the same one handed out again: two host calls
  // can fall within one clock step, yet a frame that arrived between them is new.
  if (dataConnection->IsNewFrame() == 0) {
    frameSkipped = 1;
    return extrapolate != 0 ? 1 : 0;
  }
  frameSkipped = 0;
  if (frame->sensors == nullptr) return 1;

  int sensors = kLiveSensors;
  if (sensors > numControllers) sensors = numControllers;
  if (sensors > frame->sensorCount) sensors = frame->sensorCount;
  const bool smooth = smoothEnabled != 0;
  PrefetchSampleSlots(*this, sensors);
  ForEachAttachedBelow(*this, sensors, [this, frame, smooth, delta](int i, iQControllerData& c) {
    const iQSensorMotionData& record = frame->sensors[i];
    if (!HasRings(c)) return;
    if (record.sensorId < 0) {
      c.hasData = 0;  // the sensor went missing: neither extrapolated nor exposed
      return;
    }
    if (QVCheckNULLQuaternion(&record.quaternion)) return;
    if (QVCheckBeVEKIDeviceOnFoot(static_cast<unsigned>(i + 1)) != 0) footSensorsMissing = 0;
    const bool hadData = c.hasData != 0;
    BeginRealSample(c);
    StoreRecordSample(c, record, headingCorrection, i, smooth && hadData, smoothParam1, smoothParam2);
    HoldFirstSample(c, hadData);
    lastFrameDeltaTime = delta;
  });
  return 1;
}

int iQuvoManager::ResetHeading() {
  if (controllers == nullptr || GetMocapStep() != kQVStepCapturing) return 0;
  iQQuaternionData latest[kQVNumControllers];
  const iQQuaternionData* current[kQVNumControllers] = {};
  int sensors = 0;
  for (int i = 0; i < numControllers && i < kQVNumControllers; ++i) {
    iQControllerData& c = controllers[i];
    if (!HasRings(c) || c.hasData == 0) continue;
    latest[i] = LoadQuaternion(RotationAt(c, c.latestSlot));
    current[i] = &latest[i];
    ++sensors;
  }
  if (sensors == 0) return 0;
  iQQuaternionData undone[kQVNumControllers];
  QVReestimateHeading(&headingCorrection, current, undone);
  // What the rings hold turns alike, so that smoothing and extrapolation go on from the
  // corrected samples without a step.
  for (int i = 0; i < numControllers && i < kQVNumControllers; ++i) {
    if (current[i] == nullptr) continue;
    iQControllerData& c = controllers[i];
    for (int slot = 0; slot < c.bufferLength; ++slot) {
      iQQuaternionData q = LoadQuaternion(RotationAt(c, slot));
      QVMultiplyQuaternion(&q, &undone[i], &q);
      StoreQuaternion(RotationAt(c, slot), q);
    }
    if (c.rotation != nullptr) {
      iQQuaternionData q = LoadQuaternion(c.rotation);
      QVMultiplyQuaternion(&q, &undone[i], &q);
      StoreQuaternion(c.rotation, q);
    }
  }
  plantedFeet.Clear();  // the feet stood where the drifted headings put them
  return 1;
}

void iQuvoManager::ExterpolateRawData() {
  if (controllers == nullptr) return;
  ForEachAttachedController(*this, [](iQControllerData& c) {
    if (!HasRings(c) || c.hasData == 0) return;
    if (c.stale == 0) {
      c.stale = 1;  // fresh this frame; extrapolate from the next frame on
      return;
    }
    int next = c.currentSlot + 1;
    int wraps = c.wrapCount;
    if (next >= c.bufferLength) {
      next = 0;
      ++wraps;
    }
    // The ring is full: keep exposing the last extrapolated sample (and count no wrap, so
    // that a long gap cannot run the counter over).
    if (next == c.previousSlot) return;
    c.currentSlot = next;
    c.wrapCount = wraps;
    const int n = c.bufferLength * c.wrapCount + c.currentSlot - c.latestSlot;  // frames since
    const float f = DampingFraction(n);

    const iQQuaternionData previous = LoadQuaternion(RotationAt(c, c.previousSlot));
    const iQQuaternionData latest = LoadQuaternion(RotationAt(c, c.latestSlot));
    iQQuaternionData predicted;
    QVPredictNextQuaternion(&previous, &latest, f, &predicted);
    StoreQuaternion(RotationAt(c, c.currentSlot), predicted);

    int16_t latestRaw[kQVNumRawReadings];
    int16_t previousRaw[kQVNumRawReadings];
    int16_t raw[kQVNumRawReadings];
    LoadReadings(RawAt(c, c.latestSlot), latestRaw);
    LoadReadings(RawAt(c, c.previousSlot), previousRaw);
    for (int k = 0; k < kQVNumRawReadings; ++k) raw[k] = ExtrapolateReading(latestRaw[k], previousRaw[k], f);
    memcpy(RawAt(c, c.currentSlot), RawAt(c, c.latestSlot), kQVRawReadingBytes);  // the two trailing bytes
    StoreReadings(RawAt(c, c.currentSlot), raw);

    if (c.type == 6 && c.positionHistory != nullptr) {
      const float* l = PositionAt(c, c.latestSlot);
      const float* p = PositionAt(c, c.previousSlot);
      float* out = PositionAt(c, c.currentSlot);
      for (int k = 0; k < kPositionFloats; ++k) out[k] = l[k] + (l[k] - p[k]) * f;
    }
  });
}

int iQuvoManager::CopyRawDataFromBuffer() {
  if (controllers == nullptr) return 0;
  int refreshed = 0;
  ForEachAttachedController(*this, [&refreshed](iQControllerData& c) {
    if (!HasRings(c) || c.hasData == 0) return;
    ExposeCurrentSlot(c);
    ++refreshed;
  });
  return refreshed;
}

void iQuvoManager::ApplyDeviceData(unsigned sensorId, const float* rotation, const float* position) {
  if (rotation == nullptr && position == nullptr) return;
  iQControllerData* controller = ControllerOf(*this, sensorId);
  if (controller == nullptr) return;
  iQControllerData& c = *controller;
  if (!HasRings(c)) return;  // not attached to a joint: nowhere to keep the sample
  frameTimeMs = QVGetCurrentSystemTick();

  // What the call does not carry is carried over from the latest sample, so that the new
  // slot never exposes a stale or zero entry: the latest real sample when there is one,
  // else whatever the controller exposes now (identity and zeros after attaching).
  const bool hadData = c.hasData != 0;
  const int latest = c.latestSlot;
  BeginRealSample(c);
  if (hadData) {
    CopySlot(c, latest, c.currentSlot);
  } else {
    if (c.rotation != nullptr) memcpy(RotationAt(c, c.currentSlot), c.rotation, 4 * sizeof(float));
    if (c.rawReadings != nullptr) memcpy(RawAt(c, c.currentSlot), c.rawReadings, kQVRawReadingBytes);
    if (c.positionHistory != nullptr && c.position != nullptr) {
      memcpy(PositionAt(c, c.currentSlot), c.position, kPositionFloats * sizeof(float));
    }
  }
  if (rotation != nullptr) {
    // Already in library axes: neither converted nor smoothed.
    iQQuaternionData q;
    memcpy(&q, rotation, sizeof(q));
    QVNormalizeQuaternion(&q);
    StoreQuaternion(RotationAt(c, c.currentSlot), q);
  }
  if (position != nullptr && c.positionHistory != nullptr) {
    memcpy(PositionAt(c, c.currentSlot), position, kPositionFloats * sizeof(float));
  }
  HoldFirstSample(c, hadData);
  // The host applies its sample between acquisition and pose solve: the solve must see it
  // now, not one acquisition later (nor never, without a connection to acquire from).
  ExposeCurrentSlot(c);
}

void iQuvoManager::GetDeviceRawData(unsigned sensorId, float* rotation, float* raw, float* position) {
  const unsigned id = sensorId & kSensorIdMask;
  if (id < 1 || id > static_cast<unsigned>(kQVNumControllers)) return;
  // Without a controller array every sensor reads as unattached.
  const iQControllerData* c = ControllerOf(*this, sensorId);

  if (rotation != nullptr) {
    if (c != nullptr && c->rotation != nullptr) {
      memcpy(rotation, c->rotation, 4 * sizeof(float));
    } else {
      rotation[0] = 1.0f;
      rotation[1] = rotation[2] = rotation[3] = 0.0f;
    }
  }
  if (raw != nullptr) {
    if (c != nullptr && c->rawReadings != nullptr) {
      int16_t readings[kQVNumRawReadings];
      LoadReadings(c->rawReadings, readings);
      const float scale[3] = {qvLSBToACC, qvLSBToGYR, qvLSBToMAG};
      for (int k = 0; k < kQVNumRawReadings; ++k) raw[k] = static_cast<float>(readings[k]) * scale[k / 3];
    } else {
      for (int k = 0; k < kQVNumRawReadings; ++k) raw[k] = 0.0f;
    }
  }
  if (position != nullptr) {
    if (c != nullptr && c->position != nullptr) {
      memcpy(position, c->position, kPositionFloats * sizeof(float));
    } else {
      position[0] = position[1] = position[2] = 0.0f;
    }
  }
}

void iQuvoManager::ApplyMotionToJoint(int joint, iQQuaternionData rotation, unsigned recalculate) {
  if (!ValidJoint(*this, joint)) return;
  QVQuaternionToM9(&rotation, boneJoints[joint].localMotion);  // the translation stays
  if (recalculate == 0) return;
  for (int i = 0; i < numBoneJoints; ++i) boneJoints[i].dirty = 1;
  CalculateAllGlobalMatrix();
}

void iQuvoManager::CopyJointDataToBuffer(iQQuaternionData* rotations, float* rootTranslation,
                                         float* previousPositions, float* positions) {
  if (boneJoints == nullptr) return;
  for (int i = 0; i < numBoneJoints; ++i) {
    const iQBoneJoint& joint = boneJoints[i];
    if (rotations != nullptr) QVM9ToQuaternion(joint.localMotion, &rotations[i]);
    if (previousPositions != nullptr) memcpy(previousPositions + 3 * i, joint.previousPosition, 3 * sizeof(float));
    if (positions != nullptr) memcpy(positions + 3 * i, joint.position, 3 * sizeof(float));
  }
  if (rootTranslation != nullptr && ValidJoint(*this, rootJointIndex)) {
    memcpy(rootTranslation, boneJoints[rootJointIndex].localMotion + 9, 3 * sizeof(float));
  }
}

void iQuvoManager::RestoreJointDataFromBuffer(const iQQuaternionData* rotations, const float* rootTranslation,
                                              const float* previousPositions, const float* positions) {
  if (boneJoints == nullptr) return;
  for (int i = 0; i < numBoneJoints; ++i) {
    iQBoneJoint& joint = boneJoints[i];
    if (rotations != nullptr) QVQuaternionToM9(&rotations[i], joint.localMotion);
    if (previousPositions != nullptr) memcpy(joint.previousPosition, previousPositions + 3 * i, 3 * sizeof(float));
    if (positions != nullptr) memcpy(joint.position, positions + 3 * i, 3 * sizeof(float));
  }
  if (rootTranslation != nullptr && ValidJoint(*this, rootJointIndex)) {
    memcpy(boneJoints[rootJointIndex].localMotion + 9, rootTranslation, 3 * sizeof(float));
  }
}
