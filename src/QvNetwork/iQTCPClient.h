// iQTCPClient: a plain blocking TCP client (used by tools and tests that talk to a server).
#ifndef QUVO_QVNETWORK_IQTCPCLIENT_H
#define QUVO_QVNETWORK_IQTCPCLIENT_H

class iQTCPClient {
 public:
  iQTCPClient();   // creates a stream socket
  ~iQTCPClient();  // closes an open socket
  iQTCPClient(const iQTCPClient&) = delete;
  iQTCPClient& operator=(const iQTCPClient&) = delete;

  int Connect(const char* ip, int port);  // 1 when the connect succeeded (ip is dotted text)
  int Send(const char* data, int length);  // the platform's result; never raises SIGPIPE
  int Receive(char* buffer, int size);     // the platform's result
  void Close();
  int GetSocketId() const { return socketId; }

 private:
  int socketId;  // -1 once closed
};

#endif
