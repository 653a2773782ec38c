// iQNetworkConnection: set-up, adoption of the Transponder's TCP connection, framing of TCP
// messages and UDP frame packets, Update (reports, callbacks, frame decoding), commands,
// Disconnect and the transport hooks.
#include "QvConnection/iQNetworkConnection.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include "QvConnection/QvConnectionTable.h"
#include "QvConnection/QvHeadingQuality.h"
#include "QvConnection/QvNetworkRecords.h"
#include "QvNetwork/QvNetworkSystem.h"
#include "QvNetwork/QvNetworkTuning.h"
#include "QvNetwork/QvPacketFrame.h"
#include "QvNetwork/QvTCPFraming.h"
#include "QvNetwork/iQTCPNode.h"
#include "QvNetwork/iQTCPServer.h"
#include "QvNetwork/iQUDPSocket.h"
#include "runtime/QvClock.h"
#include "runtime/QvLittleEndian.h"
#include "runtime/QvLog.h"
#include "runtime/QvMemory.h"

namespace {

const int kBufferInitialBytes = 2048;
const int kBufferGrowthSlack = 2048;
const int kLockTag = 1;
const int kServerTag = 1;
// Stands for a heading not received yet. HandleHeading tests for values below -1000, and a
// reported angle in degrees never comes near that, so 0 or -180 is still taken as a real heading.
const float kHeadingNotReported = -10000.0f;
// Paired by index with kExtraSensorBits: sensor 16 is entry 3 and so bit 0x08. The two arrays must
// keep the same order and length.
const int kExtraSensorIds[5] = {11, 12, 13, 16, 17};
const unsigned char kExtraSensorBits[5] = {0x01, 0x02, 0x04, 0x08, 0x10};

int QVIsCommand(const unsigned char* bytes, int length, const unsigned char* command) {
  // The length is compared first, so memcmp never reads past a shorter buffer.
  return length == kQVNetworkCommandSize && memcmp(bytes, command, kQVNetworkCommandSize) == 0;
}

// Grows a byte buffer so that it holds needed bytes (to needed + slack).
void QVEnsureCapacity(unsigned char*& buffer, int& capacity, int needed) {
  if (needed <= capacity) return;
  // With 2048 bytes held and 2100 needed, the buffer grows to 4148, so the next few small
  // additions need no further reallocation. The block may move: the caller holds the lock that
  // guards the buffer, and pointers into it must be taken again afterwards.
  const int grown = needed + kBufferGrowthSlack;
  buffer = static_cast<unsigned char*>(QvRealloc(buffer, static_cast<unsigned>(grown)));
  capacity = grown;
}

}  // namespace

// The two slots form a double buffer: the receive thread fills slots[writeSlot] while Update
// decodes the other one. frameLock guards the UDP buffer, the slots, the sequence gate and the
// learnt sender; messageLock guards the TCP buffer, the message queue, the pending node and
// linkLost.
iQNetworkConnection::iQNetworkConnection()
    : tcpBuffer(static_cast<unsigned char*>(QvMalloc(kBufferInitialBytes))),
      tcpLength(0),
      tcpCapacity(kBufferInitialBytes),
      messages(static_cast<iQNetworkMessage*>(
          QvMalloc(static_cast<unsigned>(kQVNetworkMessageCapacity * sizeof(iQNetworkMessage))))),
      messageCount(0),
      messageCapacity(kQVNetworkMessageCapacity),
      node(nullptr),
      pendingNode(nullptr),
      nodeServer(nullptr),
      udpBuffer(static_cast<unsigned char*>(QvMalloc(kBufferInitialBytes))),
      udpLength(0),
      udpCapacity(kBufferInitialBytes),
      slots(static_cast<iQNetworkFrameSlot*>(QvMalloc(2 * sizeof(iQNetworkFrameSlot)))),
      writeSlot(0),
      slotReady(0),
      sequenceGate{},
      frameSocket(nullptr),
      senderPort(0),
      senderRun(0),
      tiedToSender(0),
      lastFrameArrivalTick(0),
      udpSocket(nullptr),
      frameLock{},
      messageLock{},
      sharedStep(kQVStepNone),
      sharedChannel(0),
      sharedFormat(kQVDataFormatQuaternion),
      allowedSender(0),
      disconnects(0) {
  memset(messages, 0, kQVNetworkMessageCapacity * sizeof(iQNetworkMessage));
  memset(slots, 0, 2 * sizeof(iQNetworkFrameSlot));
  QVResetSequenceGate(&sequenceGate);
  AllocateFrameRecords();
  AllocateDeviceTable();
  QVInitializeCriticalSection(&frameLock, 1);
  QVInitializeCriticalSection(&messageLock, 1);
}

