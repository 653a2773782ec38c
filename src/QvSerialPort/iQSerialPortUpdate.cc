// iQSerialPort::Update: framing of the received bytes and the reports of one host update.
#include <string.h>

#include "QvSerialPort/QvHubFraming.h"
#include "QvSerialPort/QvHubReport.h"
#include "QvSerialPort/QvSerialPortChecker.h"
#include "QvSerialPort/iQSerialPort.h"

// Turns the bytes gathered since the last host update into decoded data, error callbacks and the
// next session step. Update has QVFrameHubBytes pass frames to CollectFrame, which keeps just the
// newest data or calibration frame in lastData and queues the others in messages. The kept frame
// is applied first, then ExamineMessages walks the queue in order of arrival. framingStep and
// framingDataLength have to be set before framing starts, because CollectFrame sorts frames by
// them.
void iQSerialPort::CollectFrame(void* context, const unsigned char* frame, int length) {
  iQSerialPort* port = static_cast<iQSerialPort*>(context);
  const bool dataFrame = port->framingStep == kQVStepCapturing && frame[0] == kQVHubKeyData &&
                         length == port->framingDataLength;
  const bool calibrationFrame = port->framingStep == kQVStepCalibrating &&
                                QVDecodeHubReport(frame, length, nullptr) == kQVHubReportCalibration;
  if (dataFrame) ++port->dataFrames;
  if (dataFrame || calibrationFrame) {
    memcpy(port->lastData, frame, static_cast<size_t>(length));
    port->lastDataLength = length;
    return;
  }
  // When the table is full the newest frame takes the last entry.
  if (port->messageCount < kQVHubMessageCapacity) ++port->messageCount;
  Message& entry = port->messages[port->messageCount - 1];
  memset(entry.bytes, 0, sizeof(entry.bytes));
  memcpy(entry.bytes, frame, static_cast<size_t>(length));
  entry.length = length;
}

// The callback runs inside Update, before the caller has received the new step.
void iQSerialPort::ReportError(int code, unsigned char detail) {
  if (msErrorFunc != nullptr) msErrorFunc(this, portType, code, detail);
}

void iQSerialPort::ApplyCalibration(iQDevicesStatusData* status) {
  if (status == nullptr || status->devices == nullptr) return;
  if (portType != 0 && portType != 1) return;
  QVHubReport report;
  if (QVDecodeHubReport(lastData, lastDataLength, &report) != kQVHubReportCalibration) return;
  const unsigned char mask = report.mask;
  for (int slot = 1; slot <= kQVHubSensorsPerPort; ++slot) {
    const int id = QVHubSensorId(portType, slot);
    // Ids count from 1 and the table may be shorter than the port's range: with sensors 6 to 10 on
    // this port and a deviceCount of 5, every slot is skipped.
    if (id > status->deviceCount) continue;
    // A clear bit resets the flag to 0, so it follows the newest report and does not accumulate.
    status->devices[id - 1].calibrated = (mask & kQVHubSensorMask[slot - 1]) != 0 ? 1 : 0;
  }
}

int iQSerialPort::Update(int step, int format, iQDevicesStatusData* status, iQRawMotionData* frame,
                         unsigned* errorFlag, float* headings) {
  MoveReceivedBytes();
  unsigned localFlag = 0;
  // Lets the code below write the flag without testing for null.
  if (errorFlag == nullptr) errorFlag = &localFlag;
  *errorFlag = 0;
  messageCount = 0;
  lastDataLength = 0;
  framingStep = step;
  framingDataLength = QVHubDataFrameLength(format);

  const int framed = QVFrameHubBytes(workBuffer, workLength, &iQSerialPort::CollectFrame, this);
  // Bytes not yet framed move to the front and wait for the rest of their frame. With 200 bytes
  // held and 190 framed, the last 10 stay. The two ranges can overlap, hence memmove.
  if (framed > 0) {
    memmove(workBuffer, workBuffer + framed, static_cast<size_t>(workLength - framed));
    workLength -= framed;
  }

  if (step == kQVStepCalibrating && lastDataLength > 0) ApplyCalibration(status);
  // Called at most once per update, however many data frames arrived: three frames raise
  // dataFrames by 3, but parsedFrames or the skip count changes by one at most. A failure report
  // in the same update does not prevent this decoding.
  if (step == kQVStepCapturing && lastDataLength > 0) ParseMotionData(format, lastData, frame);
  const int result = ExamineMessages(step, errorFlag, headings);
  messageCount = 0;
  return result;
}

