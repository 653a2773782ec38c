// libFuzzer target: the Transponder's TCP byte stream through a network connection.
//
// Entry points: iQNetworkConnection::ReceivedTCPPacket (the bytes the listen thread hands
// over, in pieces) and Update (the host thread: framed messages become status, link-state,
// extra-sensor, error and version reports, callbacks and commands). The connection adopts a
// node without a socket through TCPConnected, so everything runs on this thread and no
// packet leaves the process (the commands' sends fail on the missing socket).
//
// Properties, besides the state staying within its tables: the framing never waits on more
// than kQVTCPMaxMessageBytes bytes (a stream out of step loses the link instead), a link
// lost that way is logged once and reads nothing more, and a Transponder that comes back
// after it starts from a clean state.
//
// Input: [0] selector -- bits 0-1 the command sent first (none, Cmd_Mag_Check, Cmd_Start,
// Cmd_Stop), bit 2 the peer closes at the end, bit 3 Update only after every second piece
// (pieces then reach a link lost in between), bits 4-5 how often the Transponder comes back
// after a lost link (0-3; after that the rest of the stream is never sent); [1] chunk size;
// then the stream. The comebacks are bounded: each costs a whole disconnect and adoption,
// and a stream out of step would otherwise lose and regain the link every few bytes.
#include <string.h>

#include "QvConnection/iQNetworkConnection.h"
#include "QvFuzzChunks.h"
#include "QvNetwork/QvTCPFraming.h"
#include "QvNetwork/iQTCPNode.h"
#include "runtime/QvLog.h"

namespace {

class FuzzNetworkConnection : public iQNetworkConnection {
 public:
  using iQDataConnection::deviceStatus;
  using iQDataConnection::extraSensorCount;
  using iQDataConnection::portMask;
};

struct Seen {
  int calls = 0;
};

void OnConnect(int, unsigned status, void* user) {
  QUVO_FUZZ_CHECK(status <= 1);
  static_cast<Seen*>(user)->calls++;
}
void OnCheckDevice(int, unsigned char, int extra, void* user) {
  QUVO_FUZZ_CHECK(extra >= 0 && extra <= 5);
  static_cast<Seen*>(user)->calls++;
}
void OnCalibration(int, unsigned char, int count, unsigned all, void* user) {
  QUVO_FUZZ_CHECK(count == 51 && all <= 1);
  static_cast<Seen*>(user)->calls++;
}
void OnSetupPose(int, unsigned status, int quality, void* user) {
  QUVO_FUZZ_CHECK((status == 0 && quality == -1) || (status == 1 && quality >= 0 && quality <= 2));
  static_cast<Seen*>(user)->calls++;
}
void OnError(int, int, int, unsigned char, void* user) { static_cast<Seen*>(user)->calls++; }

int outOfStepLines = 0;  // log lines about a stream out of step, since the last adoption
void CountLog(const char* line) {
  if (strstr(line, "bad message length") != nullptr) ++outOfStepLines;
}

void SendFirst(iQNetworkConnection& connection, unsigned which) {
  static const unsigned char* const kCommands[4] = {nullptr, iQNetworkCommand::Cmd_Mag_Check,
                                                    iQNetworkCommand::Cmd_Start, iQNetworkCommand::Cmd_Stop};
  if (kCommands[which] == nullptr) return;
  unsigned char bytes[kQVNetworkCommandSize];
  memcpy(bytes, kCommands[which], sizeof(bytes));
  connection.SendCommand(bytes, kQVNetworkCommandSize);
}

void CheckState(FuzzNetworkConnection& c) {
  QUVO_FUZZ_CHECK(c.GetMessageCount() >= 0 && c.GetMessageCount() <= kQVNetworkMessageCapacity);
  QUVO_FUZZ_CHECK(c.GetTCPBufferLength() >= 0 && c.GetTCPBufferLength() < kQVTCPMaxMessageBytes);
  QUVO_FUZZ_CHECK(outOfStepLines <= 1);
  QUVO_FUZZ_CHECK(strlen(c.GetTransponderVersion()) < 64);
  QUVO_FUZZ_CHECK(strlen(c.GetHubVersion()) < 64);
  QUVO_FUZZ_CHECK(strlen(c.GetVEKiVersion()) < 128);
  QUVO_FUZZ_CHECK(c.extraSensorCount >= 0 && c.extraSensorCount <= 5);
  for (int i = 0; i < c.deviceStatus.deviceCount; ++i) {
    QUVO_FUZZ_CHECK(c.deviceStatus.devices[i].deviceId == i + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QvBindDebugLogCallback(CountLog);
  outOfStepLines = 0;
  const unsigned selector = data[0];
  Seen seen;
  iQTCPNode node(nullptr);
  FuzzNetworkConnection connection;
  connection.BindConnectCallback(OnConnect, &seen);
  connection.BindCheckDeviceCallback(OnCheckDevice, &seen);
  connection.BindCalibrationCallback(OnCalibration, &seen);
  connection.BindSetupPoseCallback(OnSetupPose, &seen);
  connection.BindErrorCallback(OnError, &seen);
  connection.TCPConnected(&node);
  SendFirst(connection, selector & 3u);

  quvo::fuzz::Chunks chunks(data + 2, size - 2, data[1]);
  static quvo::fuzz::ExactStorage storage;
  const bool everyOther = (selector & 8u) != 0;
  int comebacks = static_cast<int>((selector >> 4) & 3u);
  unsigned char* piece = nullptr;
  size_t pieceLength = 0;
  while (chunks.Next(storage, &piece, &pieceLength)) {
    const int lostBefore = connection.IsLinkLost();
    const int messagesBefore = connection.GetMessageCount();
    connection.ReceivedTCPPacket(static_cast<int>(pieceLength), piece);
    // Cheap per piece; the tables are checked at the end (every write into them stays).
    const int buffered = connection.GetTCPBufferLength();
    QUVO_FUZZ_CHECK(buffered >= 0 && buffered < kQVTCPMaxMessageBytes);
    QUVO_FUZZ_CHECK(outOfStepLines <= 1);
    // A lost link reads nothing more.
    if (lostBefore != 0) QUVO_FUZZ_CHECK(buffered == 0 && connection.GetMessageCount() == messagesBefore);
    if (everyOther && chunks.Count() % 2 == 1) continue;
    connection.Update();
    // A stream that lost step made the connection disconnect: the Transponder may come back.
    if (connection.GetNode() == nullptr) {
      if (comebacks-- == 0) break;
      connection.TCPConnected(&node);
      QUVO_FUZZ_CHECK(connection.GetTCPBufferLength() == 0 && connection.GetMessageCount() == 0);
      outOfStepLines = 0;
    }
  }
  if ((selector & 4u) != 0) {
    connection.ReceivedTCPPacket(0, nullptr);
    connection.Update();
    QUVO_FUZZ_CHECK(connection.GetNode() == nullptr || connection.IsLinkLost() == 0);
  }
  CheckState(connection);
  return 0;
}
