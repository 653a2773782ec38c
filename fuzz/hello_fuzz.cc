// libFuzzer target: the first bytes of a Transponder's TCP connection, through the node's
// hello collection.
//
// Entry point: iQTCPNode::Receive, as the listen loop calls it with what it read. The node
// belongs to a server that never listens (Init only); its socket is a descriptor of
// /dev/null, which the node closes when it is released. The connected function adopts
// nodes whose hello names an odd channel and refuses the rest, so both the adoption (the
// bytes after the hello go to the adopter) and the release run.
//
// Properties: the adopter gets no more than what followed a hello, a node never holds more
// than kQVHelloMaxLength bytes of an unfinished hello, and every node is free afterwards.
//
// Input: [0] selector -- bit 0 the peer closes at the end; [1] chunk size; then the stream.
#include <fcntl.h>
#include <unistd.h>

#include "QvFuzzChunks.h"
#include "QvNetwork/iQTCPNode.h"
#include "QvNetwork/iQTCPServer.h"
#include "runtime/QvLog.h"

namespace {

struct Adopter {
  size_t received = 0;  // bytes handed to the adopter
  int closed = 0;       // length-0 calls (the peer went away)
};
Adopter* current = nullptr;

void AdopterReceived(int length, unsigned char* data, void* user) {
  Adopter* adopter = static_cast<Adopter*>(user);
  QUVO_FUZZ_CHECK(length >= 0);
  if (length == 0) {
    adopter->closed++;
    return;
  }
  QUVO_FUZZ_CHECK(data != nullptr);
  volatile unsigned char sum = 0;
  for (int i = 0; i < length; ++i) sum = static_cast<unsigned char>(sum + data[i]);
  (void)sum;
  adopter->received += static_cast<size_t>(length);
}

int FuzzConnected(iQTCPNode* node) {
  const int channel = node->GetChannelUnlocked();
  QUVO_FUZZ_CHECK(channel >= 0 && channel <= 255);
  if ((channel & 1) == 0) return 0;
  node->SetUsing(1, 0);
  node->BindReceivedFunctionUnlocked(AdopterReceived, current);
  return 1;
}

void DropLog(const char*) {}

iQTCPServer& Server() {
  static iQTCPServer* server = [] {
    iQTCPServer* made = new iQTCPServer();
    made->Init(1);
    made->BindConnectedFunction(FuzzConnected, nullptr, nullptr);
    return made;
  }();
  return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  QvBindDebugLogCallback(DropLog);
  iQTCPServer& server = Server();
  const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (fd < 0) return 0;
  iQTCPNode* node = server.StartClientConnection(fd, "127.0.0.1");
  QUVO_FUZZ_CHECK(node != nullptr);  // the one node is free again after every input
  Adopter adopter;
  current = &adopter;

  const size_t stream = size - 2;
  quvo::fuzz::Chunks chunks(data + 2, stream, data[1]);
  static quvo::fuzz::ExactStorage storage;
  unsigned char* piece = nullptr;
  size_t pieceLength = 0;
  while (chunks.Next(storage, &piece, &pieceLength)) {
    node->Receive(static_cast<int>(pieceLength), piece);
    // Whatever the peer sends, a node holds no more than one hello's worth of it.
    QUVO_FUZZ_CHECK(node->GetHelloLength() < kQVHelloMaxLength);
  }
  QUVO_FUZZ_CHECK(adopter.received <= stream);
  if ((data[0] & 1u) != 0) node->Receive(0, nullptr);
  // Whatever happened, the node is free for the next connection afterwards.
  node->Release();
  QUVO_FUZZ_CHECK(node->GetSocket() == -1 && node->IsUsing() == 0);
  QUVO_FUZZ_CHECK(server.GetNumConnections() == 0);
  current = nullptr;
  return 0;
}