iQNetworkConnection::~iQNetworkConnection() {
  QVLeaveConnection(this);  // no thread of the library reaches it from here on
  iQTCPServer* server = QVGetTCPServer();
  if (server != nullptr) {
    // The server's lock is taken outside messageLock, and messageLock is given back before a node
    // is closed, so closing a node never happens with messageLock held.
    const int locked = server->EnterServerCriticalSection(kServerTag);
    iQTCPNode* pending = nullptr;
    {
      QVLockGuard guard(&messageLock, kLockTag);
      pending = pendingNode;
      pendingNode = nullptr;
    }
    if (pending != nullptr && pending->GetServer() == server) server->CloseClientConnection(pending);
    // nodeServer is compared instead of asking the node, because a node goes away with its server
    // and its pointer could then no longer be followed.
    if (node != nullptr && nodeServer == server) server->CloseClientConnection(node);
    if (locked == 1) server->LeaveServerCriticalSection();
  }
  node = nullptr;
  StopUDPSocket("~iQNetworkConnection");
  // ReceiveDatagram writes the slots and udpBuffer on the receive thread, so they are freed after
  // StopUDPSocket. The locks go last, since the steps above still take them.
  QvFree(slots);
  QvFree(tcpBuffer);
  QvFree(udpBuffer);
  QvFree(messages);
  ReleaseFrameRecords();
  ReleaseDeviceTable();
  QVDeleteCriticalSection(&frameLock);
  QVDeleteCriticalSection(&messageLock);
}

// mocapStep is the host thread's own value and sharedStep the copy other threads may read. A step
// written to mocapStep alone must be copied over as well, as Disconnect does after the base class
// has reset it.
void iQNetworkConnection::SetStep(int step) {
  mocapStep = step;
  sharedStep.store(step);
}

void iQNetworkConnection::StopUDPSocket(const char* who) {
  if (udpSocket == nullptr) return;
  {
    // The lock is held for these fields only and given back before Dispose waits: the receive
    // thread needs frameLock in ReceiveDatagram, so waiting with it held would keep that thread
    // from ending.
    QVLockGuard guard(&frameLock, kLockTag);
    frameSocket = nullptr;  // the receive thread ties no socket from here on
    senderPort = senderRun = tiedToSender = 0;
  }
  // The thread is stopped before its socket is closed, so it never polls a closed (and
  // possibly reused) descriptor. One that does not end in time deletes the socket itself.
  if (udpSocket->Dispose(qvUDPThreadFinishWaitMs) == 0) QV_LOG("%s : udp thread not finish yet!", who);
  // The pointer is dropped whether or not the thread ended in time, because in the second case the
  // thread owns the socket and deletes it.
  udpSocket = nullptr;
}

void iQNetworkConnection::ReleaseNodes() {
  iQTCPNode* pending = nullptr;
  {
    // The pending node is taken out under the lock and released after it, so the listen thread
    // can't see a node that is already being released.
    QVLockGuard guard(&messageLock, kLockTag);
    pending = pendingNode;
    pendingNode = nullptr;
  }
  iQTCPServer* server = QVGetTCPServer();
  // A node of a server that was released meanwhile is gone with it.
  if (pending != nullptr && pending->GetServer() == server) pending->Release();
  if (node != nullptr && nodeServer == server) node->Release();
  node = nullptr;
  nodeServer = nullptr;
  delayedConnect = 0;
  // With 0 here AcceptsSender refuses every datagram until TCPConnected stores the address of the
  // next Transponder.
  allowedSender.store(0);
}

// The two locks are taken one after the other and never nested, so no lock order arises between
// them. writeSlot keeps its value, since both slots are empty afterwards and either can be written
// next.
void iQNetworkConnection::ClearBuffers() {
  {
    QVLockGuard guard(&messageLock, kLockTag);
    tcpLength = 0;
    messageCount = 0;
  }
  QVLockGuard guard(&frameLock, kLockTag);
  udpLength = 0;
  slots[0].key = slots[1].key = 0;
  slots[0].payloadLength = slots[1].payloadLength = 0;
  slotReady = 0;
  ForgetSenderLocked();
  lastFrameArrivalTick.store(0);
}

// The caller holds frameLock. A tied socket hears one peer only, so it is untied here; otherwise a
// Transponder that sends from a new port would not be heard. The gate is reset too, since a new
// run of sequence numbers would look old beside the last one.
void iQNetworkConnection::ForgetSenderLocked() {
  QVResetSequenceGate(&sequenceGate);
  if (tiedToSender != 0 && frameSocket != nullptr) frameSocket->ConnectPeer(nullptr);
  senderPort = senderRun = tiedToSender = 0;
}

