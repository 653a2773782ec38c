#include "QvConnection/iQFileConnection.h"

#include <string.h>

#include "QvCapture/iQDataImporter.h"
#include "QvConnection/iQNetworkConnection.h"

namespace {

constexpr int kFileChannel = -1;
constexpr int kFileConnectionKind = 0;

// What a file answers to the start of calibration: port mask 16, 51 sensors, none calibrated.
constexpr unsigned char kFilePortMask = 16;
constexpr int kFileSensorCount = 51;

// The first length bytes (1 to the command's 3) equal the command's.
bool Matches(const unsigned char* bytes, int length, const unsigned char (&command)[kQVNetworkCommandSize]) {
  return bytes != nullptr && length > 0 && length <= kQVNetworkCommandSize &&
         memcmp(bytes, command, static_cast<size_t>(length)) == 0;
}

}  // namespace

iQFileConnection::iQFileConnection() : importer(nullptr) {}

iQFileConnection::~iQFileConnection() {
  delete importer;
  importer = nullptr;
}

int iQFileConnection::SetupFileConnection(const char* path) {
  connectionKind = kFileConnectionKind;
  iQDataImporter* loaded = new iQDataImporter();
  if (loaded->LoadMocapFile(path) == 0) {
    delete loaded;
    return 0;
  }
  delete importer;
  importer = loaded;
  channelId = kFileChannel;
  if (connectCallback != nullptr) connectCallback(kFileChannel, 1, connectUser);
  return 1;
}

void iQFileConnection::Disconnect() {
  delete importer;
  importer = nullptr;
  iQDataConnection::Disconnect();
}

int iQFileConnection::IsSkipFrame(int index) {
  return importer != nullptr ? importer->IsSkipFrame(index) : 0;
}

int iQFileConnection::GetMocapDataNumber() {
  return importer != nullptr ? importer->GetMocapDataNumber() : -1;
}

iQRawMotionData* iQFileConnection::GetMocapData(int index, float* deltaSeconds) {
  if (importer == nullptr) return nullptr;
  if (deltaSeconds != nullptr) *deltaSeconds = CalculateDeltaTime();
  return importer->GetMocapData(index);
}

int iQFileConnection::GetMocapDataFPS() { return importer != nullptr ? importer->GetMocapDataFPS() : -1; }

int iQFileConnection::SendCommand(unsigned char* bytes, int length) {
  if (Matches(bytes, length, iQNetworkCommand::Cmd_Mag_Check)) {
    if (calibrationCallback != nullptr) {
      calibrationCallback(channelId, kFilePortMask, kFileSensorCount, 0, calibrationUser);
    }
    return length;
  }
  if (Matches(bytes, length, iQNetworkCommand::Cmd_Start)) {
    if (setupPoseCallback != nullptr) setupPoseCallback(channelId, 1, 0, setupPoseUser);
    return length;
  }
  return 0;
}

float iQFileConnection::GetRootHeight() const {
  return importer != nullptr ? importer->GetRootHeigth() : 0.0f;
}
