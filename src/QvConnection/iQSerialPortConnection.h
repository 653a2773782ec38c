// iQSerialPortConnection: the data connection of the instance on channel 0, a Hub on one
// or two serial ports.
//
// It starts the port check, adopts the ports the check found, runs the Hub session by
// sending iQSerialPortCommand byte strings (sensor check, magnetic calibration, capture
// start with the set-up pose, stops), lets each port frame and parse its bytes once per
// host update and reports progress through the host callbacks.
//
// Threads. The checker thread reports its result through QVSPConnected, which calls
// UpdateConnectedPort inside QVTakeSerialReport: only while the report is current, and with
// its ports kept from being closed meanwhile. That only parks the result under the
// connection lock, and the next Update on the host thread takes it over (ports, port mask,
// device flags, the changed flag), so that everything else here is touched by the host
// thread alone. Disconnect and destruction first stop the checker and the receiver and
// wait for them (about 1 s each, logged when they do not finish), then release the ports;
// a check left running then hands nothing over any more.
//
// A lost Hub. A port that went away (its read failed) ends the connection, and so does,
// while capturing, a port that has sent no data frame for qvSerialSilenceTimeoutMs (a Hub
// that lost power behind a USB adapter that stays): both log the port, report the link
// down through the connect callback and go back to step 0; the host may connect again.
#ifndef QUVO_QVCONNECTION_IQSERIALPORTCONNECTION_H
#define QUVO_QVCONNECTION_IQSERIALPORTCONNECTION_H

#include <atomic>

#include "QvConnection/iQDataConnection.h"
#include "runtime/QvLock.h"

class iQSerialPort;

static const int kQVCmdBufferBytes = 32;
extern unsigned char qvCmdBuffer[kQVCmdBufferBytes];  // bytes of the command being sent

class iQSerialPortConnection : public iQDataConnection {
 public:
  iQSerialPortConnection();
  ~iQSerialPortConnection() override;

  // Starts the port check; 0 when a check already runs. Binds QVSPConnected and
  // QVSPErrorFunc, takes the channel, connection kind 2; the step is not changed.
  int SetupDeviceConnection(int channel, void* connection, void* instance) override;
  void Disconnect() override;
  int GetMocapDataNumber() override;  // 1 while capturing (step above 20), else 0
  // The frame while capturing, once every port has dropped its first frames; null
  // otherwise. The delta is the time since the previous new frame (s), or 0 when no data
  // frame was decoded since the previous call.
  iQRawMotionData* GetMocapData(int index, float* deltaSeconds) override;
  int GetMocapDataFPS() override;  // -1
  // -1 without a port; 0 for a refused command; else length (also after a failed write,
  // which disconnects).
  int SendCommand(unsigned char* bytes, int length) override;
  int IsAvailable() override;  // 1 with at least one adopted port
  int Update() override;       // 1, or 0 when it disconnected or has no port
  const char* GetHubVersion() override;  // "<port 0 text>;<port 1 text>", at most 63 chars

  // Called on the checker thread with the ports a check found (0 and null for none).
  void UpdateConnectedPort(int count, iQSerialPort** found);
  int IsCheckingSerialPort();

 private:
  void AdoptCheckedPorts();
  void ForgetPorts();
  void MarkPortSensors(int count);
  int StopSerialThreads();  // bit 1: the checker did not finish, bit 2: the receiver
  void UpdateStep(unsigned errorFlag, const int* results);
  void StartSilenceClocks();
  int SilentPort(double now) const;  // slot of a port silent for too long while capturing, or -1

  iQSerialPort** ports;  // slot i = the i-th port the check found (host thread)
  int portCount;
  int portsChanged;      // a check result was taken over; Update acts on it once
  double lastDataTick[2];  // ms tick of each slot's last data frame while capturing
  iQCriticalSection connectionLock;
  // A check result waiting for the host thread (guarded by connectionLock).
  iQSerialPort* pendingPorts[2];
  int pendingCount;
  std::atomic<int> pendingResult;
};

// Bound into the port checker: the check's result goes to the connection of the instance
// on channel 0 (1 when ports were handed over, else 0); device errors go to its ErrorCall.
unsigned QVSPConnected(int count, iQSerialPort** ports);
void QVSPErrorFunc(iQSerialPort* port, int portType, int code, unsigned char detail);

#endif
