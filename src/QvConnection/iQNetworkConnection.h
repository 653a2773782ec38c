// iQNetworkConnection: the data connection of a Transponder channel (1 and above).
//
// The Transponder finds the host through the channel announcement, connects to the TCP
// server and, once adopted, exchanges 3-byte commands and framed reports over TCP while it
// streams frame packets as UDP datagrams to port 9000 + channel. Also here: the command
// table and the process-wide hooks that the transport calls. The wire code is in units of
// its own: QvNetwork/QvTCPFraming, QvNetwork/QvUDPFraming, QvNetwork/QvSequenceGate and
// QvNetworkRecords; this class keeps the session state machine and the threads' hand-over.
//
// A Transponder that vanishes without closing (power lost, out of radio range) is noticed
// as a lost link: TCP keepalive on the adopted connection, and while capturing, a stream
// that stays silent for qvNetworkSilenceTimeoutMs. Either ends the link as a hang-up does.
//
// Threads and locks. The listen thread (TCPDelayConnected, ReceivedTCPPacket, always under
// the node's lock) and the UDP receive thread (ReceivedUDPPacket) only move bytes into
// buffers: the message lock guards the TCP buffer, the message table, the link-lost flag
// and the node handed over by the listen thread; the frame lock guards the two frame slots,
// the sequence gate, the learnt sender and the arrival time of the last frame (written
// under it, read without it: an atomic, so that a host polling without pause does not contend with the
// receive thread for the lock). Everything else belongs
// to the host thread. Update takes the framed messages out under the message lock and
// handles them without it, so host callbacks never run under a library lock and may call
// back into the library. Lock order: node lock, then the connection table's lock, then
// message lock; the message and frame locks are never held while another lock is taken.
// When the message or frame lock cannot be taken, the set-up is refused (0), bytes and
// datagrams are dropped, Update hands out nothing (0) and the getters give 0; Disconnect and
// the destructor clear the connection all the same, since nothing else can reach what
// those locks guard then (every other user refuses).
#ifndef QUVO_QVCONNECTION_IQNETWORKCONNECTION_H
#define QUVO_QVCONNECTION_IQNETWORKCONNECTION_H

#include <stdint.h>

#include <atomic>

#include "QvConnection/QvNetworkRecords.h"
#include "QvConnection/iQDataConnection.h"
#include "QvNetwork/QvSequenceGate.h"
#include "QvNetwork/QvUDPFraming.h"
#include "QvNetwork/iQSocketAddr.h"
#include "runtime/QvLock.h"

class iQTCPNode;
class iQTCPServer;
class iQUDPSocket;

// Commands to the Transponder, sent over TCP as they stand.
struct iQNetworkCommand {
  static constexpr unsigned char Cmd_Start[3] = {0xFE, 0x01, 0xEF};
  static constexpr unsigned char Cmd_Start_Compressed[3] = {0xFE, 0x0E, 0xEF};
  static constexpr unsigned char Cmd_Raw_Motion_Data_Start[3] = {0xFE, 0x0D, 0xEF};
  static constexpr unsigned char Cmd_Stop[3] = {0xFE, 0x02, 0xEF};
  static constexpr unsigned char Cmd_StopMag[3] = {0xFE, 0x02, 0xEF};
  static constexpr unsigned char Cmd_LinkState[3] = {0xFE, 0x03, 0xEF};
  static constexpr unsigned char Cmd_Mag_Check[3] = {0xFE, 0x0B, 0xEF};
  static constexpr unsigned char Cmd_Version_Transponder_Info[3] = {0xFE, 0x10, 0xEF};
  static constexpr unsigned char Cmd_Version_Hub_Info[3] = {0xFE, 0x11, 0xEF};
  static constexpr unsigned char Cmd_Version_VEKi_Info[3] = {0xFE, 0x12, 0xEF};
};
static const int kQVNetworkCommandSize = 3;

