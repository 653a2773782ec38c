// iQvYmodemLine: the line a YMODEM sender talks over, as narrow as the sender needs it: a
// read that never waits, a write of one block or byte, and the line's clock with a pause on
// it (the sender's waits are looks at the line between pauses until a time limit).
//
// QvYmodemSerialLine is the line of a detected device's open serial port on the wall clock;
// tests and fuzzing put a scripted peer with its own clock in its place.
#ifndef QUVO_QVFWUPDATE_QVYMODEMLINE_H
#define QUVO_QVFWUPDATE_QVYMODEMLINE_H

class iQvUSBDevice;

class iQvYmodemLine {
 public:
  virtual ~iQvYmodemLine() = default;
  // Non-zero with count = bytes read (1..maxLength) when something had arrived, 0 with
  // count 0 when nothing had or the line is gone. Never waits.
  virtual int Read(unsigned char* buffer, unsigned maxLength, unsigned long& count) = 0;
  // Non-zero with written = length when every byte went out, else 0 with written = the
  // bytes that did.
  virtual int Write(const unsigned char* bytes, unsigned length, unsigned long& written) = 0;
  // The line's monotonic clock in milliseconds, and a pause of ns nanoseconds on it.
  virtual double NowMs() = 0;
  virtual void Pause(long ns) = 0;
};

// The serial port of a device (already open, not owned) and the monotonic wall clock.
class QvYmodemSerialLine : public iQvYmodemLine {
 public:
  explicit QvYmodemSerialLine(iQvUSBDevice* device) : device(device) {}
  int Read(unsigned char* buffer, unsigned maxLength, unsigned long& count) override;
  int Write(const unsigned char* bytes, unsigned length, unsigned long& written) override;
  double NowMs() override;
  void Pause(long ns) override;

 private:
  iQvUSBDevice* device;
};

#endif
