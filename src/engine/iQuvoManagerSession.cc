// Session control
//
// iQuvoManager: connecting an instance to its devices (the Hub on serial ports or a
// Transponder channel), the device check, magnetic calibration, capture start with the
// set-up pose, the stops and the disconnect. Each step binds the host's callback on the
// connection and sends one command of the instance's kind; the answers come back through
// the callbacks inside the connection's Update. The device check's version requests to a
// Transponder are paced from Update instead of by sleeping on the host's thread.
#include <string.h>

#include "QvConnection/iQNetworkConnection.h"
#include "QvConnection/iQSerialPortConnection.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "engine/iQuvoManager.h"
#include "quvo/QvTuning.h"
#include "runtime/QvClock.h"
#include "runtime/QvRegistry.h"

extern "C" {
int qvVersionRequestIntervalMs = 100;
}

namespace {

// Registry lock holder tags of the two scans (the table is in runtime/QvRegistry.h).
constexpr int kTagConnectScan = 7;
constexpr int kTagDisconnectScan = 8;

constexpr int kVersionRequestCount = 3;  // versionRequestNext == 3: nothing pending
const unsigned char* const kVersionRequests[kVersionRequestCount] = {
    iQNetworkCommand::Cmd_Version_Transponder_Info,
    iQNetworkCommand::Cmd_Version_Hub_Info,
    iQNetworkCommand::Cmd_Version_VEKi_Info,
};

// SendCommand takes a writable buffer; the command tables are constant.
int SendBytes(iQDataConnection* connection, const unsigned char* bytes, int length) {
  unsigned char buffer[8];
  memcpy(buffer, bytes, static_cast<size_t>(length));
  return connection->SendCommand(buffer, length);
}

template <int N>
int Send(iQDataConnection* connection, const unsigned char (&command)[N]) {
  static_assert(N <= 8, "command longer than the send buffer");
  return SendBytes(connection, command, N);
}

// 1 while some registered instance runs a Transponder session (channel 1 or above, session
// step above 0), 0 while none does, -1 when the registry lock cannot be taken (unknown: the
// callers then leave the network system as it is).
int AnyTransponderSessionActive(int tag) {
  QVLockGuard lock(&qvQuvoDeviceTableCS, tag);
  if (lock.Locked() == 0) return -1;
  for (int slot = 0; qvQuvoD != nullptr && slot < qvNumDevice; ++slot) {
    const iQuvoManager* instance = qvQuvoD[slot];
    if (instance != nullptr && instance->ChannelID() >= 1 && instance->GetMocapStep() > 0) return 1;
  }
  return 0;
}

}  // namespace

int iQuvoManager::Connect(QVConnectCallback callback, void* user) {
  if (channelId < 0) return 0;
  if (dataConnection != nullptr) {
    if (channelId == 0) {
      iQSerialPortConnection* serial = dynamic_cast<iQSerialPortConnection*>(dataConnection);
      if (serial != nullptr && serial->IsCheckingSerialPort() != 0) return 0;
    }
    // The callbacks bound when the connection was made stay bound.
    dataConnection->Disconnect();
  } else {
    if (channelId == 0) {
      dataConnection = new iQSerialPortConnection();
    } else {
      dataConnection = new iQNetworkConnection();
    }
    dataConnection->BindConnectCallback(callback, user);
    dataConnection->BindErrorCallback(errorCallback, errorUserData);
  }
  versionRequestNext = kVersionRequestCount;

  // A Disconnect may have released the network system; bring it back for this session.
  if (AnyTransponderSessionActive(kTagConnectScan) == 0 && QVGetTCPServer() == nullptr) {
    QVInitializeNetworkSystem(1);
  }
  // A refused set-up (no TCP server, a port check already running) never calls back, so
  // the host must hear it here.
  if (dataConnection->SetupDeviceConnection(channelId, dataConnection, this) == 0) return 0;

  needsReset = 1;
  for (int i = 0; i < numControllers; ++i) {
    controllers[i].updated = 0;
    controllers[i].hasData = 0;
    controllers[i].stale = 1;
  }
  return 1;
}

void iQuvoManager::Disconnect() {
  if (dataConnection != nullptr) dataConnection->Disconnect();
  needsReset = 1;
  versionRequestNext = kVersionRequestCount;
  if (AnyTransponderSessionActive(kTagDisconnectScan) == 0) QVReleaseNetworkSystem();
}

