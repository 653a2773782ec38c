// The scripted test connection behaves as documented in both modes, seen through the
// ordinary connection interface (engine tests rely on it).
#include <gtest/gtest.h>

#include <vector>

#include "support/QvScriptedConnection.h"

namespace {

using quvo::test::QvScriptedConnection;

// Scripts a fake connection and checks what a host then reads through the plain iQDataConnection
// reference. The tests use two handles on one object: `s` sets steps, frames, devices and results,
// while `c` makes the calls engine code would make. In live mode the step gates delivery and the
// newest pushed frame is served. In file mode frames are addressed by index whatever the step.
// Sensor ids count from 1 and array slots from 0, so sensor 6 is read at sensors[5].
const iQQuaternionData kTurn = {0.5f, 0.5f, -0.5f, 0.5f};
const iQQuaternionData kTilt = {0.0f, 1.0f, 0.0f, 0.0f};

TEST(ScriptedLive, DeliversNothingUntilCapturing) {
  QvScriptedConnection s;
  iQDataConnection& c = s;
  // Pushed before the loop, so the null results below come from the step and not from a lack of
  // frames.
  s.PushFrame(0.02f);
  for (int step : {-1, 0, 4, 11, 20}) {
    s.SetStep(step);
    // A value no frame carries: it tells a delta that was left alone from one that was set to 0.
    float dt = -1.0f;
    EXPECT_EQ(c.GetMocapDataNumber(), 0) << step;
    EXPECT_EQ(c.GetMocapData(0, &dt), nullptr) << step;
    EXPECT_EQ(dt, -1.0f) << step;  // untouched
  }
  // 21 is the first step that delivers; 20, tried just above, still gives nothing.
  s.SetStep(21);
  EXPECT_EQ(c.GetMocapDataNumber(), 1);
  EXPECT_NE(c.GetMocapData(0, nullptr), nullptr);
  EXPECT_EQ(c.GetMocapDataFPS(), -1);
}

TEST(ScriptedLive, ServesNewestFrameWithItsDeltaOnce) {
  QvScriptedConnection s;
  iQDataConnection& c = s;
  s.SetStep(21);

  float dt = -1.0f;
  iQRawMotionData* f = c.GetMocapData(0, &dt);
  ASSERT_NE(f, nullptr);  // nothing pushed yet: the empty live frame
  EXPECT_EQ(f->sensorCount, 51);
  EXPECT_EQ(f->sensors[5].sensorId, -1);
  // The empty frame does write the delta, replacing the -1 set above.
  EXPECT_EQ(dt, 0.0f);

  const int16_t raw[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // PushFrame hands back the new frame, which SetSensor fills in afterwards; the delta belongs to
  // the push, the sensor data to the frame.
  QvScriptedConnection::SetSensor(s.PushFrame(0.025f), 6, kTurn, raw);
  f = c.GetMocapData(7, &dt);  // the index is ignored
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(dt, 0.025f);
  EXPECT_EQ(f->sensors[5].sensorId, 6);
  EXPECT_EQ(f->sensors[5].quaternion.w, 0.5f);
  EXPECT_EQ(f->sensors[5].quaternion.y, -0.5f);
  EXPECT_EQ(f->sensors[5].rawData[0], 1);
  EXPECT_EQ(f->sensors[5].rawData[8], 9);
  EXPECT_EQ(f->sensors[5].fixedWord, 0x01000000u);
  EXPECT_EQ(f->sensors[0].sensorId, -1);
  EXPECT_EQ(f->sensors[50].sensorId, -1);  // no copy of sensor 1 into sensor 51

  // No new frame since: same data, delta 0.
  f = c.GetMocapData(0, &dt);
  EXPECT_EQ(dt, 0.0f);
  EXPECT_EQ(f->sensors[5].sensorId, 6);

  // Two pushes between reads: only the newest is seen.
  QvScriptedConnection::SetSensor(s.PushFrame(0.01f), 6, kTilt);
  QvScriptedConnection::SetSensor(s.PushFrame(0.03f), 7, kTilt);
  f = c.GetMocapData(0, &dt);
  EXPECT_EQ(dt, 0.03f);
  // Sensor 6 was set only in the 0.01 frame. Its id is -1 here because a push starts from an empty
  // frame and does not build on the one before it.
  EXPECT_EQ(f->sensors[5].sensorId, -1);
  EXPECT_EQ(f->sensors[6].sensorId, 7);
  EXPECT_EQ(f->sensors[6].quaternion.x, 1.0f);
}

TEST(ScriptedLive, DeviceTableAndDisconnect) {
  QvScriptedConnection s;
  iQDataConnection& c = s;
  s.SetDevice(6, 1, 0);
  s.SetDevice(9, 1, 1);
  // The sensor table ends at 51.
  s.SetDevice(52, 1, 1);  // ignored
  EXPECT_EQ(c.IsDeviceConnected(6), 1);
  EXPECT_EQ(c.IsDeviceCalibration(6), 0);
  EXPECT_EQ(c.IsDeviceCalibration(9), 1);
  EXPECT_EQ(c.IsDeviceConnected(7), 0);

  int heard = -1;
  // The lambda captures nothing, so it converts to a plain function pointer; the result travels
  // through the user pointer into `heard`, whose -1 shows that no call has come yet.
  c.BindConnectCallback([](int, unsigned status, void* u) { *static_cast<int*>(u) = status; },
                        &heard);
  s.SetStep(21);
  s.SetLinkUp(1);
  c.Disconnect();
  EXPECT_EQ(heard, 0);
  EXPECT_EQ(c.GetMocapStep(), 0);
  EXPECT_EQ(c.IsDeviceConnected(6), 0);
}

TEST(ScriptedFile, ServesFramesByIndexWithTheirDeltas) {
  QvScriptedConnection s(QvScriptedConnection::Mode::kFile);
  iQDataConnection& c = s;
  EXPECT_EQ(c.GetMocapDataNumber(), 0);
  QvScriptedConnection::SetSensor(s.PushFrame(0.01f), 1, kTurn);
  QvScriptedConnection::SetSensor(s.PushFrame(0.02f), 1, kTilt);
  QvScriptedConnection::SetSensor(s.PushFrame(0.03f), 2, kTilt);
  s.SetFPS(60);

  EXPECT_EQ(c.GetMocapDataNumber(), 3);  // whatever the step
  EXPECT_EQ(c.GetMocapStep(), -1);
  EXPECT_EQ(c.GetMocapDataFPS(), 60);
  float dt = -1.0f;
  iQRawMotionData* f = c.GetMocapData(1, &dt);
  ASSERT_NE(f, nullptr);
  // frameIndex counts from 0 in push order.
  EXPECT_EQ(f->frameIndex, 1);
  EXPECT_EQ(f->sensorCount, 51);
  EXPECT_EQ(f->sensors[0].quaternion.x, 1.0f);
  EXPECT_EQ(dt, 0.02f);
  // Reading a frame again gives it again: a file does not consume frames.
  EXPECT_EQ(c.GetMocapData(1, nullptr), f);
  f = c.GetMocapData(2, &dt);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->sensors[1].sensorId, 2);
  EXPECT_EQ(f->sensors[0].sensorId, -1);
  EXPECT_EQ(dt, 0.03f);

  EXPECT_EQ(c.GetMocapData(3, &dt), nullptr);
  // Past the end the delta is set to 0 along with the null result, unlike a live connection that
  // is not capturing, which leaves it alone.
  EXPECT_EQ(dt, 0.0f);
  EXPECT_EQ(c.GetMocapData(-1, &dt), nullptr);
}

TEST(ScriptedFile, SkipFlagsAndNoDeviceTable) {
  QvScriptedConnection s(QvScriptedConnection::Mode::kFile);
  iQDataConnection& c = s;
  for (int i = 0; i < 4; ++i) s.PushFrame();
  s.SetSkipFrame(2, 1);
  s.SetSkipFrame(9, 1);  // past the end: ignored
  // Four frames have indices 0 to 3, so the fifth entry asks for index 4, one past the end.
  const int expected[] = {0, 0, 1, 0, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(c.IsSkipFrame(i), expected[i]) << i;
  EXPECT_EQ(c.IsSkipFrame(-1), 0);
  s.SetDevice(1, 1, 1);
  EXPECT_EQ(c.IsDeviceConnected(1), 0);
  EXPECT_EQ(c.GetMocapDataFPS(), -1);  // rate not scripted
}

TEST(ScriptedCommon, RecordsCommandsAndCountsUpdates) {
  QvScriptedConnection s;
  iQDataConnection& c = s;
  unsigned char start[3] = {0x7A, 0x01, 0x02};
  unsigned char stop[2] = {0x7B, 0x00};
  EXPECT_EQ(c.SendCommand(start, 3), 3);
  // Changes what SendCommand returns, not what it records: the refused `stop` still appears as the
  // second command.
  s.SetSendResult(0);
  EXPECT_EQ(c.SendCommand(stop, 2), 0);
  ASSERT_EQ(s.SendCount(), 2);
  EXPECT_EQ(s.SentCommands()[0], std::vector<unsigned char>({0x7A, 0x01, 0x02}));
  EXPECT_EQ(s.SentCommands()[1], std::vector<unsigned char>({0x7B, 0x00}));

  EXPECT_EQ(c.Update(), 1);
  EXPECT_EQ(c.Update(), 1);
  EXPECT_EQ(s.UpdateCount(), 2);
  EXPECT_EQ(c.IsAvailable(), 1);
  s.SetAvailable(0);
  EXPECT_EQ(c.IsAvailable(), 0);
}

}  // namespace
