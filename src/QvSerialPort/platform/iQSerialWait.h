// iQSerialWait: how a serial thread sleeps until there is something to do -- bytes (or a
// failure) on one of its device handles, a wake-up from another thread, or a time limit.
//
// The receiver waits on every port of the table at once and the port checker on its probe;
// both are woken by their stop request and by changes of the port table, so neither ever
// polls with a sleep. A wake-up is kept until the waiting thread has seen it: one given
// before the thread starts its wait ends that wait at once. Each object has one waiting
// thread; Wake may be called from any thread.
#ifndef QUVO_QVSERIALPORT_PLATFORM_IQSERIALWAIT_H
#define QUVO_QVSERIALPORT_PLATFORM_IQSERIALWAIT_H

static const int kQVSerialWaitHandles = 4;  // most device handles one wait watches
static const int kQVSerialWaitForever = -1;
// What a wait found on a handle.
static const unsigned char kQVSerialQuiet = 0;     // nothing
static const unsigned char kQVSerialReadable = 1;  // bytes to read
static const unsigned char kQVSerialHungUp = 2;    // the device hung up or failed (bytes may remain)

class iQSerialWait {
 public:
  iQSerialWait();   // holds a wake descriptor pair (IsUsable 0 when none could be made)
  ~iQSerialWait();
  iQSerialWait(const iQSerialWait&) = delete;
  iQSerialWait& operator=(const iQSerialWait&) = delete;

  int IsUsable() const;
  // Any thread: ends the current wait, or the next one when none is in progress.
  void Wake();
  // Waits until one of the count handles (device handles from iQSerialDevice::GetHandle,
  // at most kQVSerialWaitHandles; negative ones are ignored) can be read or has failed or
  // hung up, until Wake, or until timeoutMs passed (kQVSerialWaitForever: no limit).
  // ready[i] (when ready is not null) tells what was found on handle i (kQVSerialQuiet,
  // kQVSerialReadable or kQVSerialHungUp). Returns 1 when woken (the wake-up is used up),
  // else 0.
  int Wait(const int* handles, int count, int timeoutMs, unsigned char* ready);

 private:
  int wakeRead;   // -1 when not usable
  int wakeWrite;
};

#endif
