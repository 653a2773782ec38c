// The device-information probe shared by the Hub port checker and the firmware-update
// detection: how a candidate port is asked who it is, and how its answer is collected.
//
// A probe walks the candidate names "\\.\COM%d" upwards from a start index, opens the
// first that opens at 230400 baud, sends Cmd_Stop_Mag_Check and Cmd_StopMotionCapture
// (a device still streaming from an earlier session goes quiet), waits
// qvSerialProbeSleepMs, drops what the device sent meanwhile and sends
// Cmd_DeviceInfomation. The caller then polls for the
// answer with QVCollectSerialProbeReply until it comes or qvSerialReplyTimeoutMs passed.
#ifndef QUVO_QVSERIALPORT_QVSERIALPROBE_H
#define QUVO_QVSERIALPORT_QVSERIALPROBE_H

#include "QvSerialPort/QvHubReply.h"

class iQSerialPort;
class iQSerialWait;

static const int kQVSerialProbeLastIndex = 255;
static const int kQVSerialPortNameBytes = 64;

// Answers 1 while the probe shall go on; lets a stop request end the wait after the stop
// commands at once instead of after the whole pause.
typedef int (*QVSerialProbeContinue)();

// Probes candidates from firstIndex to 255 with the probe port. Returns the index whose
// request went out (the port stays open, its name in name, kQVSerialPortNameBytes bytes,
// when name is not null), or -1 when no candidate took the request or keepGoing (may be
// null) answered 0. With a wake object the pause sleeps on it, and a stop request that
// wakes it ends the pause at once; without one keepGoing is asked every few milliseconds.
int QVSendSerialProbe(iQSerialPort* probe, int firstIndex, QVSerialProbeContinue keepGoing,
                      char* name, iQSerialWait* wake = nullptr);

// Results of one collection pass.
static const int kQVProbeNothing = 0;  // nothing came yet
static const int kQVProbeReply = 1;    // an answer of *length bytes is in reply
static const int kQVProbeDropped = 2;  // a Hub frame (data, status, error) came and was dropped

// One non-blocking pass: reads 2 bytes; a 0x1E or 0xFE frame is read to its end and dropped;
// anything else is the start of the answer, read on to at most 256 bytes. reply holds
// kQVHubReplyMax + 1 bytes and is terminated after the answer.
int QVCollectSerialProbeReply(iQSerialPort* probe, unsigned char* reply, int* length);

#endif
