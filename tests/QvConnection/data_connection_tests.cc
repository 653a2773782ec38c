// The data connection base: defaults, the data-format gate, frame timing, the error path,
// Disconnect, the device queries, the frame and device records and the hub sensor mask.
#include <gtest/gtest.h>
#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QvConnection/iQDataConnection.h"
#include "runtime/QvLog.h"

namespace {

// The smallest concrete connection; withDevices makes it allocate the frame and the device
// table as the live kinds do. It leaves them to the base destructor to release.
class ProbeConnection : public iQDataConnection {
 public:
  // Passing false skips both allocations, which leaves the null pointers and zero counts that the
  // tests without a device table rely on.
  explicit ProbeConnection(bool withDevices = true) {
    if (withDevices) {
      AllocateFrameRecords();
      AllocateDeviceTable();
    }
  }
  int GetMocapDataNumber() override { return 0; }
  iQRawMotionData* GetMocapData(int, float*) override { return nullptr; }
  int GetMocapDataFPS() override { return -1; }
  int SendCommand(unsigned char*, int) override { return 0; }
  int IsAvailable() override { return 1; }
  int Update() override { return 1; }

  // The loop runs to deviceCount, so it touches nothing on a connection without a table, and only
  // the leading entries if a test has lowered the count.
  void SetAllDevices(int connected, int calibrated) {
    for (int i = 0; i < deviceStatus.deviceCount; ++i) {
      deviceStatus.devices[i].connected = connected;
      deviceStatus.devices[i].calibrated = calibrated;
    }
  }