// Returns 0 without a server before anything is changed. Also returns 0 when either lock can't be
// taken, since the receiving threads could then hand nothing over.
int iQNetworkConnection::SetupDeviceConnection(int channel, void*, void*) {
  iQTCPServer* server = QVGetTCPServer();
  if (server == nullptr) return 0;
  channelId = channel;
  sharedChannel.store(channel);
  connectionKind = 1;
  QVEnterConnection(channel, this);  // where the TCP listen thread finds it
  // A fresh start: no socket, node or byte of an earlier session survives.
  StopUDPSocket("SetupDeviceConnection");
  ReleaseNodes();
  ClearBuffers();
  {
    QVLockGuard guard(&messageLock, kLockTag);
    if (guard.Locked() == 0) return 0;  // nothing could be handed to this connection safely
    linkLost = 0;
  }
  {
    QVLockGuard guard(&frameLock, kLockTag);
    if (guard.Locked() == 0) return 0;
  }
  // The step must be set before a Transponder can be handed over, because Adopt turns a node away
  // once the step has reached kQVStepNoHub.
  SetStep(kQVStepWaitTransponder);
  udpSocket = new iQUDPSocket(nullptr, channel + kQVChannelPortBase);
  udpSocket->BeBroadcaster(0, 1, 1);
  {
    QVLockGuard guard(&frameLock, kLockTag);
    if (guard.Locked() == 1) frameSocket = udpSocket;
  }
  server->BindConnectedFunction(QVTCPConnected, this, nullptr);
  // A Transponder may have connected before this set-up, and no connected call would come for it
  // any more. It is looked up and adopted here at once, without the detour over pendingNode, since
  // this already is the host thread.
  iQTCPNode* waiting = server->GetClientConnectionByChannel(channel);
  if (waiting != nullptr) TCPConnected(waiting);
  return 1;
}

// Runs on the host thread, from SetupDeviceConnection for a node that was already waiting or from
// Update for one handed over by the listen thread. The step and the node are set before
// connectCallback, so the callback may already send commands.
void iQNetworkConnection::TCPConnected(iQTCPNode* adopted) {
  if (adopted == nullptr) return;
  linkUp = 1;
  SetStep(kQVStepIdle);
  node = adopted;
  nodeServer = adopted->GetServer();
  adopted->SetUsing(1, 1);
  adopted->BindReceivedFunction(QVTCPReceived, this);
  // A Transponder that loses power or leaves radio range never closes its connection:
  // keepalive probes find out.
  if (qvTCPKeepAliveIdleMs > 0 &&
      adopted->EnableKeepAlive(qvTCPKeepAliveIdleMs, qvTCPKeepAliveIntervalMs, qvTCPKeepAliveProbes) == 0) {
    QV_LOG("keepalive refused on channel %d", channelId);
  }
  char ip[kQVPeerIPSize];
  adopted->GetIP(ip);
  struct in_addr peer;
  // An address that can't be parsed gives 0, which means that no datagram is accepted. It is
  // stored before the UDP callback is bound below, so the first datagram already meets the right
  // filter.
  allowedSender.store(inet_pton(AF_INET, ip, &peer) == 1 ? peer.s_addr : 0);
  if (connectCallback != nullptr) connectCallback(channelId, 1, connectUser);
  // Tested after connectCallback, because a callback that disconnects leaves udpSocket null.
  if (udpSocket != nullptr) udpSocket->BindReceivedCBFunction(QVUDPReceived, this);
}

// Called through Adopt when a Transponder connects. It only parks the node: the connect callback
// and the change of step wait for the host's next Update. Returns 1 when the node was taken, 0
// when it was refused.
int iQNetworkConnection::TCPDelayConnected(iQTCPNode* waiting) {
  if (waiting == nullptr) return 0;
  QVLockGuard guard(&messageLock, kLockTag);
  if (guard.Locked() == 0 || pendingNode != nullptr) return 0;  // one Transponder per channel
  pendingNode = waiting;
  waiting->SetUsing(1, 0);
  // Bound at once, so reports that arrive before the host's next Update are queued in messages and
  // not lost.
  waiting->BindReceivedFunctionUnlocked(QVTCPReceived, this);
  return 1;
}

void iQNetworkConnection::TakePendingNode() {
  // Nothing handed over (every frame of a running capture): no lock. A node handed over
  // just after this look is taken at the next Update, as it would be had the lock been
  // taken first.
  if (pendingNode.load(std::memory_order_acquire) == nullptr) return;
  // Read again under the lock, because the quick look above may be out of date by now.
  iQTCPNode* pending = nullptr;
  {
    QVLockGuard guard(&messageLock, kLockTag);
    if (guard.Locked() == 0) return;
    pending = pendingNode;
    pendingNode = nullptr;
  }
  if (pending == nullptr) return;
  if (node != nullptr && node != pending) {
    pending->Release();  // a second Transponder for a channel that already has one
    return;
  }
  node = pending;
  nodeServer = pending->GetServer();
  // Update looks at this flag right after this call, so a connection that is still waiting runs
  // TCPConnected in the same Update.
  delayedConnect = 1;
}

// Receiving threads only leave this mark. The tear-down happens in Update on the host thread,
// because Disconnect stops the receive thread and releases the nodes.
void iQNetworkConnection::SetLinkLost() {
  QVLockGuard guard(&messageLock, kLockTag);
  if (guard.Locked() == 1) linkLost = 1;
}

