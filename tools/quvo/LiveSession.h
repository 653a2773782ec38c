// A device session driven through the C API the way a host drives it: connect, check the
// devices, calibrate, set up the natural pose (which starts capture), and at the end stop
// and disconnect. Every step waits, pumping QvCAcquireDeviceData (which runs the
// connection and calls the callbacks), until the device answered or a time limit passed,
// and prints what happened as it happens.
//
// The library keeps one C callback of each kind for the whole process, so there is one
// session per process.
#ifndef QUVO_TOOLS_QUVO_LIVESESSION_H
#define QUVO_TOOLS_QUVO_LIVESESSION_H

#include <functional>
#include <string>
#include <vector>

namespace quvo::tool {

class LiveSession {
 public:
  // id: an instance with its skeleton defined; channel 0 the Hub, 1 and above a Transponder.
  LiveSession(int id, int channel);
  ~LiveSession();
  LiveSession(const LiveSession&) = delete;
  LiveSession& operator=(const LiveSession&) = delete;

  // Each step returns false with Problem() set when the device did not answer in time.
  bool Connect(double timeoutSeconds);
  bool CheckDevices(double timeoutSeconds);
  bool Calibrate(double timeoutSeconds);
  bool SetupPose(double timeoutSeconds);
  void Stop();  // stops capture and disconnects

  // Runs the host's update (QvCAcquireDeviceData) every 5 ms until pred holds; false when
  // timeoutSeconds passed first or a signal asked the command to end (Interrupted()).
  bool Pump(const std::function<bool()>& pred, double timeoutSeconds);

  // Runs on the host thread after every update of Pump (a viewer follows the steps with it).
  void OnPump(std::function<void()> hook) { onPump_ = std::move(hook); }

  const std::vector<int>& SensorsFound() const { return sensors_; }
  const std::string& Problem() const { return problem_; }
  bool LinkLost() const;  // the connection went down after it was up
  // Sensors the devices reported missing (error code 3) since the natural-pose set-up began
  // (which starts the stream), by id.
  std::vector<int> SensorsReportedMissing() const;
  // The errno with which the device-data recording stopped writing (the disk is full, the
  // file went), 0 while it writes.
  int RecordingError() const;

  // Seconds since the session was made, for the step lines.
  double Elapsed() const;
  // "[  1.23 s] " and the text, on stdout.
  void Say(const char* format, ...) const __attribute__((format(printf, 2, 3)));

 private:
  int id_;
  int channel_;
  double started_;
  std::vector<int> sensors_;
  std::string problem_;
  std::function<void()> onPump_;
};

}  // namespace quvo::tool

#endif