// TCP message keys (Transponder to host).
static const unsigned char kQVKeyStatus = 0xFE;        // [0] port, [1] kind, ...
static const unsigned char kQVKeyLinkState = 0x4C;     // 'L': [0] port mask
static const unsigned char kQVKeyExtraSensors = 0xB0;  // up to 5 sensor ids, 0-ended
static const unsigned char kQVKeyError = 0x1E;         // [0] port, [1] code, [2] detail
static const unsigned char kQVKeyTransponderVersion = 0xB1;
static const unsigned char kQVKeyHubVersion = 0xB2;
static const unsigned char kQVKeyUnitVersion = 0xB3;
// Status report kinds (key 0xFE).
static const unsigned char kQVStatusSetupPose = 1;   // [2] hub mask of the sensors that passed
static const unsigned char kQVStatusCalibration = 2; // [2] mask of the calibrated sensors
static const unsigned char kQVStatusHeading = 3;     // [2..5] float32 heading, degrees
static const unsigned char kQVSetupPosePassed = 0x2F;

static const int kQVNetworkMessageCapacity = 50;   // framed TCP messages between two Updates
static const int kQVNetworkMessagePayload = 128;   // payload bytes a message entry keeps
static const int kQVFramePayload = kQVUDPMaxPayload;  // payload bytes a frame slot holds
static const int kQVFrameHeaderFull = kQVUDPHeaderFull;
// Frames taken in a row from one source port before the frame socket is tied to it.
static const int kQVFrameSenderRun = 3;

// One framed TCP message.
struct iQNetworkMessage {
  unsigned char key;
  unsigned char lengthLow;  // low byte of the total length
  unsigned char payload[kQVNetworkMessagePayload];  // NUL-terminated when shorter
  int payloadLength;        // bytes kept in payload (at most 128)
};

// One UDP frame packet, kept for Update.
struct iQNetworkFrameSlot {
  unsigned char key;
  uint16_t length;  // total packet length
  uint64_t sequence;
  unsigned char payload[kQVFramePayload];  // the data records after the header
  int payloadLength;
};

class iQNetworkConnection : public iQDataConnection {
 public:
  iQNetworkConnection();
  ~iQNetworkConnection() override;

  // 0 without a TCP server. Otherwise: step 1, the channel's frame socket (port 9000 +
  // channel) with its receive thread, the server's connected function, and at once the
  // adoption of a node that already waits for this channel. 1.
  int SetupDeviceConnection(int channel, void* connection, void* instance) override;
  void Disconnect() override;
  void SetMocapDataFormat(int format) override;
  int GetMocapDataNumber() override;  // 1 above step 20
  iQRawMotionData* GetMocapData(int index, float* deltaSeconds) override;
  int GetMocapDataFPS() override;  // -1
  // -1 without a node; otherwise the step change of the command table, then the send's
  // result.
  int SendCommand(unsigned char* bytes, int length) override;
  int IsAvailable() override;  // 1 while an adopted node is held
  int Update() override;

  // Adoption on the host thread: link up, step 4, data and frames routed here, connect
  // callback with status 1.
  void TCPConnected(iQTCPNode* node);
  // On the listen thread, under the node's lock: records the node for Update to adopt,
  // marks it in use and routes its bytes here at once, so that nothing sent before the
  // adoption is lost. 0 (the node is then released) when a node is already held.
  int TCPDelayConnected(iQTCPNode* node);
  void ReceivedTCPPacket(int length, unsigned char* data);
  void ReceivedUDPPacket(int length, unsigned char* data);
  // The same for a datagram from this sender (the receive thread's path): once the
  // Transponder's frames have come from one source port kQVFrameSenderRun times in a row
  // since the capture started, the frame socket is tied to that address and port, so that
  // the kernel drops every other sender's datagrams.
  void ReceivedUDPPacketFrom(int length, unsigned char* data, const iQSocketAddr& from);
  // Decodes one data record body into the frame; the body size, or -1 for a data format
  // other than 1, 2 or 3. Records naming a sensor outside 1-51 are skipped.
  int ParseKeyData(unsigned char* body, unsigned char key);

  // Read by the transport's threads.
  int GetSharedStep() const { return sharedStep.load(); }
  // 1 when a datagram from this address may carry this channel's frames: only the address
  // of the Transponder whose TCP connection was adopted.
  int AcceptsSender(const iQSocketAddr& from) const;