void iQNetworkConnection::ReceivedTCPPacket(int length, unsigned char* data) {
  if (length <= 0) {
    // EAGAIN means that nothing can be read at the moment, not that the link broke. Length 0, or
    // -1 with another error, marks the link as lost.
    if (length == -1 && errno == EAGAIN) return;
    {
      QVLockGuard guard(&messageLock, kLockTag);
      if (guard.Locked() == 0 || linkLost != 0) return;
    }
    SetLinkLost();
    return;
  }
  QVLockGuard guard(&messageLock, kLockTag);
  if (guard.Locked() == 0 || linkLost != 0) return;  // bytes that cannot be stored safely are dropped
  // TCP may split or join messages, so new bytes go behind the tail kept from earlier calls. If a
  // 20-byte message arrives as 12 and 8 bytes, the first call leaves tcpLength at 12; the second
  // brings it to 20, queues the message and leaves 0.
  QVEnsureCapacity(tcpBuffer, tcpCapacity, tcpLength + length);
  memcpy(tcpBuffer + tcpLength, data, static_cast<size_t>(length));
  tcpLength += length;
  int offset = 0;
  for (;;) {
    const unsigned char* packet = tcpBuffer + offset;
    const int packetLength = QVTCPMessageAt(packet, tcpLength - offset);
    if (packetLength < 0) {
      // A length that cannot advance the framing, or one past any report: the stream is out
      // of step for good. Logged once: nothing more is read from a lost link.
      QV_LOG("bad message length %d on channel %d", QVPacketLength(packet), sharedChannel.load());
      tcpLength = 0;
      linkLost = 1;
      return;
    }
    if (packetLength == 0) break;
    // When the queue is full the newest message replaces the last entry, so the index stays in
    // range and the older entries keep their places. Update copies the queue into an array of the
    // same capacity, so messageCount must not pass it.
    iQNetworkMessage& entry = messages[messageCount < messageCapacity ? messageCount++ : messageCapacity - 1];
    entry.key = packet[0];
    entry.lengthLow = static_cast<unsigned char>(packetLength & 0xFF);
    int payload = packetLength - kQVPacketHeaderSize;
    if (payload > kQVNetworkMessagePayload) payload = kQVNetworkMessagePayload;  // kept cut
    memcpy(entry.payload, packet + kQVPacketHeaderSize, static_cast<size_t>(payload));
    // The text ends with a 0 only when there is room for one. A payload that fills the entry has
    // none, so readers must go by payloadLength.
    if (payload < kQVNetworkMessagePayload) entry.payload[payload] = 0;
    entry.payloadLength = payload;
    offset += packetLength;
  }
  tcpLength -= offset;
  // memmove, because the unfinished tail and its new place at the front may overlap.
  memmove(tcpBuffer, tcpBuffer + offset, static_cast<size_t>(tcpLength));
}

void iQNetworkConnection::ReceivedUDPPacket(int length, unsigned char* data) {
  ReceiveDatagram(length, data, nullptr);
}

void iQNetworkConnection::ReceivedUDPPacketFrom(int length, unsigned char* data, const iQSocketAddr& from) {
  ReceiveDatagram(length, data, &from);
}

// Returns how many packets of the datagram were accepted. from is null when the caller doesn't
// know the sender; the port check and the learning of the sender are then left out.
int iQNetworkConnection::ReceiveDatagram(int length, unsigned char* data, const iQSocketAddr* from) {
  {
    // This lock ends with its block, before frameLock is taken, so the two are never held together
    // here either.
    QVLockGuard guard(&messageLock, kLockTag);
    if (guard.Locked() == 0 || linkLost != 0) return 0;
  }
  if (length <= 0) {
    SetLinkLost();
    return 0;
  }
  // Read from the shared copy, because this runs outside the host thread that sets the format.
  const int header = QVUDPHeaderSize(sharedFormat.load());
  QVLockGuard guard(&frameLock, kLockTag);
  if (guard.Locked() == 0) return 0;  // a datagram that cannot be stored safely is dropped
  // Queued before the socket was tied: not the learnt sender's.
  if (from != nullptr && tiedToSender != 0 && from->Port() != senderPort) return 0;
  QVEnsureCapacity(udpBuffer, udpCapacity, udpLength + length);
  memcpy(udpBuffer + udpLength, data, static_cast<size_t>(length));
  udpLength += length;
  const double now = QVGetCurrentSystemTick();
  int taken = 0;
  int offset = 0;
  QvUDPPacket packet;
  for (int used; (used = QVUDPPacketAt(udpBuffer + offset, udpLength - offset, header, &packet)) > 0; offset += used) {
    // A packet the gate refuses is skipped, but the loop still moves past its bytes to the next
    // one.
    if (QVOfferSequence(&sequenceGate, packet.sequence, now) == 0) continue;
    // All packets accepted between two Updates go to the same slot, so a later one overwrites an
    // earlier one and the host decodes just the latest frame.
    iQNetworkFrameSlot& slot = slots[writeSlot];
    slot.key = packet.key;
    slot.length = static_cast<uint16_t>(packet.length);
    slot.sequence = packet.sequence;
    slot.payloadLength = packet.payloadLength;
    memcpy(slot.payload, packet.payload, static_cast<size_t>(packet.payloadLength));
    slotReady = 1;
    ++taken;
    lastFrameArrivalTick.store(static_cast<int64_t>(now));
  }
  udpLength = 0;  // an incomplete tail of a datagram is dropped
  if (from != nullptr && taken > 0 && tiedToSender == 0 && frameSocket != nullptr) {
    // Counts datagrams in a row from one port, and only those that gave an accepted packet. Ports
    // 5000, 5000, 6000 give runs of 1, 2, 1: a change of port starts over, and the socket is tied
    // only when the run reaches kQVFrameSenderRun.
    senderRun = from->Port() == senderPort ? senderRun + 1 : 1;
    senderPort = from->Port();
    if (senderRun >= kQVFrameSenderRun) {
      frameSocket->ConnectPeer(from);  // applied by this thread once the datagram is handled
      tiedToSender = 1;
    }
  }
  return taken;
}

