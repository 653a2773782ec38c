// iQSerialPortConnection: port adoption, the Hub session steps and the release of the ports.
#include "QvConnection/iQSerialPortConnection.h"

#include <string.h>

#include "QvConnection/QvConnectionTable.h"
#include "QvConnection/QvHeadingQuality.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/QvSerialTuning.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "runtime/QvClock.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"

// Runs a Hub session as a step machine that the host drives by calling SendCommand and Update. A
// check result enters through QVSPConnected on the checker thread, is parked by
// UpdateConnectedPort and becomes usable when the next Update adopts it and sends the sensor
// check. SendCommand sets the waiting step before it writes. Each later Update lets the ports
// parse into the shared frame and device table, then UpdateStep turns their results into the next
// step and the host callbacks. Disconnect is the common way out for failed writes, lost ports and
// time-outs.
unsigned char qvCmdBuffer[kQVCmdBufferBytes];

namespace {

constexpr int kConnectionLockId = 1;
// Check results are looked up under this channel, so a connection has to be entered in the table
// with channel 0 to be given ports.
constexpr int kHubChannel = 0;
// SendCommand writes this into both headings at a capture start, and UpdateStep stays in the
// starting step until a Hub overwrites it.
constexpr float kNoHeading = -10000.0f;  // degrees: not reported yet
// Bits of the StopSerialThreads result: 3 means that neither thread finished in time.
constexpr int kCheckerLate = 1;
constexpr int kReceiversLate = 2;

struct CheckResult {
  int count;
  iQSerialPort** ports;
};

// Carries two pointers through the single context argument of ParkPorts. It lives on the stack of
// HandOverPorts, so it must not be kept after the call.
struct HandOver {
  iQSerialPortConnection* connection;
  const CheckResult* result;
};

// Under the ports lock: the ports cannot be deleted before the connection holds them.
int ParkPorts(void* context) {
  const HandOver& h = *static_cast<HandOver*>(context);
  h.connection->UpdateConnectedPort(h.result->count, h.result->ports);
  // An empty result is parked too, although this returns 0: Update needs it to tell the host that
  // the check found nothing.
  return h.result->count > 0 ? 1 : 0;
}

// Under the connection table's lock, so that the host cannot destroy the connection
// meanwhile. A report that is no longer current (its serial system released, or its ports
// closed since) hands nothing over.
int HandOverPorts(iQDataConnection* found, void* context) {
  // The table holds connections by their base class; one that is not a serial connection takes no
  // ports.
  iQSerialPortConnection* connection = dynamic_cast<iQSerialPortConnection*>(found);
  if (connection == nullptr) return 0;
  HandOver handOver{connection, static_cast<CheckResult*>(context)};
  return QVTakeSerialReport(&ParkPorts, &handOver);
}

}  // namespace

iQSerialPortConnection::iQSerialPortConnection()
    : ports(static_cast<iQSerialPort**>(QvMalloc(kQVHubPorts * sizeof(iQSerialPort*)))),
      portCount(0),
      portsChanged(0),
      lastDataTick{0.0, 0.0},
      pendingPorts{nullptr, nullptr},
      pendingCount(0),
      pendingResult(0) {
  ports[0] = nullptr;
  ports[1] = nullptr;
  AllocateFrameRecords();
  AllocateDeviceTable();
  QVInitializeCriticalSection(&connectionLock, kConnectionLockId);
}

iQSerialPortConnection::~iQSerialPortConnection() {
  QVLeaveConnection(this);  // a check that ends from here on hands its ports to nobody
  const int late = StopSerialThreads();
  if ((late & kCheckerLate) != 0) QV_LOG("~iQSerialPortConnection : thread not finish yet!");
  if ((late & kReceiversLate) != 0) QV_LOG("~iQSerialPortConnection : recv thread not finish yet!");
  ForgetPorts();
  QVCloseAllSerialPorts();
  QvFree(ports);
  ports = nullptr;
  ReleaseFrameRecords();
  ReleaseDeviceTable();
  // Last, because ForgetPorts above still takes this lock.
  QVDeleteCriticalSection(&connectionLock);
}

