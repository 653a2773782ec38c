// Who answers where: the candidate serial ports asked for their device information as the
// library's Hub checker and firmware detection ask, and the Transponders that connect to
// this host's TCP port within a few seconds.
#ifndef QUVO_TOOLS_QUVO_DEVICEPROBE_H
#define QUVO_TOOLS_QUVO_DEVICEPROBE_H

#include <string>
#include <vector>

namespace quvo::tool {

// The candidate serial ports in index order: the colon-separated list when given, else
// what the library takes (QUVO_SERIAL_PORTS, else the USB serial devices).
std::vector<std::string> SerialCandidates(const std::string& list, bool given);

struct SerialAnswer {
  enum class Kind {
    kNotOpened,   // problem says why
    kSilent,      // no answer within the time limit
    kUnknown,     // an answer that names no hub port or body part
    kHubPort,     // a Hub port (or a suit unit) naming its port: part 0 or 1
    kBootloader,  // a unit in bootloader mode, waiting for firmware
  };
  std::string path;
  Kind kind = Kind::kSilent;
  int part = -1;        // kHubPort: hub port 0 (sensors 1-5, upper body) or 1 (6-10, lower body)
  std::string version;  // kHubPort: fields 4, 6 and 1 of the answer; kBootloader: its first line
  std::string answer;   // the answer's first line, printable
  std::string problem;
};

// Probes every path at once: stop commands, a pause of pauseSeconds, the device-information
// request, then waits up to timeoutSeconds for the answer. Results in the order of paths.
std::vector<SerialAnswer> ProbeSerialPorts(const std::vector<std::string>& paths, double pauseSeconds,
                                           double timeoutSeconds);

// One line: what answered on the port.
std::string DescribeSerialAnswer(const SerialAnswer& a);

struct TransponderSeen {
  std::string address;  // dotted IPv4 of the peer
  int channel = -1;     // from its hello packet; -1 when none came
  double atSeconds = 0.0;  // since the listening began
  std::string version;  // its answer to the version request, "" when none came
};

// Listens on the Transponder TCP port for seconds; false with *why set when it cannot (the
// port is taken). Each Transponder that connects is asked for its version and let go.
bool ListenForTransponders(double seconds, std::vector<TransponderSeen>* seen, std::string* why);

}  // namespace quvo::tool

#endif