void iQuvoManager::Update() {
  if (dataConnection == nullptr) return;
  dataConnection->Update();
  if (versionRequestNext >= kVersionRequestCount) return;
  // The connection's callbacks may have disconnected it or changed the channel meanwhile.
  if (channelId < 1 || dataConnection->IsAvailable() == 0) {
    versionRequestNext = kVersionRequestCount;
    return;
  }
  const double now = QVGetCurrentSystemTick();
  if (now - versionRequestTick < static_cast<double>(qvVersionRequestIntervalMs)) return;
  SendBytes(dataConnection, kVersionRequests[versionRequestNext], kQVNetworkCommandSize);
  versionRequestTick = now;
  ++versionRequestNext;
}

int iQuvoManager::CheckDevices(QVCheckDeviceCallback callback, void* user) {
  if (dataConnection == nullptr || dataConnection->IsAvailable() == 0) return 0;
  dataConnection->BindCheckDeviceCallback(callback, user);
  if (channelId == 0) {
    Send(dataConnection, iQSerialPortCommand::Cmd_LinkState);
    return 1;
  }
  if (channelId < 0) return 0;
  Send(dataConnection, iQNetworkCommand::Cmd_LinkState);
  versionRequestTick = QVGetCurrentSystemTick();
  versionRequestNext = 0;
  return 1;
}

int iQuvoManager::DoCalibration(QVCalibrationCallback callback, void* user) {
  if (dataConnection == nullptr || dataConnection->IsAvailable() == 0) return 0;
  dataConnection->BindCalibrationCallback(callback, user);
  if (channelId == 0) {
    Send(dataConnection, iQSerialPortCommand::Cmd_Start_Mag_Check);
    return 1;
  }
  if (channelId < 0) return 0;
  Send(dataConnection, iQNetworkCommand::Cmd_Mag_Check);
  return 1;
}

int iQuvoManager::StartMocap(QVSetupPoseCallback callback, void* user) {
  if (dataConnection == nullptr || dataConnection->IsAvailable() == 0) return 0;
  dataConnection->BindSetupPoseCallback(callback, user);
  if (channelId < 0) return 0;
  // The devices set the natural pose up anew: a heading correction of the one before is void.
  QVClearHeadingCorrection(&headingCorrection);
  const int format = dataConnection->GetMocapDataFormat();
  if (channelId == 0) {
    switch (format) {
      case 1:
        Send(dataConnection, iQSerialPortCommand::Cmd_StartMotionCapture);
        return 1;
      case 2:
        Send(dataConnection, iQSerialPortCommand::Cmd_Start_Raw_Motion);
        return 1;
      default:
        return 0;  // the Hub has no packed format
    }
  }
  switch (format) {
    case 1:
      Send(dataConnection, iQNetworkCommand::Cmd_Start);
      return 1;
    case 2:
      Send(dataConnection, iQNetworkCommand::Cmd_Raw_Motion_Data_Start);
      return 1;
    case 3:
      Send(dataConnection, iQNetworkCommand::Cmd_Start_Compressed);
      return 1;
    default:
      return 0;
  }
}

int iQuvoManager::StopCalibration() {
  if (dataConnection == nullptr || dataConnection->IsAvailable() == 0) return 0;
  if (channelId == 0) {
    Send(dataConnection, iQSerialPortCommand::Cmd_Stop_Mag_Check);
    return 1;
  }
  if (channelId < 0) return 0;
  Send(dataConnection, iQNetworkCommand::Cmd_Stop);
  return 1;
}

int iQuvoManager::StopCapture() {
  if (dataConnection == nullptr || dataConnection->IsAvailable() == 0) return 0;
  if (channelId == 0) {
    Send(dataConnection, iQSerialPortCommand::Cmd_StopMotionCapture);
    return 1;
  }
  if (channelId < 0) return 0;
  Send(dataConnection, iQNetworkCommand::Cmd_Stop);
  return 1;
}

int iQuvoManager::IsDeviceCalibration(int sensorId) {
  return dataConnection != nullptr ? dataConnection->IsDeviceCalibration(sensorId) : 0;
}

int iQuvoManager::IsDeviceConnected(int sensorId) {
  return dataConnection != nullptr ? dataConnection->IsDeviceConnected(sensorId) : 0;
}
