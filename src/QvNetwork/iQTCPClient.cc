// iQTCPClient: connect, send, receive, close.
#include "QvNetwork/iQTCPClient.h"

#include <sys/socket.h>

#include "QvNetwork/QvSocketUtil.h"
#include "QvNetwork/iQSocketAddr.h"
#include "QvNetwork/platform/QvSocketPlatform.h"

// Owns one stream socket from construction until Close and works on that descriptor throughout; no
// method opens another, so a client serves one connection at most.
iQTCPClient::iQTCPClient() : socketId(socket(AF_INET, SOCK_STREAM, 0)) {}

iQTCPClient::~iQTCPClient() {
  if (socketId != -1) Close();
}

int iQTCPClient::Connect(const char* ip, int port) {
  // Covers a socket that could not be created as well as a closed one.
  if (socketId < 0) return 0;
  iQSocketAddr address(ip, port);
  return connect(socketId, address.SocketAddress(), sizeof(struct sockaddr_in)) == 0 ? 1 : 0;
}

int iQTCPClient::Send(const char* data, int length) {
  return QVPlatformSendNoSignal(socketId, data, length, 1);
}

int iQTCPClient::Receive(char* buffer, int size) {
  return static_cast<int>(recv(socketId, buffer, static_cast<size_t>(size), 0));
}

void iQTCPClient::Close() {
  if (socketId != -1) QVCloseSocket(socketId);
  // Makes a second Close, and the destructor after a Close, do nothing.
  socketId = -1;
}