  using iQDataConnection::AllocateDeviceTable;
  using iQDataConnection::AllocateFrameRecords;
  using iQDataConnection::HandOutFrame;
  using iQDataConnection::ReleaseDeviceTable;
  using iQDataConnection::ReleaseFrameRecords;
  using iQDataConnection::channelId;
  using iQDataConnection::checkStartTick;
  using iQDataConnection::connectionKind;
  using iQDataConnection::delayedConnect;
  using iQDataConnection::deviceStatus;
  using iQDataConnection::extraSensorCount;
  using iQDataConnection::frame;
  using iQDataConnection::hubHeadings;
  using iQDataConnection::hubVersion;
  using iQDataConnection::lastFrameTick;
  using iQDataConnection::linkLost;
  using iQDataConnection::linkUp;
  using iQDataConnection::mocapStep;
  using iQDataConnection::newFrame;
  using iQDataConnection::portMask;
  using iQDataConnection::transponderVersion;
  using iQDataConnection::unitVersion;
};

// One recorded call. The user pointer is kept with the arguments so that a test can check that the
// pointer it bound is the one handed back.
struct ErrorReport {
  int channel, port, code;
  unsigned char detail;
  void* user;
};
struct ErrorRecorder {
  std::vector<ErrorReport> calls;
};
// Casts user back to the recorder, so the pointer bound together with this callback must be an
// ErrorRecorder that outlives the calls.
void RecordError(int channel, int port, int code, unsigned char detail, void* user) {
  static_cast<ErrorRecorder*>(user)->calls.push_back({channel, port, code, detail, user});
}

struct ConnectReport {
  int channel;
  unsigned status;
  void* user;
};
struct ConnectRecorder {
  std::vector<ConnectReport> calls;
};
void RecordConnect(int channel, unsigned status, void* user) {
  static_cast<ConnectRecorder*>(user)->calls.push_back({channel, status, user});
}

// The log callback receives only the line and no user pointer, so the target vector has to be
// reached through a global. CollectLogLine does not check it for null; it may run only while a
// LogCapture lives.
std::vector<std::string>* gLogLines = nullptr;
void CollectLogLine(const char* line) { gLogLines->push_back(line); }

// Captures every log line while it lives.
class LogCapture {
 public:
  // The target is set before the callback is bound, and the destructor undoes the two in the
  // opposite order, so a bound callback has a vector to write to. Use one capture at a time: a
  // second would take over the target, and its end would unbind both.
  LogCapture() {
    gLogLines = &lines;
    QvBindDebugLogCallback(CollectLogLine);
  }
  ~LogCapture() {
    QvBindDebugLogCallback(nullptr);
    gLogLines = nullptr;
  }
  // Lines whose message (after "QUVO-DebugLog ") starts with the connection's prefix and
  // ends in text.
  int CountErrorCallLines(const std::string& text) const {
    const std::string head = "QUVO-DebugLog [iQDataConnection.cc][ErrorCall][";
    int count = 0;
    for (const std::string& line : lines) {
      if (line.compare(0, head.size(), head) != 0) continue;
      // The text has to fill the whole stretch between "]: " and " - ", so searching for
      // "ErrorCall 1 3 3" does not count a line that says "ErrorCall 1 3 33".
      if (line.find("]: " + text + " - ") != std::string::npos) ++count;
    }
    return count;
  }
  std::vector<std::string> lines;
};

TEST(DataConnectionDefaults, NewConnectionIsUnsetAndEmpty) {
  ProbeConnection c(false);
  EXPECT_EQ(c.GetMocapStep(), -1);
  EXPECT_EQ(c.GetMocapDataFormat(), 1);
  EXPECT_EQ(c.IsRecording(), 0);
  EXPECT_STREQ(c.GetTransponderVersion(), "");
  EXPECT_STREQ(c.GetHubVersion(), "");
  EXPECT_STREQ(c.GetVEKiVersion(), "");
  EXPECT_EQ(c.lastFrameTick, 0.0);
  EXPECT_EQ(c.checkStartTick, 0.0);
  EXPECT_EQ(c.linkUp, 0);
  EXPECT_EQ(c.linkLost, 0);
  EXPECT_EQ(c.portMask, 0);
  EXPECT_EQ(c.extraSensorCount, 0);
  EXPECT_EQ(c.delayedConnect, 0);
  EXPECT_EQ(c.channelId, 0);
  EXPECT_EQ(c.connectionKind, 0);
  EXPECT_EQ(c.newFrame, 0);
  EXPECT_EQ(c.hubHeadings[0], 0.0f);
  EXPECT_EQ(c.hubHeadings[1], 0.0f);
  // Frame and device table stay empty until a live kind allocates them.
  EXPECT_EQ(c.frame.sensorCount, 0);
  EXPECT_EQ(c.frame.sensors, nullptr);
  EXPECT_EQ(c.deviceStatus.deviceCount, 0);
  EXPECT_EQ(c.deviceStatus.devices, nullptr);
  // With no table allocated, the queries have to answer 0 even for a valid id instead of reading
  // through the null devices pointer.
  EXPECT_EQ(c.IsDeviceConnected(1), 0);
  EXPECT_EQ(c.IsDeviceCalibration(1), 0);
}

TEST(DataConnectionDefaults, BaseBehavioursRefuse) {
  ProbeConnection c;
  EXPECT_EQ(c.SetupDeviceConnection(3, &c, nullptr), 0);
  EXPECT_EQ(c.SetupFileConnection("any.qvm"), 0);
  EXPECT_EQ(c.IsSkipFrame(0), 0);
  EXPECT_EQ(c.GetMocapStep(), -1);  // neither set-up moved the step
}

TEST(DataConnectionDefaults, VersionGettersReturnTheirOwnText) {
  ProbeConnection c;
  strcpy(c.transponderVersion, "T-1.2");
  strcpy(c.hubVersion, "H-3.4");
  strcpy(c.unitVersion, "V-5.6");
  EXPECT_STREQ(c.GetTransponderVersion(), "T-1.2");
  EXPECT_STREQ(c.GetHubVersion(), "H-3.4");
  EXPECT_STREQ(c.GetVEKiVersion(), "V-5.6");
}

TEST(DataConnectionFormat, ChangesOnlyBeforeCaptureStarts) {
  struct Case {
    int step;
    int expected;  // format after SetMocapDataFormat(2) from 1
  };
  // The limit lies between 19 and 20, the step where capture starts. The stopping steps 100 and
  // 101 lie above it as well, so the format also stays locked while a capture or a calibration is
  // being stopped.
  const Case cases[] = {{-1, 2}, {0, 2}, {4, 2}, {11, 2}, {19, 2},
                        {20, 1}, {21, 1}, {100, 1}, {101, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.step);
    ProbeConnection c;
    c.mocapStep = k.step;
    c.SetMocapDataFormat(2);
    EXPECT_EQ(c.GetMocapDataFormat(), k.expected);
  }
}

TEST(DataConnectionTiming, DeltaTimeIsSecondsSincePreviousCall) {
  ProbeConnection c;
  // There is no earlier call to measure from, so the first result is 0, but the call must still
  // store its tick, or the second call would have nothing to measure from either.
  EXPECT_EQ(c.CalculateDeltaTime(), 0.0f);
  EXPECT_NE(c.lastFrameTick, 0.0);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const float second = c.CalculateDeltaTime();
  // The sleep lasts 40 ms; the lower bound of 0.035 s leaves 5 ms for clock granularity. A result
  // in milliseconds would be about 40 and fail the upper bound.
  EXPECT_GE(second, 0.035f);
  EXPECT_LT(second, 1.0f);  // seconds, not milliseconds
  // Measured from the second call, not from the first.
  EXPECT_LT(c.CalculateDeltaTime(), second);
}

// A frame parsed since the previous hand-out is new however soon the host asks again; the
// step handed out with it is measured from the previous new frame, below a millisecond too.
TEST(DataConnectionTiming, NewFramesAreToldByTheParsedFlagNotByTheClock) {
  ProbeConnection c;
  EXPECT_EQ(c.IsNewFrame(), 0);
  // The test plays the parser here by raising the flag. HandOutFrame turns it into the answer of
  // IsNewFrame and clears it, so a second hand-out without a new parse reports an old frame.
  c.newFrame = 1;
  EXPECT_EQ(c.HandOutFrame(), 0.0f);  // the first frame has no step
  EXPECT_EQ(c.IsNewFrame(), 1);
  EXPECT_EQ(c.newFrame, 0);
  EXPECT_EQ(c.HandOutFrame(), 0.0f);  // the same frame again
  EXPECT_EQ(c.IsNewFrame(), 0);
  std::this_thread::sleep_for(std::chrono::microseconds(200));
  c.newFrame = 1;
  const float step = c.HandOutFrame();
  EXPECT_EQ(c.IsNewFrame(), 1);
  // 200 microseconds are 0.0002 s, and sleep_for waits at least that long. A clock counting whole
  // milliseconds could give 0 here, so this holds the step to a finer resolution.
  EXPECT_GE(step, 0.0002f);
  EXPECT_LT(step, 1.0f);
}

TEST(DataConnectionErrorCall, CodeThreeClearsMaskedSensorsOfThatPortThenForwards) {
  struct Case {
    int port, code;
    unsigned char detail;
    std::set<int> cleared;
  };
  // The detail byte is a sensor mask for the port. 0x21 is 0x20 plus 0x01, the first and third
  // slots: sensors 1 and 3 on port 0, and 6 and 8 on port 1, whose ids start five higher. 0x2F
  // sets all five slots.
  const Case cases[] = {
      {1, 3, 0x21, {6, 8}},
      {0, 3, 0x21, {1, 3}},
      {0, 3, 0x2F, {1, 2, 3, 4, 5}},
      {1, 3, 0x2F, {6, 7, 8, 9, 10}},
      {1, 3, 0xD0, {}},       // bits outside the mask table
      {0, 5, 0x20, {}},       // other codes only forward
      {0, 2, 0x2F, {}},
      {2, 3, 0x2F, {}},       // a transponder port byte names no hub sensor
      {-1, 3, 0x2F, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.port << " " << k.code << " " << int(k.detail));
    ProbeConnection c;
    c.channelId = 4;
    // All flags start at 1, so an entry cleared by mistake shows up in the loop over all 51 ids,
    // and so does a calibrated flag, which the error path must leave alone.
    c.SetAllDevices(1, 1);
    ErrorRecorder recorder;
    c.BindErrorCallback(RecordError, &recorder);
    // Created anew for every case, so the counts below cover this one ErrorCall and not the lines
    // of earlier cases.
    LogCapture log;

    c.ErrorCall(k.port, k.code, k.detail);

    for (int id = 1; id <= 51; ++id) {
      EXPECT_EQ(c.IsDeviceConnected(id), k.cleared.count(id) ? 0 : 1) << "sensor " << id;
      EXPECT_EQ(c.IsDeviceCalibration(id), 1) << "sensor " << id;
    }
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].channel, 4);
    EXPECT_EQ(recorder.calls[0].port, k.port);
    EXPECT_EQ(recorder.calls[0].code, k.code);
    EXPECT_EQ(recorder.calls[0].detail, k.detail);
    EXPECT_EQ(recorder.calls[0].user, &recorder);
    // to_string takes the unsigned char as a number, so detail 0x21 is expected in the log as the
    // decimal 33 and not as a character.
    const std::string text = "ErrorCall " + std::to_string(k.port) + " " +
                             std::to_string(k.code) + " " + std::to_string(k.detail);
    EXPECT_EQ(log.CountErrorCallLines(text), 1);
    EXPECT_EQ(log.CountErrorCallLines("ErrorCall no callback"), 0);
  }
}

