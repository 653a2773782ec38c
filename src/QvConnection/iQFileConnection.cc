/*
 * Answers the operations of a data connection from a capture file held in memory. Set-up loads the
 * file into a fresh importer and swaps it in only on success; the frame, rate and record queries
 * then read that importer. Commands go nowhere: SendCommand recognises the start of calibration
 * and the start of capture and calls the matching callback before it returns. The first frame with
 * data is searched once, at load time, because IsSkipFrame must exempt it. Without a file the
 * queries answer -1, null or 0.
 */
#include "QvConnection/iQFileConnection.h"

#include <stdio.h>
#include <string.h>

#include "QvCapture/iQDataImporter.h"
#include "QvConnection/iQNetworkConnection.h"
#include "math/QvQuaternion.h"
#include "runtime/QvLog.h"

namespace {

constexpr int kFileChannel = -1;
constexpr int kFileConnectionKind = 0;

// What a file answers to the start of calibration: port mask 16, 51 sensors, none calibrated.
constexpr unsigned char kFilePortMask = 16;
constexpr int kFileSensorCount = 51;

// The first length bytes (1 to the command's 3) equal the command's.
bool Matches(const unsigned char* bytes, int length, const unsigned char (&command)[kQVNetworkCommandSize]) {
  // The length limit comes before memcmp so that the comparison stays inside the 3-byte command. A
  // single byte can match, so when two commands begin alike, the order of the tests in SendCommand
  // decides.
  return bytes != nullptr && length > 0 && length <= kQVNetworkCommandSize &&
         memcmp(bytes, command, static_cast<size_t>(length)) == 0;
}

// A frame carries data when one of its sensors has a sample the acquisition takes: an id and
// a quaternion that is not null (QVCheckNULLQuaternion).
bool CarriesData(const iQRawMotionData* frame) {
  if (frame == nullptr || frame->sensors == nullptr) return false;
  for (int s = 0; s < frame->sensorCount; ++s) {
    const iQSensorMotionData& r = frame->sensors[s];
    if (r.sensorId >= 0 && !QVCheckNULLQuaternion(&r.quaternion)) return true;
  }
  return false;
}

int FirstDataFrame(const iQDataImporter& importer) {
  for (int k = 0; k < importer.GetMocapDataNumber(); ++k) {
    if (CarriesData(importer.GetMocapData(k))) return k;
  }
  // No valid frame index equals -1, so IsSkipFrame then exempts no frame of the file.
  return -1;
}

}  // namespace

iQFileConnection::iQFileConnection() : importer(nullptr), firstDataFrame(-1), fileGiven(0), refusal{} {}

iQFileConnection::~iQFileConnection() {
  delete importer;
  importer = nullptr;
}

int iQFileConnection::SetupFileConnection(const char* path) {
  connectionKind = kFileConnectionKind;
  // The new file is tried in its own importer, so a refused one leaves the file that is playing in
  // place.
  iQDataImporter* loaded = new iQDataImporter();
  fileGiven = 1;
  const int loadedWhole = loaded->LoadMocapFile(path);
  // A refusal always gets some text, because GetFileRefusal tells refused from loaded by whether
  // the text is empty.
  const char* why = loaded->GetLoadRefusal()[0] != '\0' ? loaded->GetLoadRefusal() : "the file cannot be read";
  snprintf(refusal, sizeof(refusal), "%s", loadedWhole == 0 ? why : "");
  if (loadedWhole == 0) {
    QV_LOG("capture file %s refused: %s", path != nullptr ? path : "(null)", refusal);
    // The reason was copied into refusal first, as the importer that supplied it ends here.
    delete loaded;
    return 0;
  }
  delete importer;
  importer = loaded;
  firstDataFrame = FirstDataFrame(*importer);
  int announced = 0;
  int read = 0;
  // A header of 500 with 320 whole frames is logged as cut short; a header of 0 with 320 as never
  // finished. Both still play.
  if (GetFileFrames(&announced, &read) == 0) {
    if (announced == 0) {
      QV_LOG("capture file %s was never finished: playing its %d whole frames", path, read);
    } else {
      QV_LOG("capture file %s is cut short: playing %d whole frames of the %d its header announces", path, read,
             announced);
    }
  }
  channelId = kFileChannel;
  // linkUp stays 0 here, which is what keeps the base Disconnect from reporting status 0 for a
  // file.
  if (connectCallback != nullptr) connectCallback(kFileChannel, 1, connectUser);
  return 1;
}

void iQFileConnection::Disconnect() {
  delete importer;
  importer = nullptr;
  firstDataFrame = -1;
  iQDataConnection::Disconnect();
}

int iQFileConnection::IsSkipFrame(int index) {
  if (importer == nullptr || index == firstDataFrame) return 0;
  return importer->IsSkipFrame(index);
}

int iQFileConnection::GetMocapDataNumber() {
  return importer != nullptr ? importer->GetMocapDataNumber() : -1;
}

iQRawMotionData* iQFileConnection::GetMocapData(int index, float* deltaSeconds) {
  if (importer == nullptr) return nullptr;
  // This is the time between calls, not the file's frame spacing. A call with a null deltaSeconds
  // leaves the clock alone, so the next measured step spans both intervals.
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

int iQFileConnection::GetFileRefusal(char* buffer, int size) const {
  if (fileGiven == 0) return -1;
  if (buffer != nullptr && size > 0) snprintf(buffer, static_cast<size_t>(size), "%s", refusal);
  return refusal[0] != '\0' ? 1 : 0;
}

int iQFileConnection::GetFileRate() const { return importer != nullptr ? importer->GetMocapDataFPS() : -1; }

int iQFileConnection::GetFileRecord(int frame, int sensorId, float* out) const {
  if (importer == nullptr || frame < 0 || frame >= importer->GetMocapDataNumber()) return -1;
  if (sensorId < 1 || sensorId > kQVNumSensors) return -1;
  const iQRawMotionData* data = importer->GetMocapData(frame);
  // The id is valid but this frame may hold fewer records, which counts as no sample and not as a
  // bad argument.
  if (data == nullptr || data->sensors == nullptr || sensorId > data->sensorCount) return 0;
  const iQSensorMotionData& record = data->sensors[sensorId - 1];
  if (record.sensorId < 0) return 0;
  out[0] = record.quaternion.w;
  out[1] = record.quaternion.x;
  out[2] = record.quaternion.y;
  out[3] = record.quaternion.z;
  // The nine readings fill out[4] to out[12], after the quaternion in w, x, y, z order.
  for (int k = 0; k < kQVNumRawReadings; ++k) out[4 + k] = static_cast<float>(record.rawData[k]);
  return importer->HasRawReadings() != 0 ? 2 : 1;
}

int iQFileConnection::GetFileFrames(int* announced, int* read) const {
  if (importer == nullptr) return -1;
  const int header = importer->GetAnnouncedFrames();
  const int whole = importer->GetMocapDataNumber();
  if (announced != nullptr) *announced = header;
  if (read != nullptr) *read = whole;
  return whole == header ? 1 : 0;
}
