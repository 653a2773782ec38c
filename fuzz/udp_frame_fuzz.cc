// libFuzzer target: the Transponder's UDP frame stream in each data format.
//
// Entry points: iQNetworkConnection::ReceivedUDPPacket (the datagrams the channel's
// receive thread hands over), Update (the newest packet decoded into the frame) and
// ParseKeyData (one data record body, called here directly on a body of exactly the size
// its key and format give, so a read past it shows). The connection adopts a node without
// a socket, so Update reaches the decoding; everything runs on this thread.
//
// Input: [0] selector -- data format 1 + (value % 3), bit 7 Update only after every second
// datagram; [1] datagram size; then the stream. The same stream is also read as a series of
// data records (key byte, body) for the direct ParseKeyData calls.
#include "QvConnection/iQNetworkConnection.h"
#include "QvFuzzChunks.h"
#include "QvNetwork/iQTCPNode.h"
#include "runtime/QvLog.h"

namespace {

class FuzzNetworkConnection : public iQNetworkConnection {
 public:
  using iQDataConnection::frame;
};

void DropLog(const char*) {}

// Every record of the frame is empty or names its own sensor.
void CheckFrame(const iQRawMotionData& frame) {
  QUVO_FUZZ_CHECK(frame.sensorCount == kQVNumSensors);
  for (int i = 0; i < frame.sensorCount; ++i) {
    const int id = frame.sensors[i].sensorId;
    QUVO_FUZZ_CHECK(id == -1 || id == i + 1);
    QUVO_FUZZ_CHECK(frame.sensors[i].fixedWord == kQVSensorFixedWord);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QvBindDebugLogCallback(DropLog);
  const int format = 1 + data[0] % 3;
  const bool everyOther = (data[0] & 0x80u) != 0;
  iQTCPNode node(nullptr);
  FuzzNetworkConnection connection;
  connection.SetMocapDataFormat(format);
  connection.TCPConnected(&node);
  QUVO_FUZZ_CHECK(connection.GetMocapDataFormat() == format);

  const unsigned char* stream = data + 2;
  const size_t length = size - 2;
  quvo::fuzz::Chunks datagrams(stream, length, data[1]);
  std::vector<unsigned char> datagram;
  uint64_t lastSequence = 0;
  while (datagrams.Next(datagram)) {
    connection.ReceivedUDPPacket(static_cast<int>(datagram.size()), datagram.data());
    const uint64_t sequence = connection.GetLastSequence();
    QUVO_FUZZ_CHECK(sequence >= lastSequence);  // only newer packets are taken
    lastSequence = sequence;
    if (!everyOther || datagrams.Count() % 2 == 0) connection.Update();
    CheckFrame(connection.frame);
  }
  connection.Update();
  CheckFrame(connection.frame);

  // The stream as data records, straight into ParseKeyData.
  size_t at = 0;
  while (at < length) {
    const unsigned char key = stream[at];
    const int body = QVNetworkRecordBodySize(format, key);
    QUVO_FUZZ_CHECK(body > 0);
    if (length - at - 1 < static_cast<size_t>(body)) break;
    std::vector<unsigned char> exact = quvo::fuzz::Exact(stream + at + 1, static_cast<size_t>(body));
    QUVO_FUZZ_CHECK(connection.ParseKeyData(exact.data(), key) == body);
    CheckFrame(connection.frame);
    at += 1 + static_cast<size_t>(body);
  }
  return 0;
}
