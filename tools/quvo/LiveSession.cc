// The device session steps through the C API.
#include "LiveSession.h"

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include "QvRecords/QvMotionData.h"
#include "StandardSkeleton.h"
#include "ToolCommon.h"
#include "quvo/QvCApi.h"

namespace quvo::tool {

namespace {

// What the callbacks heard; written and read on the host thread only.
struct Heard {
  int connects = 0;
  bool connected = false;
  // Stays set after a reconnection; only the reset in the LiveSession constructor clears it.
  bool lost = false;
  // Counts replies, so that a step can wait for one newer than the count it noted before asking.
  // poses is used in the same way.
  int checks = 0;
  unsigned char portMask = 0;
  int extraSensors = 0;
  int calibrations = 0;
  unsigned char calibrationMask = 0;
  bool allCalibrated = false;
  int poses = 0;
  bool poseAccepted = false;
  int poseQuality = -1;
  int recordingError = 0;  // errno of a failed capture-file write, 0 none
  bool missing[kQVNumSensors + 1] = {};  // by sensor id: reported missing
};

// One object for the process, since the callbacks below ignore their context pointer. Making a new
// LiveSession resets it.
Heard heard;
const LiveSession* reporter = nullptr;  // the session that prints device errors

void OnConnection(int, bool connected, void*) {
  ++heard.connects;
  // Compares with the previous state, so it must run before connected is overwritten. A report of
  // "not connected" before any link was up is not a loss.
  if (heard.connected && !connected) heard.lost = true;
  heard.connected = connected;
}

void OnCheckDevice(int, unsigned char portMask, int extraSensors, void*) {
  ++heard.checks;
  heard.portMask = portMask;
  heard.extraSensors = extraSensors;
}

void OnCalibration(int, unsigned char portMask, int, bool allCalibrated, void*) {
  ++heard.calibrations;
  heard.calibrationMask = portMask;
  heard.allCalibrated = allCalibrated;
}

void OnSetupPose(int, bool accepted, int quality, void*) {
  ++heard.poses;
  heard.poseAccepted = accepted;
  heard.poseQuality = quality;
}

constexpr int kPortLibrary = -1;
constexpr int kPortExtraSensors = 2;  // a Transponder's sensors beyond the hub ports
constexpr int kCodeSensorsMissing = 3;
constexpr int kCodeRecordingFailed = 256;

// The sensors a missing-sensor report names: hub ports by the hub sensor mask, the
// Transponder's extra sensors by bits 0x01-0x10 for 11, 12, 13, 16, 17.
void MarkMissing(int port, unsigned char mask) {
  if (port == kPortExtraSensors) {
    const int extra[5] = {11, 12, 13, 16, 17};
    for (int k = 0; k < 5; ++k) {
      // Bit k stands for extra[k]: a mask of 0x05 marks sensors 11 and 13.
      if ((mask & (1u << k)) != 0) heard.missing[extra[k]] = true;
    }
    return;
  }
  int ids[kQVHubSensorsPerPort];
  // n is how many entries of ids were filled; the rest of the array is uninitialised and must not
  // be read.
  const int n = QVHubMaskToSensorIds(port, mask, ids);
  for (int k = 0; k < n; ++k) heard.missing[ids[k]] = true;
}

// Sorts device errors into what is stored and what is printed. A failed recording is only stored,
// with EIO in place of a zero detail, so that RecordingError() cannot mistake the failure for 0,
// its value for no error.
void OnError(int, int port, int code, unsigned char detail, void*) {
  if (port == kPortLibrary && code == kCodeRecordingFailed) {
    // Said by the command, with the file's name.
    heard.recordingError = detail != 0 ? detail : EIO;
    return;
  }
  // Recorded before the reporter test, so missing sensors are noted even when no session is there
  // to print them.
  if (code == kCodeSensorsMissing) MarkMissing(port, detail);
  if (reporter == nullptr) return;
  if (code == kCodeSensorsMissing) {
    reporter->Say("device error: sensors missing on port %d (mask 0x%02X)", port, detail);
  } else {
    reporter->Say("device error: port %d reports code %d (detail 0x%02X)", port, code, detail);
  }
}

const char* PortText(unsigned char mask) {
  // Only the two low bits select a text; higher bits are ignored.
  switch (mask & 3) {
    case 1: return "hub port 0";
    case 2: return "hub port 1";
    case 3: return "hub ports 0 and 1";
    default: return "no hub port";
  }
}

const char* QualityText(int quality) {
  switch (quality) {
    case 0: return "good";
    case 1: return "fair";
    case 2: return "poor";
    default: return "unknown";
  }
}

constexpr int kCapturingStep = 21;
constexpr double kPumpSeconds = 0.005;

}  // namespace

LiveSession::LiveSession(int id, int channel) : id_(id), channel_(channel), started_(NowSeconds()) {
  // The old state is cleared before the error callback is bound, so nothing heard by an earlier
  // session carries over and no error of this one is wiped.
  heard = Heard();
  reporter = this;
  QvCBindMocapErrorCallback(id_, OnError);
}

LiveSession::~LiveSession() {
  // Leaves the pointer alone if a later session has taken it over; otherwise OnError would print
  // through a destroyed object.
  if (reporter == this) reporter = nullptr;
}

double LiveSession::Elapsed() const { return NowSeconds() - started_; }

void LiveSession::Say(const char* format, ...) const {
  char text[1024];
  va_list args;
  va_start(args, format);
  // Text beyond 1023 characters is cut off, not written past the buffer.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // On a terminal a progress line may stand unfinished: the step line replaces it.
  printf("%s[%6.2f s] %s\n", isatty(STDOUT_FILENO) == 1 ? "\r\033[K" : "", Elapsed(), text);
  // Shows each step as it happens, even when stdout is a pipe and therefore fully buffered.
  fflush(stdout);
}

// Updates and tests at least once, even with a timeout of 0. The predicate is tested before the
// clock and the interrupt, so an answer that arrives with the last update still counts as success.
// A predicate that is never true turns this into a timed wait that keeps the connection running,
// as CheckDevices uses it.
bool LiveSession::Pump(const std::function<bool()>& pred, double timeoutSeconds) {
  const double end = NowSeconds() + timeoutSeconds;
  for (;;) {
    QvCAcquireDeviceData(id_, false);
    if (onPump_) onPump_();
    if (pred()) return true;
    if (NowSeconds() >= end || Interrupted()) return false;
    SleepSeconds(kPumpSeconds);
  }
}

bool LiveSession::LinkLost() const { return heard.lost; }
int LiveSession::RecordingError() const { return heard.recordingError; }

std::vector<int> LiveSession::SensorsReportedMissing() const {
  std::vector<int> ids;
  // Sensor ids start at 1, so entry 0 of the array is unused.
  for (int s = 1; s <= kQVNumSensors; ++s) {
    if (heard.missing[s]) ids.push_back(s);
  }
  return ids;
}

bool LiveSession::Connect(double timeoutSeconds) {
  if (!QvCConnect(id_, OnConnection)) {
    problem_ = "the library refused to connect (is another session using the serial ports?)";
    return false;
  }
  Say("connect: waiting for the %s", channel_ == 0 ? "Hub on the serial ports" : "Transponder");
  if (!Pump([] { return heard.connected; }, timeoutSeconds)) {
    problem_ = channel_ == 0 ? "no Hub answered on the serial ports"
                             : "no Transponder connected to this host's TCP port 6000 on channel " +
                                   std::to_string(channel_);
    return false;
  }
  Say("connect: linked");
  return true;
}

bool LiveSession::CheckDevices(double timeoutSeconds) {
  // Noted before the request is sent, so a reply from an earlier check cannot satisfy the wait and
  // one that comes quickly is not missed.
  const int before = heard.checks;
  if (!QvCCheckDevice(id_, OnCheckDevice)) {
    problem_ = "the device check could not be sent";
    return false;
  }
  if (!Pump([before] { return heard.checks > before; }, timeoutSeconds)) {
    problem_ = "the devices did not report which sensors are present";
    return false;
  }
  // A Transponder's version texts follow, one request per 100 ms.
  if (channel_ > 0) Pump([] { return false; }, 0.45);
  // Starts afresh, so a repeated check replaces the earlier list instead of adding to it.
  sensors_.clear();
  for (int s = 1; s <= 51; ++s) {
    if (QvCIsDeviceConnected(id_, s)) sensors_.push_back(s);
  }
  if (channel_ > 0) {
    Say("check devices: %s, %d extra sensor%s", PortText(heard.portMask), heard.extraSensors,
        heard.extraSensors == 1 ? "" : "s");
  } else {
    Say("check devices: %s", PortText(heard.portMask));
  }
  std::string list;
  for (int s : sensors_) {
    const char* place = SensorPlace(s);
    if (!list.empty()) list += ", ";
    list += std::to_string(s) + (place != nullptr ? std::string(" ") + place : std::string());
  }
  Say("sensors found (%zu): %s", sensors_.size(), list.empty() ? "none" : list.c_str());
  char transponder[64] = "", hub[64] = "", unit[128] = "";
  // A version counts only if the call returns 1 and the text is not empty. The line below is
  // printed when at least one is known, with "?" for the others.
  const bool t = QvCGetTransponderVersion(id_, transponder) == 1 && transponder[0] != '\0';
  const bool h = QvCGetHubVersion(id_, hub) == 1 && hub[0] != '\0';
  const bool u = QvCGetVEKiVersion(id_, unit) == 1 && unit[0] != '\0';
  if (t || h || u) {
    Say("versions: transponder \"%s\", hub \"%s\", sensor units \"%s\"", t ? transponder : "?", h ? hub : "?",
        u ? unit : "?");
  }
  // Judged last, so the ports and versions are already on screen when the step fails for lack of
  // sensors.
  if (sensors_.empty()) {
    problem_ = "the devices report no sensors";
    return false;
  }
  return true;
}

bool LiveSession::Calibrate(double timeoutSeconds) {
  // Cleared first, or the result of an earlier calibration would end the wait at once. The wait is
  // on this flag and not on a count, because several updates may come before all sensors are done.
  heard.allCalibrated = false;
  if (!QvCDoCalibration(id_, OnCalibration)) {
    problem_ = "the calibration could not be started";
    return false;
  }
  Say("calibration: started");
  const bool done = Pump([] { return heard.allCalibrated; }, timeoutSeconds);
  // Sent whether the wait succeeded or not, so a failed step does not leave calibration running.
  QvCStopCalibration(id_);
  int calibrated = 0;
  // Asks the library about each sensor found, which lets the failure text tell how far it got,
  // such as "9 of 15 sensors calibrated".
  for (int s : sensors_) calibrated += QvCIsDeviceCalibration(id_, s) ? 1 : 0;
  if (!done) {
    problem_ = "calibration did not finish: " + std::to_string(calibrated) + " of " +
               std::to_string(sensors_.size()) + " sensors calibrated";
    return false;
  }
  Say("calibration: all sensors calibrated (%d of %zu report calibrated, %d update%s)", calibrated,
      sensors_.size(), heard.calibrations, heard.calibrations == 1 ? "" : "s");
  return true;
}

// Goes through three waits in order: the answer to the pose, the capturing status, and the first
// device data. Each has the full timeoutSeconds to itself, so the call can take about three times
// that long.
bool LiveSession::SetupPose(double timeoutSeconds) {
  // From here a missing-sensor report is about the stream (the sensor check's come before).
  for (bool& m : heard.missing) m = false;
  const int before = heard.poses;
  if (!QvCSetupNaturalPose(id_, OnSetupPose)) {
    problem_ = "the natural-pose set-up could not be started";
    return false;
  }
  Say("natural pose: stand still in the T pose");
  if (!Pump([before] { return heard.poses > before; }, timeoutSeconds)) {
    problem_ = "the devices did not answer the natural-pose set-up";
    return false;
  }
  // An answer alone is not success: the devices may have replied with a refusal.
  if (!heard.poseAccepted) {
    problem_ = "the devices refused the natural pose";
    return false;
  }
  Say("natural pose: accepted, quality %s (%d)", QualityText(heard.poseQuality), heard.poseQuality);
  if (!Pump([this] { return QvCGetDeviceStatus(id_) == kCapturingStep; }, timeoutSeconds)) {
    problem_ = "capture did not start";
    return false;
  }
  // Recording starts with the first frame that brings device data, not with an empty one.
  const double end = NowSeconds() + timeoutSeconds;
  // Calls the update directly instead of through Pump, because its return value is what tells that
  // data arrived. The OnPump hook does not run during this wait.
  while (!QvCAcquireDeviceData(id_, false)) {
    if (NowSeconds() >= end) {
      problem_ = "capture started but no frames arrived";
      return false;
    }
    SleepSeconds(kPumpSeconds);
  }
  Say("capture: running, frames arriving");
  return true;
}

// Capture is stopped while the link is still up, then the link is closed. The destructor does
// neither, so the owner has to call this.
void LiveSession::Stop() {
  QvCStopCapture(id_);
  QvCDisconnect(id_);
}

}  // namespace quvo::tool