// Host thread. Returns 1 while an adopted link is working, even when no new frame came, and 0
// while waiting, after a loss or when a lock can't be taken. Messages are handled before the
// silence test and the frame, because a report may start the capture or end the session.
int iQNetworkConnection::Update() {
  TakePendingNode();
  if (node == nullptr) {
    if (mocapStep == kQVStepWaitTransponder) {
      // Repeated at each Update while no Transponder has connected, so one switched on later hears
      // it too.
      QVBrocastChannel(channelId, static_cast<unsigned short>(channelId + kQVChannelPortBase));
    }
    return 0;
  }
  if (delayedConnect != 0) {
    if (mocapStep == kQVStepWaitTransponder) {
      delayedConnect = 0;
      TCPConnected(node);
    }
    return 0;
  }
  if (node->IsUsing() == 0) return 0;

  iQNetworkMessage taken[kQVNetworkMessageCapacity];
  int count = 0;
  int lost = 0;
  {
    QVLockGuard guard(&messageLock, kLockTag);
    if (guard.Locked() == 0) return 0;
    lost = linkLost;
    // On a lost link the queued messages are not handled; Disconnect clears them.
    if (lost == 0) {
      count = messageCount;
      memcpy(taken, messages, static_cast<size_t>(count) * sizeof(iQNetworkMessage));
      messageCount = 0;
    }
  }
  if (lost != 0) {
    // Must be asked before LinkLost, which releases the node. ETIMEDOUT is what the system reports
    // when a peer stops answering, for instance to the keepalive probes.
    const int error = node->GetPeerError();
    LinkLost(error == ETIMEDOUT ? "no answer from the Transponder"
             : error != 0       ? strerror(error)
                                : "the connection closed");
    return 0;
  }
  // Handled without the lock: callbacks may call back into the library, even disconnect.
  const int generation = disconnects;
  for (int i = 0; i < count; ++i) {
    HandleMessage(taken[i]);
    // A callback has disconnected: the node is released and the copied messages that remain belong
    // to the session that ended, so nothing more is done.
    if (disconnects != generation) return 0;
  }

  if (IsSilent()) {
    char reason[64];
    snprintf(reason, sizeof(reason), "no frame for %d ms", qvNetworkSilenceTimeoutMs);
    LinkLost(reason);
    return 0;
  }

  int reading = -1;
  {
    QVLockGuard guard(&frameLock, kLockTag);
    if (guard.Locked() == 0) return 0;
    if (slotReady == 0) return 1;
    reading = writeSlot;
    // Swaps the slots: with writeSlot 0, slot 0 is decoded and the receive thread goes on in slot
    // 1. Only Update swaps, so slot 0 stays unchanged during decoding without the lock being held.
    writeSlot ^= 1;
    slotReady = 0;
  }
  DecodeSlot(slots[reading]);
  return 1;
}

int iQNetworkConnection::IsSilent() {
  // Frames are expected only during a capture, so a quiet link in any other step is no loss. A
  // timeout of 0 or less turns the test off; with 3000, a gap of 2999 ms passes and 3000 ms counts
  // as silent.
  if (mocapStep != kQVStepCapturing || qvNetworkSilenceTimeoutMs <= 0) return 0;
  const double quiet = QVGetCurrentSystemTick() - static_cast<double>(lastFrameArrivalTick.load());
  return quiet >= static_cast<double>(qvNetworkSilenceTimeoutMs) ? 1 : 0;
}

void iQNetworkConnection::LinkLost(const char* reason) {
  QV_LOG("link lost on channel %d: %s", channelId, reason);
  Disconnect();
}