int iQSerialPortConnection::SetupDeviceConnection(int channel, void*, void*) {
  portsChanged = 0;
  if (QVIsCheckingSerialPort() != 0) return 0;
  // The new check deletes the ports of the previous one.
  ForgetPorts();
  // Bound before the check starts: a check that finds nothing can end at once.
  QVBindSerialPortFunction(&QVSPConnected, &QVSPErrorFunc);
  channelId = channel;
  connectionKind = 2;
  // Entered before the check starts, since the checker thread may report before
  // QVBeginSerialPortChecker returns, and a report that finds no connection hands over nothing.
  QVEnterConnection(channel, this);  // where the port checker hands over what it found
  return QVBeginSerialPortChecker() == 1 ? 1 : 0;
}

// Waits for a thread only when its end call returned 1, so with neither running it returns 0 at
// once.
int iQSerialPortConnection::StopSerialThreads() {
  int late = 0;
  if (QVEndSerialPortChecker() == 1 && QVWaitSerialThreadFinish(&QVIsFinishCheckerThread) == 0) {
    late |= kCheckerLate;
  }
  if (QVEndSerialPortReceiver() == 1 && QVWaitSerialThreadFinish(&QVIsFinishReceiverThread) == 0) {
    late |= kReceiversLate;
  }
  return late;
}

// Drops the pointers only; closing the ports is left to the callers. The host's own slots are
// cleared even when the lock cannot be taken, while a parked result then stays.
void iQSerialPortConnection::ForgetPorts() {
  portCount = 0;
  portsChanged = 0;
  ports[0] = nullptr;  // the host thread's own
  ports[1] = nullptr;
  QVLockGuard lock(&connectionLock, kConnectionLockId);
  if (lock.Locked() == 0) return;
  pendingPorts[0] = nullptr;
  pendingPorts[1] = nullptr;
  pendingCount = 0;
  pendingResult.store(0);
}

void iQSerialPortConnection::Disconnect() {
  const int late = StopSerialThreads();
  if ((late & kCheckerLate) != 0) QV_LOG("Disconnect : thread not finish yet!");
  if ((late & kReceiversLate) != 0) QV_LOG("Disconnect : recv thread not finish yet!");
  // Closed first: a check result parked before the close is forgotten next, and one
  // reported after it is refused as no longer current.
  QVCloseAllSerialPorts();
  ForgetPorts();
  // The base class comes last, so a connect callback with status 0 finds portCount already 0, and
  // a SendCommand from inside it gets -1.
  iQDataConnection::Disconnect();
}

// Replaces a result that was not adopted yet. Null entries are skipped and the rest moved up:
// {null, A} with count 2 parks A in slot 0 with pendingCount 1.
void iQSerialPortConnection::UpdateConnectedPort(int count, iQSerialPort** found) {
  QVLockGuard lock(&connectionLock, kConnectionLockId);
  if (lock.Locked() == 0) return;  // the result is not handed over: the check found nothing
  pendingPorts[0] = nullptr;
  pendingPorts[1] = nullptr;
  pendingCount = 0;
  for (int i = 0; found != nullptr && i < count && pendingCount < kQVHubPorts; ++i) {
    if (found[i] != nullptr) pendingPorts[pendingCount++] = found[i];
  }
  // Set last, because AdoptCheckedPorts tests it first without the lock. It is 1 for an empty
  // result as well.
  pendingResult.store(1);
}

// Port type 0 carries sensors 1-5 (mask 1), the other type sensors 6-10 (mask 2). A single port of
// type 1 gives mask 2 and marks devices[5] to devices[9]; the other half keeps its flags. Count 0
// clears all ten. With count 1, ports[0] must not be null.
void iQSerialPortConnection::MarkPortSensors(int count) {
  int first = 1;
  int last = 10;
  if (count == 0) {
    portMask = 0;
  } else if (count == 2) {
    portMask = 3;
  } else if (ports[0]->GetPortType() == 0) {
    portMask = 1;
    last = 5;
  } else {
    portMask = 2;
    first = 6;
  }
  for (int id = first; id <= last && id <= deviceStatus.deviceCount; ++id) {
    deviceStatus.devices[id - 1].connected = count > 0 ? 1 : 0;
  }
}