TEST(DataConnectionErrorCall, CallbackSeesTableAlreadyUpdated) {
  struct Seen {
    ProbeConnection* c;
    int sensor6, sensor7;
  };
  ProbeConnection c;
  c.SetAllDevices(1, 0);
  // Both values start at -1, which no flag takes here, so a callback that never runs fails the
  // checks below.
  Seen seen{&c, -1, -1};
  c.BindErrorCallback(
      [](int, int, int, unsigned char, void* user) {
        Seen* s = static_cast<Seen*>(user);
        s->sensor6 = s->c->IsDeviceConnected(6);
        s->sensor7 = s->c->IsDeviceConnected(7);
      },
      &seen);
  LogCapture log;
  // Mask 0x20 on port 1 names sensor 6 alone. The callback must already read 0 for it, while
  // sensor 7 still reads 1, so the table has to be changed before the report is forwarded.
  c.ErrorCall(1, 3, 0x20);
  EXPECT_EQ(seen.sensor6, 0);
  EXPECT_EQ(seen.sensor7, 1);
}

TEST(DataConnectionErrorCall, WithoutCallbackLogsAndDrops) {
  ProbeConnection c;
  c.SetAllDevices(1, 0);
  LogCapture log;
  c.ErrorCall(1, 3, 0x21);
  // Exactly two lines are expected: the report itself, with 0x21 written as 33, and then the note
  // that no callback is bound.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.CountErrorCallLines("ErrorCall 1 3 33"), 1);
  EXPECT_EQ(log.CountErrorCallLines("ErrorCall no callback"), 1);
  EXPECT_NE(log.lines[0].find("ErrorCall 1 3 33"), std::string::npos);  // report first
  EXPECT_EQ(c.IsDeviceConnected(6), 0);  // the table is updated all the same
  EXPECT_EQ(c.IsDeviceConnected(8), 0);
  EXPECT_EQ(c.IsDeviceConnected(7), 1);
}