void iQNetworkConnection::HandleMessage(const iQNetworkMessage& message) {
  const unsigned char* p = message.payload;
  const int n = message.payloadLength;
  switch (message.key) {
    case kQVKeyStatus:
      HandleStatus(message);
      break;
    case kQVKeyLinkState:
      // Here and below the payload length is tested before bytes are read, so a report that is too
      // short is ignored.
      if (n >= 1) HandleLinkState(p[0]);
      break;
    case kQVKeyExtraSensors:
      HandleExtraSensors(message);
      break;
    case kQVKeyError:
      if (n >= 3) ErrorCall(p[0], p[1], p[2]);
      break;
    case kQVKeyTransponderVersion:
    case kQVKeyHubVersion:
    case kQVKeyUnitVersion: {
      char* text = message.key == kQVKeyTransponderVersion ? transponderVersion
                   : message.key == kQVKeyHubVersion       ? hubVersion
                                                           : unitVersion;
      // Must match the sizes of the text arrays. strnlen stops at the payload's end if it holds no
      // 0, and one byte is kept for the terminator, so longer texts are cut to 127 or 63
      // characters.
      const int capacity = message.key == kQVKeyUnitVersion ? 128 : 64;
      int length = static_cast<int>(strnlen(reinterpret_cast<const char*>(p), static_cast<size_t>(n)));
      if (length > capacity - 1) length = capacity - 1;
      memcpy(text, p, static_cast<size_t>(length));
      text[length] = 0;
      break;
    }
    default:
      break;  // unknown keys carry nothing for us
  }
}

void iQNetworkConnection::HandleStatus(const iQNetworkMessage& message) {
  const unsigned char* p = message.payload;
  // Byte 0 is the port, byte 1 the kind of status and byte 2 the calibration mask or the pose
  // result.
  if (message.payloadLength < 3) return;
  switch (p[1]) {
    case kQVStatusCalibration:
      HandleCalibration(p[0], p[2]);
      break;
    case kQVStatusSetupPose:
      // Only a failed pose is reported here, and the session goes back to the calibrated step.
      // Success is reported by HandleHeading, once the headings are in.
      if (setupPoseCallback != nullptr && p[2] != kQVSetupPosePassed) {
        SetStep(kQVStepCalibrated);
        setupPoseCallback(channelId, 0, -1, setupPoseUser);
      }
      break;
    case kQVStatusHeading:
      // The float takes bytes 2 to 5, hence the minimum of 6.
      if (message.payloadLength >= 6) HandleHeading(QVLoadFloatLE(p + 2));
      break;
    default:
      break;
  }
}

void iQNetworkConnection::HandleCalibration(int port, unsigned char mask) {
  iQDeviceStatus* devices = deviceStatus.devices;
  if (port == 0 || port == 1) {
    for (int slot = 1; slot <= kQVHubSensorsPerPort; ++slot) {
      // Sensor ids start at 1 and the table at 0, hence the - 1 throughout. A cleared bit resets
      // the sensor, so a later report can take a calibration back.
      devices[QVHubSensorId(port, slot) - 1].calibrated = (mask & kQVHubSensorMask[slot - 1]) != 0 ? 1 : 0;
    }
  } else if (port == 2) {
    // Mask 0x05 marks sensors 11 and 13 as calibrated and 12, 16 and 17 as not.
    for (int i = 0; i < 5; ++i) devices[kExtraSensorIds[i] - 1].calibrated = (mask & kExtraSensorBits[i]) != 0 ? 1 : 0;
  }
  // Only the hub sensors on connected ports must be calibrated: portMask 1 checks ids 1-5, 2
  // checks 6-10, and other values check 1-10.
  const int first = portMask == 2 ? 6 : 1;
  const int last = portMask == 1 ? 5 : 10;
  unsigned all = 1;
  for (int id = first; id <= last; ++id) {
    if (devices[id - 1].calibrated == 0) all = 0;
  }
  if (extraSensorCount > 0) {
    int calibrated = 0;
    for (int id : kExtraSensorIds) calibrated += devices[id - 1].calibrated != 0 ? 1 : 0;
    // With three extra sensors connected and two calibrated the counts differ, so all stays 0.
    if (calibrated != extraSensorCount) all = 0;
  }
  if (all == 1) SetStep(kQVStepCalibrated);
  // Called for every calibration report, so the host can follow the progress; all tells it when
  // the set is complete.
  if (calibrationCallback != nullptr) {
    calibrationCallback(channelId, portMask, kQVNumSensors, all, calibrationUser);
  }
}

void iQNetworkConnection::HandleHeading(float heading) {
  // Brings angles below -180 back into range: -190 becomes 170.
  const float h = heading < -180.0f ? heading + 360.0f : heading;
  int quality = 0;
  // With both ports connected two headings are needed: the first is stored and the second is
  // compared with it. With one port the first heading starts the capture, with quality 0.
  if (portMask == 3) {
    if (hubHeadings[0] < -1000.0f) {
      hubHeadings[0] = h;  // the first port's heading: wait for the second
      return;
    }
    quality = QVHeadingQuality(hubHeadings[0], h);
  }
  {
    QVLockGuard guard(&frameLock, kLockTag);
    if (guard.Locked() == 0) return;  // no capture starts on a connection that cannot take frames
    // A new capture numbers its packets from the start, perhaps from another source port.
    ForgetSenderLocked();
    lastFrameArrivalTick.store(static_cast<int64_t>(QVGetCurrentSystemTick()));  // the silence is counted from here
  }
  SetStep(kQVStepCapturing);
  if (setupPoseCallback != nullptr) setupPoseCallback(channelId, 1, quality, setupPoseUser);
}

