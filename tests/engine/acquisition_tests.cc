// Device-data acquisition: device axes, the live and capture-file paths into the controller
// rings, damped extrapolation, host samples, the scaled read-back, the pose save/restore and
// the foot sensors.
#include <gtest/gtest.h>
#include <math.h>
#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "engine/QvFootSensors.h"
#include "math/QvDeviceAxes.h"
#include "engine/QvRawScale.h"
#include "engine/iQuvoManager.h"
#include "math/MathAssertions.h"
#include "math/QvQuaternion.h"
#include "math/QvQuaternionMatrix.h"
#include "math/QvQuaternionSmoothing.h"
#include "math/QvVector.h"
#include "support/QvScriptedConnection.h"
#include "support/StandardHumanoid.h"

namespace {

using quvo::test::BuildStandardHumanoid;
using quvo::test::HumanoidBase;
using quvo::test::HumanoidJoints;
using quvo::test::MocapInstance;
using quvo::test::QvScriptedConnection;
using Mode = QvScriptedConnection::Mode;

constexpr float kTol = 1e-5f;
constexpr int kRing = 16;  // qvDefaultNumberBuffer

iQQuaternionData AboutAxis(float degrees, float x, float y, float z) {
  float axis[3] = {x, y, z};
  QVNormalizeVector3(axis);
  iQQuaternionData q;
  QVAngleAxisToQuaternion(degrees * static_cast<float>(M_PI) / 180.0f, axis, &q);
  return q;
}

// What a device quaternion becomes in the library's frame, normalised.
iQQuaternionData Library(const iQQuaternionData& device) {
  iQQuaternionData q;
  QVConvertDeviceQuaternion(&device, &q);
  QVNormalizeQuaternion(&q);
  return q;
}

iQQuaternionData Current(const iQControllerData& c) {
  iQQuaternionData q;
  memcpy(&q, c.rotation, sizeof(q));
  return q;
}

int16_t CurrentRaw(const iQControllerData& c, int k) {
  int16_t r[kQVNumRawReadings];
  memcpy(r, c.rawReadings, sizeof(r));
  return r[k];
}

iQQuaternionData SlotRotation(const iQControllerData& c, int slot) {
  iQQuaternionData q;
  memcpy(&q, c.rotationHistory + 4 * slot, sizeof(q));
  return q;
}

// A started library with the standard humanoid and a scripted connection owned by the
// instance. Smoothing is off unless a test turns it on, so stored values are exact.
class Acquisition : public ::testing::Test {
 protected:
  void Connect(Mode mode) {
    joints = BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    delete m->dataConnection;
    connection = new QvScriptedConnection(mode);
    m->dataConnection = connection;
    if (mode == Mode::kLive) {
      m->AssignChannelID(1);
      connection->SetStep(kQVStepCapturing);
    } else {
      m->AssignChannelID(-1);
      m->fileFrameCursor = 0;
    }
    m->SetSmoothDeviceData(0, 0.0f, 0.1f);
  }

  iQControllerData& Controller(int sensorId) { return m->controllers[sensorId - 1]; }

  // A frame in which the listed sensors deliver q (device axes) and the raw readings.
  iQSensorMotionData* Push(std::initializer_list<int> ids, const iQQuaternionData& q,
                           const int16_t* raw = nullptr, float delta = 0.016f) {
    iQSensorMotionData* records = connection->PushFrame(delta);
    for (int id : ids) QvScriptedConnection::SetSensor(records, id, q, raw);
    return records;
  }

  void ClearUpdated() {
    for (int i = 0; i < m->numControllers; ++i) m->controllers[i].updated = 0;
  }