void iQSerialPortConnection::AdoptCheckedPorts() {
  // Tested without the lock so that an Update with nothing waiting does not contend for it, then
  // again under the lock, where the result is stable.
  if (pendingResult.load() == 0) return;
  QVLockGuard lock(&connectionLock, kConnectionLockId);
  if (lock.Locked() == 0 || pendingResult.load() == 0) return;
  portCount = pendingCount;
  for (int i = 0; i < kQVHubPorts; ++i) {
    ports[i] = i < portCount ? pendingPorts[i] : nullptr;
    // QVSPErrorFunc finds its way back to this connection through the owner.
    if (ports[i] != nullptr) ports[i]->SetOwner(this);
    pendingPorts[i] = nullptr;
  }
  // Has to follow the loop, since it reads the type of ports[0].
  MarkPortSensors(portCount);
  pendingCount = 0;
  pendingResult.store(0);
  portsChanged = 1;
}

int iQSerialPortConnection::IsCheckingSerialPort() { return QVIsCheckingSerialPort(); }

int iQSerialPortConnection::IsAvailable() { return portCount != 0 ? 1 : 0; }

int iQSerialPortConnection::GetMocapDataNumber() { return mocapStep > kQVStepCaptureStarting ? 1 : 0; }

int iQSerialPortConnection::GetMocapDataFPS() { return -1; }

iQRawMotionData* iQSerialPortConnection::GetMocapData(int, float* deltaSeconds) {
  if (mocapStep <= kQVStepCaptureStarting) return nullptr;
  for (int i = 0; i < portCount; ++i) {
    // With two ports, one that is still dropping its first frames holds back the frame for both.
    if (ports[i] != nullptr && ports[i]->GetSkipCount() > 0) return nullptr;
  }
  const float delta = HandOutFrame();
  if (deltaSeconds != nullptr) *deltaSeconds = delta;
  // Points at the connection's own frame, which later Updates write into; a caller that needs the
  // values longer has to copy them.
  return &frame;
}

const char* iQSerialPortConnection::GetHubVersion() {
  // Port 0's text and a ';' first, then port 1's text, cut to the field.
  size_t used = 0;
  auto append = [&](const char* text) {
    size_t n = strlen(text);
    // Cuts to the room left, with one byte kept for the final NUL. As used never passes
    // sizeof(hubVersion) - 1, the unsigned subtraction cannot wrap.
    if (n > sizeof(hubVersion) - 1 - used) n = sizeof(hubVersion) - 1 - used;
    memcpy(hubVersion + used, text, n);
    used += n;
  };
  for (int i = 0; i < portCount; ++i) {
    if (ports[i] != nullptr && ports[i]->GetPortType() == 0) {
      used = 0;
      append(ports[i]->GetFirmwareVer());
      append(";");
    }
  }
  for (int i = 0; i < portCount; ++i) {
    // Texts "A" and "B" give "A;B"; with only the port of type 1 the result is "B", without a ';'.
    if (ports[i] != nullptr && ports[i]->GetPortType() == 1) append(ports[i]->GetFirmwareVer());
  }
  hubVersion[used] = '\0';
  return hubVersion;
}

int iQSerialPortConnection::SendCommand(unsigned char* bytes, int length) {
  if (portCount == 0) return -1;
  if (bytes == nullptr || length <= 0) return 0;
  const int sent = length < kQVCmdBufferBytes ? length : kQVCmdBufferBytes;
  // The bytes go out from this copy, so that one of them can be changed below without touching the
  // caller's. Commands beyond the buffer size are cut, yet the full length is returned.
  memcpy(qvCmdBuffer, bytes, static_cast<size_t>(sent));
  QVBeginSerialPortReceiver();

  // Each known command moves the step before anything is written, so a failed write can still
  // reset it through Disconnect. Bytes that match no command are sent with the step unchanged.
  if (QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_Start_Mag_Check)) {
    // A refused calibration start writes nothing to the ports and leaves the step alone.
    if (mocapStep < kQVStepIdle) return 0;
    mocapStep = kQVStepCalibrating;
  } else if (QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_Start_Raw_Motion) ||
             QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_StartMotionCapture)) {
    // Headings of an earlier capture would otherwise let UpdateStep report the set-up pose at
    // once.
    hubHeadings[0] = kNoHeading;
    hubHeadings[1] = kNoHeading;
    mocapStep = kQVStepCaptureStarting;
  } else if (QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_CheckSensor)) {
    mocapStep = kQVStepSensorCheck;
    checkStartTick = QVGetCurrentSystemTick();
  } else if (QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_StopMotionCapture)) {
    mocapStep = kQVStepStoppingCapture;
  } else if (QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_Stop_Mag_Check)) {
    // This command is recognised by its own bytes but goes out with byte 3 of the capture stop;
    // the separate step remembers which of the two was meant.
    qvCmdBuffer[3] = iQSerialPortCommand::Cmd_StopMotionCapture[3];
    mocapStep = kQVStepStoppingCalibration;
  } else if (QVIsSerialCommand(bytes, length, iQSerialPortCommand::Cmd_LinkState)) {
    // Answered from the state held here, so nothing is written to the Hub.
    if (checkDeviceCallback != nullptr) {
      checkDeviceCallback(channelId, portMask, extraSensorCount, checkDeviceUser);
    }
    return length;
  }

  for (int i = 0; i < portCount; ++i) {
    if (ports[i] == nullptr) continue;
    if (mocapStep == kQVStepCaptureStarting) ports[i]->ResetSkipCount();
    if (ports[i]->Write(qvCmdBuffer, static_cast<unsigned>(sent)) < 0) {
      // Empties the port slots, so the loop must not go on.
      Disconnect();
      break;
    }
  }
  return length;
}