  // Inspection (tests, diagnostics).
  iQTCPNode* GetNode() const { return node; }
  iQUDPSocket* GetUDPSocket() const { return udpSocket; }
  int GetMessageCount();
  int GetTCPBufferLength();
  uint64_t GetLastSequence();
  int IsLinkLost();
  int IsDelayedConnect() const { return delayedConnect; }
  int IsSlotReady();
  int IsTiedToSender();  // 1 while the frame socket takes datagrams of one sender only

 private:
  void SetStep(int step);
  void TakePendingNode();         // moves a node handed over by the listen thread into node
  void ReleaseNodes();            // releases the held and the pending node
  void StopUDPSocket(const char* who);
  void ClearBuffers();            // TCP buffer, message table, frame slots, last sequence
  // Under the frame lock: forgets the learnt sender and unties the frame socket.
  void ForgetSenderLocked();
  int ReceiveDatagram(int length, unsigned char* data, const iQSocketAddr* from);
  void SetLinkLost();             // a lost TCP link, for Update to report
  // 1 while capturing when no frame arrived for qvNetworkSilenceTimeoutMs.
  int IsSilent();
  // Logs why and disconnects, as for a hang-up (connect callback with status 0, step 0).
  void LinkLost(const char* reason);
  void HandleMessage(const iQNetworkMessage& message);
  void HandleStatus(const iQNetworkMessage& message);
  void HandleCalibration(int port, unsigned char mask);
  void HandleHeading(float heading);
  void HandleLinkState(unsigned char mask);
  void HandleExtraSensors(const iQNetworkMessage& message);
  void DecodeSlot(const iQNetworkFrameSlot& slot);
  void SendStatic(const unsigned char* command);

  unsigned char* tcpBuffer;
  int tcpLength;
  int tcpCapacity;
  iQNetworkMessage* messages;
  int messageCount;
  int messageCapacity;
  iQTCPNode* node;          // the adopted (or delayed) node, host thread
  // Handed over by the listen thread, under the message lock; atomic so that the host's
  // Update can see that none is waiting without taking the lock on every frame.
  std::atomic<iQTCPNode*> pendingNode;
  iQTCPServer* nodeServer;  // the server the held node belongs to
  unsigned char* udpBuffer;
  int udpLength;
  int udpCapacity;
  iQNetworkFrameSlot* slots;  // two
  int writeSlot;
  int slotReady;
  QvSequenceGate sequenceGate;  // the last sequence is its newest
  iQUDPSocket* frameSocket;     // the frame socket as the receive thread sees it
  int senderPort;               // source port of the last frames taken, 0 none
  int senderRun;                // frames taken from it in a row
  int tiedToSender;             // 1 once the frame socket is tied to (address, senderPort)
  // ms tick (whole ms) of the last frame accepted, or of the capture's start; written under
  // the frame lock, read without it by the host's silence check.
  std::atomic<int64_t> lastFrameArrivalTick;
  iQUDPSocket* udpSocket;
  iQCriticalSection frameLock;
  iQCriticalSection messageLock;
  std::atomic<int> sharedStep;       // mocapStep as the transport's threads see it
  std::atomic<int> sharedChannel;    // channelId as the transport's threads see it
  std::atomic<int> sharedFormat;     // mocapDataFormat as the UDP thread sees it
  std::atomic<uint32_t> allowedSender;  // network-order address of the adopted peer; 0 none
  int disconnects;                   // counts Disconnect calls (a callback may disconnect)
};

// The server's connected function: routes a node whose hello is complete to the network
// connection of its channel's instance. Runs on the listen thread under the node's lock and
// releases nothing itself: a 0 result makes the caller release the node.
int QVTCPConnected(iQTCPNode* node);
void QVTCPReceived(int length, unsigned char* data, void* connection);
// Drops datagrams from any address but the adopted Transponder's.
void QVUDPReceived(int length, unsigned char* data, iQSocketAddr& from, void* connection);

#endif