TEST(DataConnectionErrorCall, WithoutDeviceTableOnlyForwards) {
  ProbeConnection c(false);
  ErrorRecorder recorder;
  c.BindErrorCallback(RecordError, &recorder);
  LogCapture log;
  // Code 3 with a full mask would clear five entries, but there is no table. The clearing has to
  // be skipped without losing the report.
  c.ErrorCall(0, 3, 0x2F);
  EXPECT_EQ(recorder.calls.size(), 1u);
}

TEST(DataConnectionBind, RebindingReplacesCallbackAndUser) {
  ProbeConnection c;
  ErrorRecorder first, second;
  c.BindErrorCallback(RecordError, &first);
  c.BindErrorCallback(RecordError, &second);
  LogCapture log;
  c.ErrorCall(0, 7, 1);
  EXPECT_TRUE(first.calls.empty());
  ASSERT_EQ(second.calls.size(), 1u);
  EXPECT_EQ(second.calls[0].user, &second);

  // Binding null takes the callback away again. The capture covers both calls, so the single "no
  // callback" line must come from the second one, and the recorder stays at one call.
  c.BindErrorCallback(nullptr, nullptr);
  c.ErrorCall(0, 7, 1);
  EXPECT_EQ(second.calls.size(), 1u);
  EXPECT_EQ(log.CountErrorCallLines("ErrorCall no callback"), 1);
}

