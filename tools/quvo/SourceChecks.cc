// Source checks: a trial bind of the Transponder port, a look at each serial path.
#include "SourceChecks.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "QvNetwork/QvNetworkTuning.h"

namespace quvo::tool {

// Probes the system without keeping anything open: one function binds a temporary TCP socket on
// all IPv4 interfaces and closes it, the other walks a list of paths and stats each. Both write
// *why only when they return false. The port probe objects solely to an address in use; a
// different bind error counts as free, and the answer holds just for the moment of the call.
bool TransponderPortFree(std::string* why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // the library will say what fails
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));  // as the library's server binds
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(kQVTCPServerPort));
  const bool bound = bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  close(fd);
  if (!bound && error == EADDRINUSE) {
    *why = "TCP port " + std::to_string(kQVTCPServerPort) +
           ", where Transponders connect, is in use by another program (another quvo record?)";
    return false;
  }
  return true;
}

bool CheckSerialPorts(const std::string& list, std::string* why) {
  if (list.empty()) {
    *why = "--serial-ports names no serial port";
    return false;
  }
  size_t start = 0;
  // Each round takes the text up to the next colon. A trailing colon leaves start at the end of
  // the list, so the last entry is empty and refused.
  for (;;) {
    const size_t end = list.find(':', start);
    const std::string path = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (path.empty()) {
      *why = "--serial-ports \"" + list + "\" has an empty entry";
      return false;
    }
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
      *why = "serial port " + path + ": " + strerror(errno);
      return false;
    }
    // stat follows symbolic links, so a link to a serial device passes.
    if (!S_ISCHR(info.st_mode)) {
      *why = "serial port " + path + " is not a character device (" +
             (S_ISDIR(info.st_mode) ? "a directory" : S_ISREG(info.st_mode) ? "a plain file" : "not a device") + ")";
      return false;
    }
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

}  // namespace quvo::tool