void iQNetworkConnection::HandleLinkState(unsigned char mask) {
  portMask = mask;
  iQDeviceStatus* devices = deviceStatus.devices;
  // Bit 1 stands for ids 1-5 and bit 2 for ids 6-10, so mask 2 connects 6-10 and disconnects 1-5.
  // A mask above 3 leaves the table as it was.
  if (mask <= 3) {
    for (int id = 1; id <= 10; ++id) {
      const int port = id <= 5 ? 1 : 2;
      devices[id - 1].connected = (mask & port) != 0 ? 1 : 0;
    }
    if (mask == 0) SetStep(kQVStepNoHub);
  }
  if (checkDeviceCallback != nullptr) {
    checkDeviceCallback(channelId, portMask, extraSensorCount, checkDeviceUser);
  }
  // If the callback has disconnected, SendCommand finds no node and returns -1, so nothing is
  // sent.
  SendStatic(iQNetworkCommand::Cmd_Version_Hub_Info);
}

void iQNetworkConnection::HandleExtraSensors(const iQNetworkMessage& message) {
  iQDeviceStatus* devices = deviceStatus.devices;
  extraSensorCount = 0;
  for (int id : kExtraSensorIds) devices[id - 1].connected = 0;
  const int ids = message.payloadLength < 5 ? message.payloadLength : 5;
  // The list ends at the first 0 or after five ids.
  for (int i = 0; i < ids && message.payload[i] != 0; ++i) {
    const int id = message.payload[i];
    for (int extra : kExtraSensorIds) {
      // An id that is already connected isn't counted again, and ids outside the table are
      // ignored: 11, 11, 13, 0 gives a count of 2.
      if (id == extra && devices[id - 1].connected == 0) {
        devices[id - 1].connected = 1;
        ++extraSensorCount;
      }
    }
  }
  if (checkDeviceCallback != nullptr) {
    checkDeviceCallback(channelId, portMask, extraSensorCount, checkDeviceUser);
  }
  SendStatic(iQNetworkCommand::Cmd_Version_VEKi_Info);
}

void iQNetworkConnection::SendStatic(const unsigned char* command) {
  unsigned char bytes[kQVNetworkCommandSize];
  // Copied because SendCommand takes a pointer to bytes it may change, while the command tables
  // are constant.
  memcpy(bytes, command, sizeof(bytes));
  SendCommand(bytes, kQVNetworkCommandSize);
}

void iQNetworkConnection::DecodeSlot(const iQNetworkFrameSlot& slot) {
  // ClearBuffers sets the key to 0, which makes an emptied slot harmless to decode.
  if (slot.key == 0) return;  // key 0: nothing to decode
  QVDecodeNetworkRecords(mocapDataFormat, slot.payload, slot.payloadLength,
                         static_cast<int>(slot.length) - kQVFrameHeaderFull, &frame);
  newFrame = 1;
}

int iQNetworkConnection::ParseKeyData(unsigned char* body, unsigned char key) {
  return QVDecodeNetworkRecord(mocapDataFormat, key, body, &frame);
}

void iQNetworkConnection::Disconnect() {
  // The order matters: the receive thread is stopped and the nodes released before the buffers are
  // cleared, so that late data doesn't fill them again. Raising disconnects tells an Update that
  // is still handling messages to stop.
  StopUDPSocket("Disconnect");
  ReleaseNodes();
  ClearBuffers();
  ++disconnects;
  iQDataConnection::Disconnect();
  {
    // The base clears these too; cleared again under the lock the other threads use.
    QVLockGuard guard(&messageLock, kLockTag);
    linkLost = 0;
  }
  sharedStep.store(mocapStep);
}

void iQNetworkConnection::SetMocapDataFormat(int format) {
  iQDataConnection::SetMocapDataFormat(format);
  // Stores the format the base class kept, not the argument, so the receive thread and the decoder
  // work with the same one.
  sharedFormat.store(mocapDataFormat);
}

int iQNetworkConnection::GetMocapDataNumber() { return mocapStep > kQVStepCaptureStarting ? 1 : 0; }

// The index is ignored, as a live connection has just its current frame. The pointer leads to that
// one frame, which a later Update overwrites, so a caller who needs the values longer must copy
// them. On null, deltaSeconds is left as it was.
iQRawMotionData* iQNetworkConnection::GetMocapData(int, float* deltaSeconds) {
  if (mocapStep <= kQVStepCaptureStarting) return nullptr;
  const float delta = HandOutFrame();
  if (deltaSeconds != nullptr) *deltaSeconds = delta;
  return &frame;
}