TEST(DataConnectionDisconnect, NeverLinkedResetsStateWithoutCallback) {
  ProbeConnection c;
  ConnectRecorder recorder;
  // The recorder is bound although no call is expected: linkUp was never set, and that flag, not
  // the step or linkLost, decides whether Disconnect reports.
  c.BindConnectCallback(RecordConnect, &recorder);
  c.mocapStep = 3;
  c.delayedConnect = 1;
  c.linkLost = 1;
  c.SetAllDevices(1, 1);

  c.Disconnect();

  EXPECT_TRUE(recorder.calls.empty());
  EXPECT_EQ(c.GetMocapStep(), 0);
  EXPECT_EQ(c.linkUp, 0);
  EXPECT_EQ(c.delayedConnect, 0);
  EXPECT_EQ(c.linkLost, 0);
  for (int id = 1; id <= 51; ++id) {
    EXPECT_EQ(c.IsDeviceConnected(id), 0) << id;
    EXPECT_EQ(c.IsDeviceCalibration(id), 0) << id;
  }
}

TEST(DataConnectionDisconnect, AfterLinkUpCallsConnectCallbackOnceWithStatusZero) {
  ProbeConnection c;
  ConnectRecorder recorder;
  c.BindConnectCallback(RecordConnect, &recorder);
  c.channelId = 7;
  c.mocapStep = 21;
  // Setting linkUp makes the first Disconnect report the lost link with status 0. That call also
  // clears the flag, which is why the second one stays silent.
  c.linkUp = 1;

  c.Disconnect();
  c.Disconnect();  // the link is already down

  ASSERT_EQ(recorder.calls.size(), 1u);
  EXPECT_EQ(recorder.calls[0].channel, 7);
  EXPECT_EQ(recorder.calls[0].status, 0u);
  EXPECT_EQ(recorder.calls[0].user, &recorder);
  EXPECT_EQ(c.linkUp, 0);
  EXPECT_EQ(c.GetMocapStep(), 0);
}

TEST(DataConnectionDisconnect, WithoutCallbackOrTableStillResets) {
  // Neither a connect callback nor a device table exists here, so Disconnect has to pass over both
  // and still reset the link and the step.
  ProbeConnection c(false);
  c.linkUp = 1;
  c.mocapStep = 4;
  c.Disconnect();
  EXPECT_EQ(c.linkUp, 0);
  EXPECT_EQ(c.GetMocapStep(), 0);
}

TEST(DataConnectionDevices, QueriesAnswerTheEntryOfTheIdAndZeroOutside) {
  ProbeConnection c;
  c.deviceStatus.devices[0].connected = 1;   // sensor 1
  c.deviceStatus.devices[6].connected = 1;   // sensor 7
  c.deviceStatus.devices[50].connected = 1;  // sensor 51
  c.deviceStatus.devices[8].calibrated = 1;  // sensor 9
  struct Case {
    int id, connected, calibrated;
  };
  // The entry for an id sits at index id - 1. Ids 0 and 52 lie just outside the range, 6 and 8 are
  // the neighbours of 7 and would expose an index off by one, and 9 shows that the two flags are
  // read separately.
  const Case cases[] = {{-1, 0, 0}, {0, 0, 0}, {1, 1, 0},  {2, 0, 0},  {6, 0, 0},
                        {7, 1, 0},  {8, 0, 0}, {9, 0, 1},  {51, 1, 0}, {52, 0, 0}};
  for (const Case& k : cases) {
    EXPECT_EQ(c.IsDeviceConnected(k.id), k.connected) << k.id;
    EXPECT_EQ(c.IsDeviceCalibration(k.id), k.calibrated) << k.id;
  }
}