int iQSerialPortConnection::Update() {
  AdoptCheckedPorts();
  if (portCount == 0) {
    if (portsChanged != 0) {
      portsChanged = 0;
      // The connect callback hears status 0 once: from Disconnect when the link had come
      // up, here otherwise.
      const int wasUp = linkUp;
      Disconnect();
      if (wasUp == 0 && connectCallback != nullptr) connectCallback(channelId, 0, connectUser);
    }
    return 0;
  }
  // The session has not begun. The first pass after an adoption sends the sensor check, which
  // raises the step, so later Updates go past this block.
  if (mocapStep < kQVStepSensorCheck) {
    if (portsChanged != 0) {
      portsChanged = 0;
      unsigned char check[sizeof(iQSerialPortCommand::Cmd_CheckSensor)];
      memcpy(check, iQSerialPortCommand::Cmd_CheckSensor, sizeof(check));
      SendCommand(check, static_cast<int>(sizeof(check)));
    }
    return 1;
  }

  unsigned errorFlag = 0;
  // Preset to the current step, so that a port not reached in the loop below asks for no step
  // change.
  int results[kQVHubPorts] = {mocapStep, mocapStep};
  const bool capturing = mocapStep == kQVStepCapturing;
  const double now = capturing ? QVGetCurrentSystemTick() : 0.0;
  for (int i = 0; i < portCount; ++i) {
    iQSerialPort* port = ports[i];
    if (port == nullptr) continue;
    if (port->IsDisconnected() != 0) {
      QV_LOG("hub port %d went away: link lost", port->GetPortType());
      Disconnect();
      return 0;
    }
    const unsigned parsedBefore = port->GetParsedFrameCount();
    const unsigned heardBefore = port->GetDataFrameCount();
    results[i] = port->Update(mocapStep, mocapDataFormat, &deviceStatus, &frame, &errorFlag, hubHeadings);
    // Two counters with separate uses: a parsed frame is new data for GetMocapData, while a
    // received data frame only shows that the Hub is alive.
    if (port->GetParsedFrameCount() != parsedBefore) newFrame = 1;
    if (port->GetDataFrameCount() != heardBefore) lastDataTick[i] = now;
    if (errorFlag != 0) break;
  }
  UpdateStep(errorFlag, results);
  // capturing was read before the ports were updated; the second test skips the silence check when
  // the capture has ended since.
  if (capturing && mocapStep == kQVStepCapturing) {
    const int silent = SilentPort(now);
    if (silent >= 0) {
      QV_LOG("hub port %d sent no data frame for %d ms: link lost", ports[silent]->GetPortType(),
             static_cast<int>(now - lastDataTick[silent]));
      Disconnect();
      return 0;
    }
  }
  return mocapStep == kQVStepDisconnected && portCount == 0 ? 0 : 1;
}

// Called as capture begins. Without it the clocks would hold 0 or the times of an earlier capture,
// and the first check would see a long silence.
void iQSerialPortConnection::StartSilenceClocks() {
  const double now = QVGetCurrentSystemTick();
  lastDataTick[0] = now;
  lastDataTick[1] = now;
}

