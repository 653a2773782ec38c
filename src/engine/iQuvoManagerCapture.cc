// Capture files and device-data recording
//
// iQuvoManager: connecting an instance to a capture file for playback, and starting and
// finishing the recording of its acquired device data into one (the connection's exporter
// writes the file; the acquisition step hands it every frame).
#include "QvConnection/iQFileConnection.h"
#include "engine/iQuvoManager.h"
#include "runtime/QvText.h"

namespace {

constexpr float kDefaultFileScale = 39.37008f;  // inches per metre

// Bind-pose height of the root joint (z of its initial global transform, host units);
// false without a skeleton that has a root joint.
bool RootBindHeight(const iQuvoManager& m, float* height) {
  if (m.boneJoints == nullptr || m.rootJointIndex < 0 || m.rootJointIndex >= m.numBoneJoints) return false;
  *height = m.boneJoints[m.rootJointIndex].initialGlobal[11];
  return true;
}

}  // namespace

int iQuvoManager::Connect(const char* path, QVConnectCallback callback, void* user) {
  if (dataConnection != nullptr) {
    dataConnection->Disconnect();
  } else {
    dataConnection = new iQFileConnection();
  }
  dataConnection->BindConnectCallback(callback, user);
  dataConnection->BindErrorCallback(errorCallback, errorUserData);
  // Only a file connection loads files; a device connection answers 0 here.
  if (dataConnection->SetupFileConnection(path) == 0) return 0;
  const iQFileConnection* file = dynamic_cast<const iQFileConnection*>(dataConnection);
  if (file == nullptr) return 0;

  ChannelID(-1);
  fileFrameCursor = 0;
  needsReset = 1;
  QVCopyText(captureFilePath, sizeof(captureFilePath), path);
  for (int i = 0; i < numControllers; ++i) {
    controllers[i].updated = 0;
    controllers[i].hasData = 0;
    controllers[i].stale = 1;
  }

  // The writer stores the root joint's bind height, so the root joint is compared here too.
  const float fileRootHeight = file->GetRootHeight();
  float rootHeight = 0.0f;
  const bool hasRoot = RootBindHeight(*this, &rootHeight);
  fileScale = hasRoot && fileRootHeight > 0.0f ? rootHeight / fileRootHeight : kDefaultFileScale;
  return 1;
}

int iQuvoManager::StartRecordDeviceData(const char* path, float rate) {
  if (path == nullptr || dataConnection == nullptr || controllers == nullptr || numControllers <= 0) return 0;
  float rootHeight = 0.0f;
  if (!RootBindHeight(*this, &rootHeight)) rootHeight = 0.0f;
  // From here on a running motion recording keeps only root positions and writes no BVH.
  motionRecordMode = 0;
  return dataConnection->StartRecordDeviceData(path, rate, numControllers, rootHeight);
}

void iQuvoManager::FinishRecordDeviceData() {
  if (dataConnection != nullptr) dataConnection->FinishRecordDeviceData();
}