TEST(DataConnectionDevices, QueriesStayWithinAShorterTable) {
  ProbeConnection c;
  c.SetAllDevices(1, 1);
  // The array still holds 51 entries with their flags set; only the count is lowered. Id 11 must
  // therefore answer 0 because of deviceCount, not because of a fixed limit or an empty entry.
  c.deviceStatus.deviceCount = 10;
  EXPECT_EQ(c.IsDeviceConnected(10), 1);
  EXPECT_EQ(c.IsDeviceConnected(11), 0);
  EXPECT_EQ(c.IsDeviceCalibration(11), 0);
  // Puts back the count the table was allocated with before the base destructor releases it.
  c.deviceStatus.deviceCount = 51;
}

// These offsets matter wherever records are handled as raw bytes, as in the next test, which
// expects the id at byte 0, the fixed word at byte 4 and sample data from byte 8 on.
TEST(FrameRecords, FieldsAreInOrder) {
  EXPECT_EQ(offsetof(iQSensorMotionData, sensorId), 0u);
  EXPECT_EQ(offsetof(iQSensorMotionData, fixedWord), 4u);
  EXPECT_EQ(offsetof(iQSensorMotionData, quaternion), 8u);
  EXPECT_EQ(offsetof(iQSensorMotionData, auxVector), 24u);
  EXPECT_EQ(offsetof(iQSensorMotionData, rawData), 36u);
  EXPECT_EQ(sizeof(iQSensorMotionData::rawData), 18u);
  EXPECT_EQ(offsetof(iQRawMotionData, timeStamp), 0u);
  EXPECT_EQ(offsetof(iQRawMotionData, frameIndex), 8u);
  EXPECT_EQ(offsetof(iQRawMotionData, sensorCount), 12u);
  EXPECT_EQ(offsetof(iQRawMotionData, sensors), 16u);
  EXPECT_EQ(offsetof(iQDeviceStatus, deviceId), 0u);
  EXPECT_EQ(offsetof(iQDeviceStatus, calibrated), 4u);
  EXPECT_EQ(offsetof(iQDeviceStatus, connected), 8u);
}

TEST(FrameRecords, AllocatedRecordsHoldNoDataAndTheFixedWord) {
  ProbeConnection c;
  ASSERT_EQ(c.frame.sensorCount, 51);
  ASSERT_NE(c.frame.sensors, nullptr);
  // Four 0xFF bytes are the int -1, the id of a record without a sample. The fixed word is
  // compared in memory order: 00 00 00 01 is 0x01000000 on a little-endian machine, the value the
  // reset test expects.
  const unsigned char emptyId[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  const unsigned char fixedWord[4] = {0x00, 0x00, 0x00, 0x01};
  for (int i = 0; i < 51; ++i) {
    SCOPED_TRACE(i);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&c.frame.sensors[i]);
    EXPECT_EQ(memcmp(bytes, emptyId, 4), 0);
    EXPECT_EQ(memcmp(bytes + 4, fixedWord, 4), 0);
    // Running to sizeof and not to the end of rawData, at byte 54, includes any padding behind it,
    // so the whole record has to be zeroed and not just its fields.
    for (size_t b = 8; b < sizeof(iQSensorMotionData); ++b) EXPECT_EQ(bytes[b], 0) << b;
  }
}

TEST(FrameRecords, ResetClearsADirtyRecord) {
  iQSensorMotionData r;
  // Fills every byte with a nonzero pattern, so a checked field that the reset skipped would keep
  // a visibly wrong value.
  memset(&r, 0xAB, sizeof(r));
  QVResetSensorRecord(&r);
  EXPECT_EQ(r.sensorId, -1);
  EXPECT_EQ(r.fixedWord, 0x01000000u);
  EXPECT_EQ(r.quaternion.w, 0.0f);
  EXPECT_EQ(r.auxVector[2], 0.0f);
  EXPECT_EQ(r.rawData[8], 0);
}

TEST(FrameRecords, DeviceEntriesAreNumberedFromOneWithFlagsClear) {
  ProbeConnection c;
  ASSERT_EQ(c.deviceStatus.deviceCount, 51);
  for (int i = 0; i < 51; ++i) {
    // Numbering entries from i + 1 matches the queries, which look for id 1 at index 0.
    EXPECT_EQ(c.deviceStatus.devices[i].deviceId, i + 1);
    EXPECT_EQ(c.deviceStatus.devices[i].calibrated, 0);
    EXPECT_EQ(c.deviceStatus.devices[i].connected, 0);
  }
}