// A limit of 0 or less turns the check off. The comparison is strict: with a limit of 1000, a port
// last heard at 5000 counts as silent from just after 6000.
int iQSerialPortConnection::SilentPort(double now) const {
  if (qvSerialSilenceTimeoutMs <= 0) return -1;
  for (int i = 0; i < portCount; ++i) {
    if (ports[i] != nullptr && now - lastDataTick[i] > static_cast<double>(qvSerialSilenceTimeoutMs)) return i;
  }
  return -1;
}

void iQSerialPortConnection::UpdateStep(unsigned errorFlag, const int* results) {
  switch (mocapStep) {
    case kQVStepCalibrating: {
      int first = 1;
      int last = 10;
      if (portMask == 1) last = 5;
      if (portMask == 2) first = 6;
      unsigned allCalibrated = 1;
      for (int id = first; id <= last; ++id) {
        if (IsDeviceCalibration(id) == 0) allCalibrated = 0;
      }
      if (allCalibrated != 0) mocapStep = kQVStepCalibrated;
      // Called on each Update of this step with allCalibrated 0 or 1. The step has already moved
      // on at the last call, so the callback may send the next command.
      if (calibrationCallback != nullptr) {
        calibrationCallback(channelId, portMask, kQVNumSensors, allCalibrated, calibrationUser);
      }
      break;
    }
    case kQVStepCaptureStarting: {
      // The step stays, so the next Update tries again.
      if (errorFlag != 0) {
        QV_LOG("start mocap failed");
        break;
      }
      int quality = 0;
      // With both ports each heading must have arrived, and the quality compares them. With one
      // port either heading is enough and the quality stays 0.
      if (portMask == 3) {
        if (hubHeadings[0] <= kNoHeading || hubHeadings[1] <= kNoHeading) break;
        quality = QVHeadingQuality(hubHeadings[0], hubHeadings[1]);
      } else if (hubHeadings[0] <= kNoHeading && hubHeadings[1] <= kNoHeading) {
        break;
      }
      mocapStep = kQVStepCapturing;
      StartSilenceClocks();
      if (setupPoseCallback != nullptr) setupPoseCallback(channelId, 1, quality, setupPoseUser);
      break;
    }
    case kQVStepSensorCheck: {
      int allReady = 1;
      for (int i = 0; i < portCount; ++i) {
        if (ports[i] != nullptr && ports[i]->IsSensorReady() == 0) allReady = 0;
      }
      if (allReady != 0) {
        // Link and step are set before the callback, since a calibration start sent from inside it
        // would be refused below kQVStepIdle.
        linkUp = 1;
        mocapStep = kQVStepIdle;
        if (connectCallback != nullptr) connectCallback(channelId, 1, connectUser);
      } else if (QVGetCurrentSystemTick() - checkStartTick > static_cast<double>(qvSerialSensorCheckLimitMs)) {
        Disconnect();
      }
      break;
    }
    case kQVStepStoppingCapture:
    case kQVStepStoppingCalibration: {
      if (errorFlag != 0) {
        Disconnect();
        break;
      }
      for (int i = 0; i < portCount; ++i) {
        // The first port whose result differs from the current step sets the step for the whole
        // session.
        if (results[i] != mocapStep) {
          mocapStep = results[i];
          break;
        }
      }
      break;
    }
    default:
      break;
  }
}

unsigned QVSPConnected(int count, iQSerialPort** ports) {
  // Stays empty for a count of 0 or a null array, and is passed on all the same so that the host
  // hears of the failed check.
  CheckResult result{0, nullptr};
  if (count > 0 && ports != nullptr) {
    QV_LOG("QVSPConnected %d", count);
    result = CheckResult{count, ports};
  }
  return static_cast<unsigned>(QVWithConnection(kHubChannel, &HandOverPorts, &result));
}

// A port reports through the connection that adopted it (on the host thread, inside its
// Update).
void QVSPErrorFunc(iQSerialPort* port, int portType, int code, unsigned char detail) {
  iQSerialPortConnection* connection =
      port != nullptr ? static_cast<iQSerialPortConnection*>(port->GetOwner()) : nullptr;
  // An error without a port or without an owner is dropped.
  if (connection != nullptr) connection->ErrorCall(portType, code, detail);
}
