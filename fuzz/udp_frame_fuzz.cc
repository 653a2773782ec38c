// libFuzzer target: the Transponder's UDP frame stream in each data format.
//
// Entry points: iQNetworkConnection::ReceivedUDPPacket (the datagrams the channel's
// receive thread hands over), Update (the newest packet decoded into the frame) and
// ParseKeyData (one data record body, called here directly on a body of exactly the size
// its key and format give, so a read past it shows). The connection adopts a node without
// a socket, so Update reaches the decoding; everything runs on this thread.
//
// Properties: every record of the frame names its own sensor,
// and whatever came before, a Transponder's stream that follows is taken again within
// kQVSequenceResyncFrames frames (no datagram can freeze the stream).
//
// Input: [0] selector -- data format 1 + (value % 3), bit 6 the stream that follows numbers
// on from the newest taken (else it starts again at 1), bit 7 Update only after every
// second datagram; [1] datagram size; then the stream. The same stream is also read as a
// series of data records (key byte, body) for the direct ParseKeyData calls.
#include <string.h>

#include <vector>

#include "QvConnection/iQNetworkConnection.h"
#include "QvFuzzChunks.h"
#include "QvNetwork/iQTCPNode.h"
#include "runtime/QvLittleEndian.h"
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

// A Transponder's frame packet: one single-sensor record for sensor 1 with rotation
// (0, 0, 0, 1) in the format's encoding, numbered sequence.
std::vector<unsigned char> StreamPacket(int format, uint64_t sequence) {
  std::vector<unsigned char> packet{0xB4, 0, 0, 0};
  for (int i = 0; i < (format == 3 ? 4 : 8); ++i) packet.push_back(static_cast<unsigned char>(sequence >> (8 * i)));
  packet.push_back(0xA3);
  packet.push_back(1);
  if (format == 2) packet.insert(packet.end(), 18, 0);  // nine readings
  if (format == 3) {
    const uint32_t packed = 2u << 30;  // z left out, the other fields 0: z = 1
    for (int i = 0; i < 4; ++i) packet.push_back(static_cast<unsigned char>(packed >> (8 * i)));
  } else {
    unsigned char q[16];
    const float c[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    for (int i = 0; i < 4; ++i) QVStoreFloatLE(q + 4 * i, c[i]);
    packet.insert(packet.end(), q, q + 16);
  }
  QVStoreUInt16LE(packet.data() + 2, static_cast<uint16_t>(packet.size()));
  return packet;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QvBindDebugLogCallback(DropLog);
  const int format = 1 + data[0] % 3;
  const bool continues = (data[0] & 0x40u) != 0;
  const bool everyOther = (data[0] & 0x80u) != 0;
  iQTCPNode node(nullptr);
  FuzzNetworkConnection connection;
  connection.SetMocapDataFormat(format);
  connection.TCPConnected(&node);
  QUVO_FUZZ_CHECK(connection.GetMocapDataFormat() == format);

  const unsigned char* stream = data + 2;
  const size_t length = size - 2;
  quvo::fuzz::Chunks datagrams(stream, length, data[1]);
  static quvo::fuzz::ExactStorage storage;
  unsigned char* datagram = nullptr;
  size_t datagramLength = 0;
  while (datagrams.Next(storage, &datagram, &datagramLength)) {
    connection.ReceivedUDPPacket(static_cast<int>(datagramLength), datagram);
    if (!everyOther || datagrams.Count() % 2 == 0) connection.Update();
  }
  connection.Update();
  CheckFrame(connection.frame);

  // The Transponder's stream goes on: taken within a few frames whatever came before.
  const uint64_t mask = format == 3 ? 0xFFFFFFFFull : ~0ull;
  uint64_t sequence = continues ? connection.GetLastSequence() : 0;
  int taken = 0;
  for (int frame = 1; frame <= kQVSequenceResyncFrames && taken == 0; ++frame) {
    sequence = (sequence + 1) & mask;
    connection.frame.sensors[0].quaternion = iQQuaternionData{1.0f, 0.0f, 0.0f, 0.0f};
    std::vector<unsigned char> packet = StreamPacket(format, sequence);
    connection.ReceivedUDPPacket(static_cast<int>(packet.size()), packet.data());
    connection.Update();
    taken = connection.GetLastSequence() == sequence && connection.frame.sensors[0].quaternion.z == 1.0f ? 1 : 0;
  }
  QUVO_FUZZ_CHECK(taken == 1);

  // The stream as data records, straight into ParseKeyData.
  static quvo::fuzz::ExactStorage record;
  size_t at = 0;
  while (at < length) {
    const unsigned char key = stream[at];
    const int body = QVNetworkRecordBodySize(format, key);
    QUVO_FUZZ_CHECK(body > 0);
    if (length - at - 1 < static_cast<size_t>(body)) break;
    unsigned char* exact = record.Hold(stream + at + 1, static_cast<size_t>(body));
    QUVO_FUZZ_CHECK(connection.ParseKeyData(exact, key) == body);
    at += 1 + static_cast<size_t>(body);
  }
  CheckFrame(connection.frame);
  return 0;
}