int iQNetworkConnection::GetMocapDataFPS() { return -1; }

int iQNetworkConnection::SendCommand(unsigned char* bytes, int length) {
  // Only an adopted node carries commands; a delayed one waits for Update.
  if (node == nullptr || delayedConnect != 0 || bytes == nullptr) return -1;
  if (QVIsCommand(bytes, length, iQNetworkCommand::Cmd_Start) ||
      QVIsCommand(bytes, length, iQNetworkCommand::Cmd_Start_Compressed) ||
      QVIsCommand(bytes, length, iQNetworkCommand::Cmd_Raw_Motion_Data_Start)) {
    // Forgets the headings of the previous capture, so that HandleHeading waits for a fresh pair
    // and doesn't compare a new heading with an old one.
    hubHeadings[0] = hubHeadings[1] = kHeadingNotReported;
    SetStep(kQVStepCaptureStarting);
  } else if (QVIsCommand(bytes, length, iQNetworkCommand::Cmd_Stop)) {
    SetStep(kQVStepIdle);
  } else if (QVIsCommand(bytes, length, iQNetworkCommand::Cmd_Mag_Check)) {
    SetStep(kQVStepCalibrating);
  }
  return node->Send(reinterpret_cast<const char*>(bytes), length);
}

int iQNetworkConnection::IsAvailable() {
  return node != nullptr && delayedConnect == 0 && node->IsUsing() != 0 ? 1 : 0;
}

// Frames are accepted only from the address at the other end of the TCP connection. The port isn't
// tested here; ReceiveDatagram learns it from the frames.
int iQNetworkConnection::AcceptsSender(const iQSocketAddr& from) const {
  const uint32_t allowed = allowedSender.load();
  return allowed != 0 && static_cast<uint32_t>(from.Address()) == allowed ? 1 : 0;
}

// This and the queries below take the lock of the field they read, so they may be called while
// data arrives. A result of 0 can also mean that the lock couldn't be taken.
int iQNetworkConnection::GetMessageCount() {
  QVLockGuard guard(&messageLock, kLockTag);
  return guard.Locked() == 1 ? messageCount : 0;
}

int iQNetworkConnection::GetTCPBufferLength() {
  QVLockGuard guard(&messageLock, kLockTag);
  return guard.Locked() == 1 ? tcpLength : 0;
}

uint64_t iQNetworkConnection::GetLastSequence() {
  QVLockGuard guard(&frameLock, kLockTag);
  return guard.Locked() == 1 ? sequenceGate.newest : 0;
}

int iQNetworkConnection::IsTiedToSender() {
  QVLockGuard guard(&frameLock, kLockTag);
  return guard.Locked() == 1 ? tiedToSender : 0;
}

int iQNetworkConnection::IsLinkLost() {
  QVLockGuard guard(&messageLock, kLockTag);
  return guard.Locked() == 1 ? linkLost : 0;
}

int iQNetworkConnection::IsSlotReady() {
  QVLockGuard guard(&frameLock, kLockTag);
  return guard.Locked() == 1 ? slotReady : 0;
}

namespace {

struct Adoption {
  iQTCPNode* node;
  int found;  // a network connection of the channel exists
};

// Under the connection table's lock, so that the host cannot destroy the connection meanwhile.
int Adopt(iQDataConnection* found, void* context) {
  Adoption& a = *static_cast<Adoption*>(context);
  iQNetworkConnection* connection = dynamic_cast<iQNetworkConnection*>(found);
  // Set before the step is tested, so a channel that exists but already has its Transponder isn't
  // logged as missing.
  a.found = connection != nullptr ? 1 : 0;
  if (connection == nullptr || connection->GetSharedStep() >= kQVStepNoHub) return 0;  // past waiting
  return connection->TCPDelayConnected(a.node);
}

}  // namespace

// Returns 1 when a waiting connection took the node and 0 when the channel has none or it refused.
int QVTCPConnected(iQTCPNode* node) {
  if (node == nullptr) return 0;
  const int channel = node->GetChannelUnlocked();
  Adoption adoption{node, 0};
  const int result = QVWithConnection(channel, &Adopt, &adoption);
  if (adoption.found == 0) QV_LOG("no channel %d", channel);
  return result;
}

void QVTCPReceived(int length, unsigned char* data, void* connection) {
  if (connection != nullptr) static_cast<iQNetworkConnection*>(connection)->ReceivedTCPPacket(length, data);
}

void QVUDPReceived(int length, unsigned char* data, iQSocketAddr& from, void* connection) {
  if (connection == nullptr) return;
  iQNetworkConnection* network = static_cast<iQNetworkConnection*>(connection);
  // Tested before any lock is taken or byte stored, so datagrams from other addresses don't affect
  // the buffer, the sequence gate or the silence clock.
  if (network->AcceptsSender(from) == 0) return;
  network->ReceivedUDPPacketFrom(length, data, from);
}