TEST(FrameRecords, ReleaseEmptiesAndReallocationStartsFresh) {
  ProbeConnection c;
  // The records are made dirty first, so that leftovers from the old memory would show after the
  // new allocation.
  c.frame.sensors[3].sensorId = 4;
  c.SetAllDevices(1, 1);
  c.ReleaseFrameRecords();
  c.ReleaseDeviceTable();
  EXPECT_EQ(c.frame.sensorCount, 0);
  EXPECT_EQ(c.frame.sensors, nullptr);
  EXPECT_EQ(c.deviceStatus.deviceCount, 0);
  // Release must clear pointer and count together: the query that follows would otherwise read
  // freed memory.
  EXPECT_EQ(c.deviceStatus.devices, nullptr);
  EXPECT_EQ(c.IsDeviceConnected(1), 0);
  c.ReleaseFrameRecords();  // releasing nothing is harmless
  c.AllocateFrameRecords();
  c.AllocateDeviceTable();
  EXPECT_EQ(c.frame.sensors[3].sensorId, -1);
  EXPECT_EQ(c.IsDeviceConnected(1), 0);
}

TEST(HubSensorMask, MapsBitsToSensorsOfEachPort) {
  struct Case {
    int port;
    unsigned mask;
    std::vector<int> ids;
  };
  // The bits do not follow the slot order: 0x20, 0x02, 0x01, 0x08 and 0x04 stand for slots 1 to 5,
  // and port 1 adds five. Mask 0x0C on port 1 is 0x08 plus 0x04, slots 4 and 5, so sensors 9 and
  // 10. Ids are written in slot order.
  const Case cases[] = {
      {0, 0x20, {1}}, {0, 0x02, {2}}, {0, 0x01, {3}}, {0, 0x08, {4}}, {0, 0x04, {5}},
      {1, 0x20, {6}}, {1, 0x02, {7}}, {1, 0x01, {8}}, {1, 0x08, {9}}, {1, 0x04, {10}},
      {0, 0x2F, {1, 2, 3, 4, 5}},
      {1, 0x2F, {6, 7, 8, 9, 10}},
      {0, 0x21, {1, 3}},
      {1, 0x0C, {9, 10}},
      {0, 0x00, {}},
      {0, 0xD0, {}},  // 0x10, 0x40, 0x80 name no slot
      {1, 0xFF, {6, 7, 8, 9, 10}},
      {2, 0x2F, {}},
      {-1, 0x2F, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "port " << k.port << " mask " << k.mask);
    // Five places are enough because a port has five slots; even mask 0xFF yields five ids. Only
    // the first count entries are compared, so a count of 0 gives an empty list.
    int ids[5] = {0, 0, 0, 0, 0};
    const int count = QVHubMaskToSensorIds(k.port, k.mask, ids);
    EXPECT_EQ(std::vector<int>(ids, ids + count), k.ids);
  }
}

TEST(ConnectionCodes, FormatsAndStepsHaveTheirWireValues) {
  EXPECT_EQ(kQVDataFormatQuaternion, 1);
  EXPECT_EQ(kQVDataFormatRaw, 2);
  EXPECT_EQ(kQVDataFormatPacked, 3);
  // The order has to match expected below entry by entry. The numbers matter beyond their names,
  // since the format gate compares steps by size.
  const int steps[] = {kQVStepNone,        kQVStepDisconnected,    kQVStepWaitTransponder,
                       kQVStepNoHub,       kQVStepSensorCheck,     kQVStepIdle,
                       kQVStepCalibrating, kQVStepCalibrated,      kQVStepCaptureStarting,
                       kQVStepCapturing,   kQVStepStoppingCapture, kQVStepStoppingCalibration};
  const int expected[] = {-1, 0, 1, 2, 3, 4, 10, 11, 20, 21, 100, 101};
  // This form of std::equal takes its length from steps alone, so expected needs at least as many
  // entries; a step added to the first list must be added to the second too.
  EXPECT_TRUE(std::equal(std::begin(steps), std::end(steps), std::begin(expected)));
}

}  // namespace