// Each message is judged by the step passed in, even after an earlier one has changed result. An
// early return leaves the remaining messages of this update unexamined.
int iQSerialPort::ExamineMessages(int step, unsigned* errorFlag, float* headings) {
  int result = step;
  for (int i = 0; i < messageCount; ++i) {
    QVHubReport report;
    const int kind = QVDecodeHubReport(messages[i].bytes, messages[i].length, &report);
    const bool error = kind == kQVHubReportError;
    const int code = report.code;
    const unsigned char detail = report.detail;
    switch (step) {
      case kQVStepCalibrating:
        if (error && code != 0) {
          ReportError(code, detail);
          *errorFlag = 1;
        }
        break;
      case kQVStepCaptureStarting:
        if (error && code != 0) {
          ReportError(code, detail);
          *errorFlag = 1;
        } else if (kind == kQVHubReportSetupPose) {
          if (report.mask != kQVHubPoseAllPassed) {
            *errorFlag = 1;
            // Set bits in the pose mask mean passed, so they are inverted to name the missing
            // sensors, as the error callback gets them in the sensor check too.
            const unsigned char missing = static_cast<unsigned char>(~report.mask & kQVHubPoseAllPassed);
            ReportError(kQVHubErrorSensorsMissing, missing);
            return result;
          }
        } else if (kind == kQVHubReportHeading) {
          if (headings != nullptr) headings[portType == 0 ? 0 : 1] = report.heading;
        }
        break;
      case kQVStepCapturing:
        if (error && code != 0) {
          ReportError(code, detail);
          // Of the errors reported while capturing, this code alone sets the flag and ends the
          // step with -1; others just reach the callback.
          if (code == kQVHubErrorSensorsMissing) {
            *errorFlag = 1;
            result = -1;
          }
        }
        break;
      case kQVStepSensorCheck:
        if (error && code != 0) {
          *errorFlag = 1;
          result = -1;
          ReportError(code, detail);
        } else if (kind == kQVHubReportSensorCheck) {
          // Here a set bit means not ready, so 0 means that every sensor is ready. Missing sensors
          // are reported without changing the step or setting errorFlag; the outcome is kept in
          // sensorReady.
          const unsigned char notReady = report.mask;
          sensorReady = notReady == 0 ? 1 : 0;
          if (notReady != 0) ReportError(kQVHubErrorSensorsMissing, notReady);
          return result;
        }
        break;
      case kQVStepStoppingCapture:
        // An error report with code 0 is the acknowledgement of the stop and moves the session to
        // idle. Other codes keep the result reached so far.
        if (error && code == 0) {
          result = kQVStepIdle;
          ReportError(0, detail);
        } else if (error) {
          *errorFlag = 1;
          ReportError(code, detail);
        }
        break;
      case kQVStepStoppingCalibration:
        if (error && code != 0) {
          *errorFlag = 1;
          ReportError(code, detail);
          return result;
        }
        // Only code 0 gets this far, again as the acknowledgement, but this time without a
        // callback.
        if (error) result = kQVStepIdle;
        break;
      // In the remaining steps an error reaches the callback but changes neither the step nor
      // errorFlag.
      default:
        if (error && code != 0) ReportError(code, detail);
        break;
    }
  }
  return result;
}