  MocapInstance m;
  HumanoidJoints joints;
  QvScriptedConnection* connection = nullptr;
};

const iQQuaternionData kIdentity = {1.0f, 0.0f, 0.0f, 0.0f};

// --- Device axes and scale factors --------------------------------------------------------

TEST(DeviceAxes, QuaternionsAndVectors) {
  const float c = cosf(static_cast<float>(M_PI) / 4.0f);
  struct Case {
    iQQuaternionData device;
    iQQuaternionData library;
  } cases[] = {
      {{c, c, 0.0f, 0.0f}, {c, 0.0f, -c, 0.0f}},  // 90 degrees about the device x axis
      {{0.1f, 0.2f, 0.3f, 0.4f}, {0.1f, -0.3f, -0.2f, -0.4f}},
      {{-1.0f, 0.0f, 0.0f, 0.0f}, {-1.0f, 0.0f, 0.0f, 0.0f}},
  };
  for (const Case& k : cases) {
    iQQuaternionData out;
    QVConvertDeviceQuaternion(&k.device, &out);
    EXPECT_QUATERNION_EQ(k.library, out, 0.0);
    iQQuaternionData inPlace = k.device;
    QVConvertDeviceQuaternion(&inPlace, &inPlace);
    EXPECT_QUATERNION_EQ(k.library, inPlace, 0.0);
  }
  float v[3] = {1.0f, 2.0f, 3.0f};
  QVConvertDeviceVector(v, v);
  const float expected[3] = {-2.0f, -1.0f, -3.0f};
  EXPECT_FLOAT3_NEAR(expected, v, 0.0);
}

TEST(DeviceAxes, RotationsAgreeWithVectors) {
  // A device rotation applied to a device vector, converted, equals the converted rotation
  // applied to the converted vector: both mappings describe one change of frame.
  const iQQuaternionData rotations[] = {AboutAxis(90, 1, 0, 0), AboutAxis(33, 0.2f, -1, 0.5f),
                                        AboutAxis(-120, 0, 0, 1)};
  const float v[3] = {0.3f, -0.7f, 1.1f};
  for (const iQQuaternionData& q : rotations) {
    float rotated[3], viaDevice[3], converted[3], viaLibrary[3];
    QVRotateVector(rotated, v, &q);
    QVConvertDeviceVector(rotated, viaDevice);
    QVConvertDeviceVector(v, converted);
    iQQuaternionData lq;
    QVConvertDeviceQuaternion(&q, &lq);
    QVRotateVector(viaLibrary, converted, &lq);
    EXPECT_FLOAT3_NEAR(viaDevice, viaLibrary, kTol);
  }
}

TEST_F(Acquisition, RawReadingsAreScaledPerKind) {
  EXPECT_FLOAT_EQ(qvLSBToACC, 0.00391f);
  EXPECT_FLOAT_EQ(qvLSBToGYR, 0.061f);
  EXPECT_FLOAT_EQ(qvLSBToMAG, 0.0625f);

  Connect(Mode::kLive);
  const int16_t raw[9] = {256, -512, 1000, 100, -200, 16384, 16, -32, 32767};
  Push({3}, AboutAxis(20, 0, 1, 0), raw);
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  float scaled[9];
  m->GetDeviceRawData(3, nullptr, scaled, nullptr);
  const float factor[3] = {0.00391f, 0.061f, 0.0625f};  // accelerometer, gyroscope, magnetometer
  for (int k = 0; k < 9; ++k) EXPECT_FLOAT_EQ(scaled[k], raw[k] * factor[k / 3]) << k;

  // The exported factors are read at every call.
  const float saved = qvLSBToGYR;
  qvLSBToGYR = 2.0f;
  m->GetDeviceRawData(3, nullptr, scaled, nullptr);
  qvLSBToGYR = saved;
  EXPECT_FLOAT_EQ(scaled[4], -400.0f);
}

// --- Refusals ---------------------------------------------------------------------------

TEST(AcquisitionRefusal, NeedsConnectionChannelAndControllers) {
  struct Case {
    const char* what;
    bool skeleton;
    bool connection;
    int channel;
    int step;
  } cases[] = {
      {"no connection", true, false, 1, kQVStepCapturing},
      {"channel none", true, true, -2, kQVStepCapturing},
      {"no controllers", false, true, 1, kQVStepCapturing},
      {"no frame before capture", true, true, 1, kQVStepCaptureStarting},
  };
  for (const Case& c : cases) {
    MocapInstance m(-2);
    if (c.skeleton) BuildStandardHumanoid(*m, HumanoidBase::kReferenceJoint);
    if (c.connection) {
      auto* connection = new QvScriptedConnection(Mode::kLive);
      connection->SetStep(c.step);
      QvScriptedConnection::SetSensor(connection->PushFrame(0.016f), 6, AboutAxis(30, 1, 0, 0));
      m->dataConnection = connection;
    }
    m->ChannelID(c.channel);
    EXPECT_EQ(m->AcquireDeviceData(1), 0) << c.what;
    if (c.skeleton) {
      EXPECT_EQ(m->controllers[5].hasData, 0) << c.what;
    }
  }
}

// --- Live path --------------------------------------------------------------------------

TEST_F(Acquisition, LiveFrameIsStoredInLibraryAxes) {
  Connect(Mode::kLive);
  // 90 degrees about the device x axis, at twice unit length.
  const float h = cosf(static_cast<float>(M_PI) / 4.0f);
  const iQQuaternionData device = {2.0f * h, 2.0f * h, 0.0f, 0.0f};
  const int16_t raw[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  Push({6, 1}, device, raw, 0.02f);
  EXPECT_EQ(m->AcquireDeviceData(0), 1);
  EXPECT_EQ(m->frameSkipped, 0);
  EXPECT_FLOAT_EQ(m->lastFrameDeltaTime, 0.02f);
  for (int id : {6, 1}) {
    const iQControllerData& c = Controller(id);
    EXPECT_QUATERNION_EQ((iQQuaternionData{h, 0.0f, -h, 0.0f}), Current(c), kTol) << id;
    EXPECT_EQ(memcmp(c.rawReadings, raw, sizeof(raw)), 0) << id;
    EXPECT_EQ(c.updated, 1);
    EXPECT_EQ(c.hasData, 1);
  }
  EXPECT_EQ(Controller(3).updated, 0);  // delivered nothing
}

TEST_F(Acquisition, LivePathReadsOnlySensorsUpTo17) {
  Connect(Mode::kLive);
  const iQQuaternionData q = AboutAxis(40, 0, 0, 1);
  Push({17, 18}, q);
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  EXPECT_QUATERNION_EQ(Library(q), Current(Controller(17)), kTol);
  EXPECT_EQ(Controller(18).hasData, 0);
  EXPECT_QUATERNION_EQ(kIdentity, Current(Controller(18)), 0.0);
}

TEST(FootSensors, AreSensors16And17) {
  for (unsigned id = 0; id <= 52; ++id) {
    EXPECT_EQ(QVCheckBeVEKIDeviceOnFoot(id), (id == 16 || id == 17) ? 1 : 0) << id;
  }
}

TEST_F(Acquisition, FootSensorsClearFootSensorsMissing) {
  struct Case {
    int sensor;
    int missing;
  } cases[] = {{16, 0}, {17, 0}, {7, 1}, {9, 1}, {18, 1}};
  for (const Case& c : cases) {
    Connect(Mode::kLive);
    m->footSensorsMissing = 1;
    Push({c.sensor}, AboutAxis(10, 1, 0, 0));
    m->AcquireDeviceData(0);
    EXPECT_EQ(m->footSensorsMissing, c.missing) << c.sensor;
  }
}

TEST_F(Acquisition, LiveMissingAndNullRecords) {
  Connect(Mode::kLive);
  const iQQuaternionData q = AboutAxis(25, 1, 0, 0);
  Push({6, 1}, q);
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  ClearUpdated();

  // Sensor 6 is missing from the next frame, sensor 1 sends a null orientation.
  iQSensorMotionData* records = Push({}, kIdentity);
  QvScriptedConnection::SetSensor(records, 1, iQQuaternionData{0.9f, 5e-6f, -5e-6f, 0.0f});
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  EXPECT_EQ(Controller(6).hasData, 0);
  EXPECT_EQ(Controller(6).updated, 0);  // no longer exposed
  EXPECT_EQ(Controller(1).hasData, 1);
  EXPECT_EQ(Controller(1).updated, 1);  // exposes its previous sample
  EXPECT_QUATERNION_EQ(Library(q), Current(Controller(1)), kTol);
}

TEST_F(Acquisition, NullQuaternionThreshold) {
  struct Case {
    iQQuaternionData q;
    bool stored;
  } cases[] = {
      {{1.0f, 0.0f, 0.0f, 0.0f}, false},
      {{-1.0f, 0.0f, 0.0f, 0.0f}, false},
      {{0.9f, 9e-6f, -9e-6f, 9e-6f}, false},
      {{1.0f, 2e-5f, 0.0f, 0.0f}, true},
      {{1.0f, 0.0f, 0.0f, -2e-5f}, true},
  };
  for (const Case& c : cases) {
    Connect(Mode::kLive);
    Push({2}, c.q);
    m->AcquireDeviceData(0);
    EXPECT_EQ(Controller(2).hasData, c.stored ? 1 : 0) << c.q;
  }
}

// --- Extrapolation ----------------------------------------------------------------------

// Sensor 6 with two real samples, P then L, a 20-degree step about the device y axis.
class Extrapolation : public Acquisition {
 protected:
  const iQQuaternionData p = AboutAxis(10, 0, 1, 0);
  const iQQuaternionData l = AboutAxis(30, 0, 1, 0);
};

TEST_F(Extrapolation, LiveNoNewFrame) {
  for (unsigned extrapolate : {0u, 1u}) {
    Connect(Mode::kLive);
    Push({6}, p);
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    Push({6}, l);
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    ClearUpdated();

    // Nothing pushed since: the connection hands out the same frame again.
    EXPECT_EQ(m->AcquireDeviceData(extrapolate), extrapolate != 0 ? 1 : 0) << extrapolate;
    EXPECT_EQ(m->frameSkipped, 1);
    const iQControllerData& c = Controller(6);
    if (extrapolate == 0) {
      EXPECT_EQ(c.updated, 0);
      EXPECT_QUATERNION_EQ(Library(l), Current(c), kTol);
    } else {
      iQQuaternionData expected;
      const iQQuaternionData lp = Library(p), ll = Library(l);
      QVPredictNextQuaternion(&lp, &ll, 0.5f, &expected);
      EXPECT_EQ(c.updated, 1);
      EXPECT_QUATERNION_EQ(expected, Current(c), kTol);
      EXPECT_ROTATION_EQ(Library(AboutAxis(40, 0, 1, 0)), Current(c), 1e-4);  // half a 20-degree step
    }
  }
}

TEST_F(Extrapolation, DampingHalvesEachFrame) {
  Connect(Mode::kLive);
  const int16_t rawP[9] = {7, -7, 0, 30000, -30000, 32767, 100, 0, 0};
  const int16_t rawL[9] = {10, -10, 0, 32000, -32000, -32768, 100, 0, 0};
  Push({6}, p, rawP);
  m->AcquireDeviceData(1);
  Push({6}, l, rawL);
  m->AcquireDeviceData(1);

  // Raw: L + trunc((L - P) f), the difference as an integer, held within the int16 range.
  struct Step {
    float f;
    int16_t raw[6];
  } steps[] = {
      {0.5f, {11, -11, 0, 32767, -32768, -32768}},  // 1.5 -> 1, -1.5 -> -1 (toward zero)
      {0.75f, {12, -12, 0, 32767, -32768, -32768}},
      {0.875f, {12, -12, 0, 32767, -32768, -32768}},
  };
  const iQQuaternionData lp = Library(p), ll = Library(l);
  for (const Step& s : steps) {
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    iQQuaternionData expected;
    QVPredictNextQuaternion(&lp, &ll, s.f, &expected);
    const iQControllerData& c = Controller(6);
    EXPECT_QUATERNION_EQ(expected, Current(c), kTol) << s.f;
    for (int k = 0; k < 6; ++k) EXPECT_EQ(CurrentRaw(c, k), s.raw[k]) << "f " << s.f << " reading " << k;
    EXPECT_EQ(CurrentRaw(c, 6), 100);  // no change between the real samples: held
  }
}

TEST_F(Extrapolation, FullRingKeepsTheLastExtrapolatedSample) {
  // realSamples after attaching put latestSlot at realSamples - 1; the run of extrapolated
  // samples stops at the slot before previousSlot. With 5 it wraps past the ring's end
  // (slots 5-15, then 0-2); with 2 it ends at slot 15 and the next step would wrap onto
  // previousSlot 0.
  struct Case {
    int realSamples;
    int lastSlot;
    int wrapCount;
  } cases[] = {{5, 2, 1}, {2, 15, 0}};
  for (const Case& k : cases) {
    Connect(Mode::kLive);
    for (int s = 0; s < k.realSamples; ++s) {
      const int16_t raw[9] = {static_cast<int16_t>(s == k.realSamples - 1 ? 0 : -16384)};
      Push({6}, AboutAxis(5.0f * (s + 1), 1, 0, 0), raw);
      ASSERT_EQ(m->AcquireDeviceData(1), 1);
    }
    const iQControllerData& c = Controller(6);
    const int latest = k.realSamples - 1;
    ASSERT_EQ(c.latestSlot, latest);

    // One step of 16384 LSB damped: 16384 (1 - 2^-n) after n frames, exact up to n = 14.
    int16_t last = 0;
    iQQuaternionData lastRotation{};
    for (int n = 1; n <= 17; ++n) {
      ASSERT_EQ(m->AcquireDeviceData(1), 1);
      if (n <= 14) {
        EXPECT_EQ(CurrentRaw(c, 0), 16384 - (16384 >> n)) << k.realSamples << " n " << n;
        EXPECT_EQ(c.currentSlot, (latest + n) % kRing) << k.realSamples << " n " << n;
        last = CurrentRaw(c, 0);
        lastRotation = Current(c);
      } else {
        EXPECT_EQ(c.currentSlot, k.lastSlot) << k.realSamples << " n " << n;
        EXPECT_EQ(CurrentRaw(c, 0), last);
        EXPECT_QUATERNION_EQ(lastRotation, Current(c), 0.0);
        EXPECT_EQ(c.wrapCount, k.wrapCount) << k.realSamples << " n " << n;  // a full ring counts no wraps
      }
    }

    // A real sample ends the run: the next extrapolation is half a step again.
    const int16_t raw[9] = {100};
    Push({6}, AboutAxis(30, 1, 0, 0), raw);
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    EXPECT_EQ(CurrentRaw(c, 0), 100 + 50) << k.realSamples;  // from the last real sample, raw 0
  }
}

TEST_F(Extrapolation, NullOrientationIsExtrapolatedFromEarlierSamples) {
  Connect(Mode::kLive);
  Push({6}, p);
  m->AcquireDeviceData(1);
  Push({6}, l);
  m->AcquireDeviceData(1);
  Push({6}, kIdentity);  // a new frame whose sensor 6 orientation counts as null
  ASSERT_EQ(m->AcquireDeviceData(1), 1);
  iQQuaternionData expected;
  const iQQuaternionData lp = Library(p), ll = Library(l);
  QVPredictNextQuaternion(&lp, &ll, 0.5f, &expected);
  EXPECT_QUATERNION_EQ(expected, Current(Controller(6)), kTol);
}

TEST_F(Extrapolation, SingleSampleIsHeldNotContinuedFromZero) {
  // After the first sample (or the first after a gap) there is no earlier real sample: the
  // extrapolation holds it instead of continuing a step from the zero-filled ring.
  for (Mode mode : {Mode::kLive, Mode::kFile}) {
    Connect(mode);
    const int16_t raw[9] = {4096, -1000, 0, 0, 0, 0, 0, 0, 500};
    iQSensorMotionData* records = Push({6, 18}, l, raw);
    records[17].auxVector[0] = 2.0f;
    records[17].auxVector[1] = 3.0f;
    if (mode == Mode::kFile) {
      Push({}, kIdentity);
      connection->SetSkipFrame(1, 1);
    }
    ASSERT_EQ(m->AcquireDeviceData(1), 1);
    ASSERT_EQ(m->AcquireDeviceData(1), 1);  // live: no new frame; file: a skipped frame
    const iQControllerData& c = Controller(6);
    EXPECT_QUATERNION_EQ(Library(l), Current(c), kTol);
    EXPECT_EQ(CurrentRaw(c, 0), 4096);
    EXPECT_EQ(CurrentRaw(c, 1), -1000);
    EXPECT_EQ(CurrentRaw(c, 8), 500);
    if (mode == Mode::kFile) {
      const float position[3] = {-3.0f, -2.0f, 0.0f};
      EXPECT_FLOAT3_NEAR(position, Controller(18).position, 0.0);
    }
  }

  // Live, after a gap: the step from before the gap is not continued either.
  Connect(Mode::kLive);
  Push({6}, p);
  m->AcquireDeviceData(1);
  Push({}, kIdentity);  // sensor 6 missing
  m->AcquireDeviceData(1);
  Push({6}, l);
  m->AcquireDeviceData(1);
  ASSERT_EQ(m->AcquireDeviceData(1), 1);  // no new frame
  EXPECT_QUATERNION_EQ(Library(l), Current(Controller(6)), kTol);
}

// --- Smoothing --------------------------------------------------------------------------

TEST_F(Acquisition, FirstSampleAfterAttachIsNotSmoothed) {
  const iQQuaternionData first = AboutAxis(60, 1, 0, 0);
  const iQQuaternionData second = AboutAxis(90, 1, 0, 0);
  for (Mode mode : {Mode::kLive, Mode::kFile}) {
    Connect(mode);
    m->SetSmoothDeviceData(1, 0.5f, 0.1f);
    Push({6}, first);
    ASSERT_EQ(m->AcquireDeviceData(0), 1);
    EXPECT_QUATERNION_EQ(Library(first), Current(Controller(6)), kTol);

    Push({6}, second);
    ASSERT_EQ(m->AcquireDeviceData(0), 1);
    iQQuaternionData expected;
    const iQQuaternionData a = Library(first), b = Library(second);
    QVSmoothQuaternion(&expected, &a, &b, 0.5f, 0.1f);
    EXPECT_QUATERNION_EQ(expected, Current(Controller(6)), kTol);
    EXPECT_GT(fabsf(Current(Controller(6)).y - b.y), 1e-3f);  // the blend did hold it back
  }

  // Live, the first sample after the sensor went missing is not blended with the old one.
  Connect(Mode::kLive);
  m->SetSmoothDeviceData(1, 0.5f, 0.1f);
  Push({6}, first);
  m->AcquireDeviceData(0);
  Push({}, kIdentity);
  m->AcquireDeviceData(0);
  Push({6}, second);
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  EXPECT_QUATERNION_EQ(Library(second), Current(Controller(6)), kTol);
}

// --- Capture-file path ------------------------------------------------------------------

// A recording connection: every index that acquisition hands to the file connection.
class IndexRecordingConnection : public QvScriptedConnection {
 public:
  IndexRecordingConnection() : QvScriptedConnection(Mode::kFile) {}
  iQRawMotionData* GetMocapData(int index, float* delta) override {
    indices.push_back(index);
    return QvScriptedConnection::GetMocapData(index, delta);
  }
  int IsSkipFrame(int index) override {
    indices.push_back(index);
    return QvScriptedConnection::IsSkipFrame(index);
  }
  std::vector<int> indices;
};

TEST_F(Acquisition, FileEndRestartsAtFrameZeroTwice) {
  Connect(Mode::kFile);
  const float angles[3] = {10, 20, 30};
  for (float a : angles) Push({6}, AboutAxis(a, 0, 0, 1));
  m->needsReset = 0;

  struct Expect {
    float angle;
    int cursor;
    int needsReset;
  } expects[] = {{10, 1, 0}, {20, 2, 0}, {30, 3, 0}, {10, 0, 1}, {10, 1, 1}, {20, 2, 1}};
  for (const Expect& e : expects) {
    ASSERT_EQ(m->AcquireDeviceData(0), 1);
    EXPECT_QUATERNION_EQ(Library(AboutAxis(e.angle, 0, 0, 1)), Current(Controller(6)), kTol) << e.angle;
    EXPECT_EQ(m->fileFrameCursor, e.cursor);
    EXPECT_EQ(m->needsReset, e.needsReset);
  }
}

TEST_F(Acquisition, FileIndicesStayInsideTheFile) {
  for (int frames : {0, 3}) {
    Connect(Mode::kFile);
    auto* recording = new IndexRecordingConnection;
    delete m->dataConnection;
    m->dataConnection = connection = recording;
    for (int f = 0; f < frames; ++f) Push({6}, AboutAxis(10.0f * (f + 1), 1, 0, 0));
    if (frames > 0) connection->SetSkipFrame(frames - 1, 1);  // a skipped last frame
    m->fileFrameCursor = frames + 2;  // a cursor past the end, as after a shorter file
    m->needsReset = 0;
    for (int call = 0; call < 8; ++call) {
      const int result = m->AcquireDeviceData(1);
      if (frames == 0) {
        EXPECT_EQ(result, 0) << call;
      }
    }
    for (int index : recording->indices) {
      EXPECT_GE(index, 0) << frames;
      EXPECT_LT(index, frames) << frames;
    }
    if (frames == 0) {
      EXPECT_EQ(Controller(6).hasData, 0);
      EXPECT_EQ(Controller(6).updated, 0);
      EXPECT_EQ(m->needsReset, 0);  // nothing to restart from
    } else {
      EXPECT_EQ(m->needsReset, 1);
      EXPECT_EQ(Controller(6).hasData, 1);
    }
  }
}

TEST_F(Acquisition, FileFrameHoldsOnlySensorCountRecords) {
  Connect(Mode::kFile);
  Push({6, 18}, AboutAxis(20, 1, 0, 0));
  connection->GetMocapData(0, nullptr)->sensorCount = 10;  // a frame of sensors 1-10
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  EXPECT_EQ(Controller(6).hasData, 1);
  EXPECT_EQ(Controller(18).hasData, 0);
}

TEST_F(Acquisition, FileSkippedFrames) {
  for (unsigned extrapolate : {0u, 1u}) {
    Connect(Mode::kFile);
    const iQQuaternionData q0 = AboutAxis(10, 1, 0, 0), q1 = AboutAxis(20, 1, 0, 0);
    const iQQuaternionData q3 = AboutAxis(50, 1, 0, 0);
    Push({6}, q0);
    Push({6}, q1);
    Push({6}, AboutAxis(99, 1, 0, 0));
    Push({6}, q3);
    connection->SetSkipFrame(2, 1);
    ASSERT_EQ(m->AcquireDeviceData(extrapolate), 1);
    ASSERT_EQ(m->AcquireDeviceData(extrapolate), 1);
    ClearUpdated();

    EXPECT_EQ(m->AcquireDeviceData(extrapolate), extrapolate != 0 ? 1 : 0) << extrapolate;
    EXPECT_EQ(m->frameSkipped, 1);
    EXPECT_EQ(m->fileFrameCursor, 3);
    EXPECT_EQ(Controller(6).stale, 1);
    if (extrapolate != 0) {
      iQQuaternionData expected;
      const iQQuaternionData a = Library(q0), b = Library(q1);
      QVPredictNextQuaternion(&a, &b, 0.5f, &expected);
      EXPECT_QUATERNION_EQ(expected, Current(Controller(6)), kTol);
    } else {
      EXPECT_EQ(Controller(6).updated, 0);
      EXPECT_QUATERNION_EQ(Library(q1), Current(Controller(6)), kTol);
    }

    ASSERT_EQ(m->AcquireDeviceData(extrapolate), 1);  // frame 3; the skipped data never shows
    EXPECT_EQ(m->frameSkipped, 0);
    EXPECT_QUATERNION_EQ(Library(q3), Current(Controller(6)), kTol);
  }
}

TEST_F(Acquisition, FilePositionsAndTheirExtrapolation) {
  Connect(Mode::kFile);
  const float aux[2][3] = {{1.0f, 2.0f, 3.0f}, {1.5f, 2.0f, 2.0f}};  // device axes
  for (const float* v : aux) {
    iQSensorMotionData* records = Push({18}, AboutAxis(15, 1, 0, 0));
    memcpy(records[17].auxVector, v, sizeof(float) * 3);
  }
  Push({}, kIdentity);
  connection->SetSkipFrame(2, 1);

  ASSERT_EQ(m->AcquireDeviceData(1), 1);
  ASSERT_EQ(m->AcquireDeviceData(1), 1);
  const float latest[3] = {-2.0f, -1.5f, -2.0f};
  EXPECT_FLOAT3_NEAR(latest, Controller(18).position, 0.0);
  float read[3];
  m->GetDeviceRawData(18, nullptr, nullptr, read);
  EXPECT_FLOAT3_NEAR(latest, read, 0.0);

  ASSERT_EQ(m->AcquireDeviceData(1), 1);  // skipped: L + (L - P) / 2
  const float extrapolated[3] = {-2.0f, -1.75f, -1.5f};
  EXPECT_FLOAT3_NEAR(extrapolated, Controller(18).position, kTol);
}

// --- Host samples -------------------------------------------------------------------------

TEST_F(Acquisition, ApplyDeviceDataAddressing) {
  struct Case {
    unsigned id;
    int sensor;  // the controller addressed, 0 none
  } cases[] = {{5u, 5}, {5u | 0xAB000000u, 5}, {5u | 0xFF000000u, 5}, {0u, 0},
               {52u, 0}, {0x01000000u, 0}, {51u | 0x7F000000u, 0}};  // 51 is not attached
  const float rotation[4] = {2.0f, 0.0f, 0.0f, 2.0f};  // library axes, not unit length
  for (const Case& c : cases) {
    Connect(Mode::kLive);
    m->ApplyDeviceData(c.id, rotation, nullptr);
    for (int s = 1; s <= kQVNumControllers; ++s) {
      EXPECT_EQ(Controller(s).hasData, s == c.sensor ? 1 : 0) << c.id << " sensor " << s;
    }
    if (c.sensor == 0) continue;
    float out[4];
    m->GetDeviceRawData(c.id, out, nullptr, nullptr);  // exposed at once, unconverted
    const float h = sqrtf(0.5f);
    const float expected[4] = {h, 0.0f, 0.0f, h};
    EXPECT_ARRAY_NEAR(expected, out, 4, kTol);
    EXPECT_EQ(Controller(c.sensor).updated, 1);
  }
}

TEST_F(Acquisition, ApplyDeviceDataIgnoresUnattachedAndEmptyCalls) {
  Connect(Mode::kLive);
  const float rotation[4] = {1.0f, 0.0f, 0.0f, 0.0f};
  const float position[3] = {1.0f, 2.0f, 3.0f};
  m->ApplyDeviceData(14, rotation, position);  // 14 is attached to no joint: no rings
  EXPECT_EQ(Controller(14).hasData, 0);
  const int latest = Controller(6).latestSlot;
  m->ApplyDeviceData(6, nullptr, nullptr);
  EXPECT_EQ(Controller(6).latestSlot, latest);
  EXPECT_EQ(Controller(6).hasData, 0);
}

TEST_F(Acquisition, ApplyDeviceDataCarriesWhatItDoesNotBring) {
  Connect(Mode::kFile);
  const iQQuaternionData q = AboutAxis(45, 0, 1, 0);
  const int16_t raw[9] = {11, 22, 33, 44, 55, 66, 77, 88, 99};
  iQSensorMotionData* records = Push({18}, q, raw);
  records[17].auxVector[0] = 4.0f;
  ASSERT_EQ(m->AcquireDeviceData(0), 1);
  const iQControllerData& c = Controller(18);

  const float moved[3] = {0.5f, 0.25f, 1.0f};
  m->ApplyDeviceData(18, nullptr, moved);  // position only
  EXPECT_QUATERNION_EQ(Library(q), SlotRotation(c, c.currentSlot), kTol);
  EXPECT_QUATERNION_EQ(Library(q), Current(c), kTol);
  EXPECT_EQ(memcmp(c.rawReadings, raw, sizeof(raw)), 0);
  EXPECT_FLOAT3_NEAR(moved, c.position, 0.0);

  const float turned[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  m->ApplyDeviceData(18, turned, nullptr);  // rotation only: the position stays
  EXPECT_FLOAT3_NEAR(moved, c.position, 0.0);
  EXPECT_EQ(memcmp(c.rawReadings, raw, sizeof(raw)), 0);

  // A fresh controller that gets only a position exposes the identity, not a zero slot.
  const float there[3] = {1.0f, 1.0f, 0.0f};
  Connect(Mode::kLive);
  m->ApplyDeviceData(18, nullptr, there);
  EXPECT_QUATERNION_EQ(kIdentity, Current(Controller(18)), 0.0);
  EXPECT_FLOAT3_NEAR(there, Controller(18).position, 0.0);
}

TEST_F(Acquisition, ApplyDeviceDataStartsANewExtrapolationRun) {
  Connect(Mode::kLive);
  for (int s = 1; s <= 3; ++s) {  // real samples in slots 0-2
    Push({6}, AboutAxis(0.5f * s, 0, 0, 1));
    m->AcquireDeviceData(1);
  }
  for (int n = 0; n < 14; ++n) m->AcquireDeviceData(1);  // a run that wraps past slot 15
  ASSERT_EQ(Controller(6).wrapCount, 1);

  // Host samples in library axes: 10 and 30 degrees about z.
  const float r2[4] = {cosf(0.5f * 10.0f * static_cast<float>(M_PI) / 180.0f), 0.0f, 0.0f,
                       sinf(0.5f * 10.0f * static_cast<float>(M_PI) / 180.0f)};
  const float r3[4] = {cosf(0.5f * 30.0f * static_cast<float>(M_PI) / 180.0f), 0.0f, 0.0f,
                       sinf(0.5f * 30.0f * static_cast<float>(M_PI) / 180.0f)};
  const iQQuaternionData q2 = {r2[0], r2[1], r2[2], r2[3]}, q3 = {r3[0], r3[1], r3[2], r3[3]};
  m->ApplyDeviceData(6, r2, nullptr);
  m->AcquireDeviceData(1);  // fresh: exposes q2
  m->ApplyDeviceData(6, r3, nullptr);
  m->AcquireDeviceData(1);
  ASSERT_EQ(m->AcquireDeviceData(1), 1);  // the first extrapolated sample: half a step
  iQQuaternionData expected;
  QVPredictNextQuaternion(&q2, &q3, 0.5f, &expected);
  EXPECT_QUATERNION_EQ(expected, Current(Controller(6)), kTol);
}

TEST_F(Acquisition, GetDeviceRawDataDefaults) {
  Connect(Mode::kLive);
  float rotation[4], raw[9], position[3];
  for (float& v : rotation) v = 7.0f;
  for (float& v : raw) v = 7.0f;
  for (float& v : position) v = 7.0f;
  m->GetDeviceRawData(14, rotation, raw, position);  // unattached
  const float identity[4] = {1, 0, 0, 0}, zeros[9] = {};
  EXPECT_ARRAY_NEAR(identity, rotation, 4, 0.0);
  EXPECT_ARRAY_NEAR(zeros, raw, 9, 0.0);
  EXPECT_ARRAY_NEAR(zeros, position, 3, 0.0);

  // Attached, before any sample: identity and zeros too; a sensor without a position
  // reads (0, 0, 0).
  for (float& v : position) v = 7.0f;
  m->GetDeviceRawData(6, rotation, raw, position);
  EXPECT_ARRAY_NEAR(identity, rotation, 4, 0.0);
  EXPECT_ARRAY_NEAR(zeros, raw, 9, 0.0);
  EXPECT_ARRAY_NEAR(zeros, position, 3, 0.0);

  for (unsigned id : {0u, 52u}) {
    rotation[0] = 7.0f;
    m->GetDeviceRawData(id, rotation, nullptr, nullptr);
    EXPECT_EQ(rotation[0], 7.0f) << id;  // outside 1-51: nothing written
  }
}

// --- Joint motion and the pose buffers -------------------------------------------------

TEST_F(Acquisition, ApplyMotionToJoint) {
  Connect(Mode::kLive);
  iQBoneJoint& arm = m->boneJoints[joints.leftArm];
  const iQBoneJoint& hand = m->boneJoints[joints.leftHand];
  float translation[3], handBefore[12];
  memcpy(translation, arm.localMotion + 9, sizeof(translation));
  memcpy(handBefore, hand.globalMotion, sizeof(handBefore));
  const iQQuaternionData q = AboutAxis(90, 0, 0, 1);

  m->ApplyMotionToJoint(joints.leftArm, q, 0);
  float m9[9];
  QVQuaternionToM9(&q, m9);
  EXPECT_ARRAY_NEAR(m9, arm.localMotion, 9, 0.0);
  EXPECT_FLOAT3_NEAR(translation, arm.localMotion + 9, 0.0);
  EXPECT_ARRAY_NEAR(handBefore, hand.globalMotion, 12, 0.0);  // not recalculated

  m->ApplyMotionToJoint(joints.leftArm, q, 1);
  // The forearm and hand (0.28 + 0.25 along +x) now point along +y from the arm.
  const float* armAt = arm.globalMotion + 9;
  const float expectedHand[3] = {armAt[0], armAt[1] + 0.53f, armAt[2]};
  EXPECT_FLOAT3_NEAR(expectedHand, hand.globalMotion + 9, kTol);

  m->ApplyMotionToJoint(-1, q, 1);  // invalid indices do nothing
  m->ApplyMotionToJoint(m->numBoneJoints, q, 1);
}

TEST_F(Acquisition, JointDataRoundTrip) {
  Connect(Mode::kLive);
  const int n = m->numBoneJoints;
  for (int i = 0; i < n; ++i) {
    iQBoneJoint& joint = m->boneJoints[i];
    m->ApplyMotionToJoint(i, AboutAxis(7.0f * (i + 1), 1.0f, 0.5f * i, -0.3f), 0);
    for (int k = 0; k < 3; ++k) {
      joint.position[k] = 0.1f * i + k;
      joint.previousPosition[k] = -0.1f * i - k;
    }
  }
  float* rootT = m->boneJoints[m->rootJointIndex].localMotion + 9;
  rootT[0] = 0.25f;
  rootT[1] = -0.5f;

  std::vector<iQQuaternionData> rotations(n);
  std::vector<float> previous(3 * n), positions(3 * n), saved(12 * n);
  float root[3];
  for (int i = 0; i < n; ++i) memcpy(&saved[12 * i], m->boneJoints[i].localMotion, 12 * sizeof(float));
  std::vector<float> savedPositions(3 * n);
  for (int i = 0; i < n; ++i) memcpy(&savedPositions[3 * i], m->boneJoints[i].position, 3 * sizeof(float));
  for (int i = 0; i < n; ++i) m->boneJoints[i].dirty = 0;
  m->CopyJointDataToBuffer(rotations.data(), root, previous.data(), positions.data());
  EXPECT_NEAR(root[0], 0.25f, 0.0);
  EXPECT_NEAR(root[1], -0.5f, 0.0);
  EXPECT_EQ(m->boneJoints[0].dirty, 0);  // copying marks nothing

  // Scramble the pose, then restore everything but the positions.
  for (int i = 0; i < n; ++i) {
    m->ApplyMotionToJoint(i, kIdentity, 0);
    m->boneJoints[i].position[0] = m->boneJoints[i].previousPosition[0] = 99.0f;
  }
  rootT[0] = rootT[1] = 42.0f;
  m->RestoreJointDataFromBuffer(rotations.data(), root, previous.data(), nullptr);
  for (int i = 0; i < n; ++i) {
    const iQBoneJoint& joint = m->boneJoints[i];
    EXPECT_ARRAY_NEAR(&saved[12 * i], joint.localMotion, 9, kTol) << i;
    EXPECT_FLOAT3_NEAR(&previous[3 * i], joint.previousPosition, 0.0);
    EXPECT_EQ(joint.position[0], 99.0f);  // the skipped array
    EXPECT_EQ(joint.dirty, 0);
  }
  EXPECT_ARRAY_NEAR(&saved[12 * m->rootJointIndex + 9], rootT, 3, 0.0);

  m->RestoreJointDataFromBuffer(nullptr, nullptr, nullptr, positions.data());
  for (int i = 0; i < n; ++i) EXPECT_FLOAT3_NEAR(&savedPositions[3 * i], m->boneJoints[i].position, 0.0);
}

}  // namespace
