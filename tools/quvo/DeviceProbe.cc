// The serial probe and the Transponder listener of `quvo devices` and `quvo firmware status`.
#include "DeviceProbe.h"

#include <errno.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "QvNetwork/QvNetworkTuning.h"
#include "QvSerialPort/QvHubReply.h"
#include "QvSerialPort/QvSerialProbe.h"
#include "QvSerialPort/iQSerialPort.h"
#include "QvSerialPort/iQSerialPortCommand.h"
#include "QvSerialPort/platform/QvSerialPortNames.h"
#include "ToolCommon.h"

namespace quvo::tool {

namespace {

// Finds out which suit devices answer, on serial lines and over TCP. For serial ports,
// SerialCandidates resolves the paths, ProbeSerialPorts runs ProbeOne on each in its own thread,
// and DescribeSerialAnswer turns a result into text. For the network, ListenForTransponders
// accepts connections one at a time and AskTransponder reads the hello and requests the versions,
// using ReadFor to collect bytes under a time limit and EachMessage to split them. Silence or a
// refused port is recorded in the result, not treated as an error of the whole run.
constexpr double kPollSeconds = 0.01;

// The first line of a text, with anything unprintable shown as '.'.
std::string FirstLine(const char* text) {
  std::string line;
  // Needs a null-terminated text. The bytes 'V', '1', 0x01, '\r', 'X' give "V1.": the control byte
  // becomes a dot and the carriage return ends the line.
  for (const char* c = text; *c != '\0' && *c != '\r' && *c != '\n'; ++c) {
    line += (*c >= 0x20 && *c < 0x7F) ? *c : '.';
  }
  return line;
}

// Runs in its own thread and writes only to the answer it was given. Each return leaves kind set,
// with problem filled whenever the port could not be used.
void ProbeOne(double pauseSeconds, double timeoutSeconds, SerialAnswer* a) {
  struct stat info;
  if (stat(a->path.c_str(), &info) != 0) {
    a->kind = SerialAnswer::Kind::kNotOpened;
    a->problem = strerror(errno);
    return;
  }
  // Keeps a regular file or directory named by mistake from being opened and written to as a
  // serial line.
  if (!S_ISCHR(info.st_mode)) {
    a->kind = SerialAnswer::Kind::kNotOpened;
    a->problem = "not a character device";
    return;
  }
  iQSerialPort port;
  if (port.Open(a->path.c_str(), kQVHubBaudRate, 0) == 0) {
    a->kind = SerialAnswer::Kind::kNotOpened;
    a->problem = "does not open as a serial line";
    return;
  }
  // A device still streaming from an earlier session goes quiet first.
  port.Write(iQSerialPortCommand::Cmd_Stop_Mag_Check, sizeof(iQSerialPortCommand::Cmd_Stop_Mag_Check));
  port.Write(iQSerialPortCommand::Cmd_StopMotionCapture, sizeof(iQSerialPortCommand::Cmd_StopMotionCapture));
  // Gives the device time to act on the stop commands and lets bytes already under way arrive, so
  // that the loop below can discard them. Without this, leftover stream data could be taken for
  // the reply.
  SleepSeconds(pauseSeconds);
  unsigned char stale[256];
  while (port.Read(stale, sizeof(stale)) > 0) {
  }
  if (port.Write(iQSerialPortCommand::Cmd_DeviceInfomation, sizeof(iQSerialPortCommand::Cmd_DeviceInfomation)) <= 0) {
    a->kind = SerialAnswer::Kind::kNotOpened;
    a->problem = "the request could not be written";
    return;
  }
  unsigned char reply[kQVHubReplyMax + 1];
  int length = 0;
  const double end = NowSeconds() + timeoutSeconds;
  int got = kQVProbeNothing;
  // The reply is tried before the clock, so even a very short timeout gets one attempt. The loop
  // sleeps only when nothing came; after partial data it reads on at once.
  while ((got = QVCollectSerialProbeReply(&port, reply, &length)) != kQVProbeReply && NowSeconds() < end) {
    if (got == kQVProbeNothing) SleepSeconds(kPollSeconds);
  }
  port.Close();
  if (got != kQVProbeReply) {
    a->kind = SerialAnswer::Kind::kSilent;
    return;
  }
  const char* text = reinterpret_cast<const char*>(reply);
  a->answer = FirstLine(text);
  // The firmware detection's rule: "BL" anywhere is a unit in bootloader mode.
  if (strstr(text, "BL") != nullptr) {
    // Decided before the hub port is examined, so a reply containing "BL" is never classed by part
    // number.
    a->kind = SerialAnswer::Kind::kBootloader;
    a->version = a->answer;
    return;
  }
  // A negative part means that the reply names no port; the answer text is kept so it can still be
  // shown.
  a->part = QVExamineHubReply(text);
  if (a->part < 0) {
    a->kind = SerialAnswer::Kind::kUnknown;
    return;
  }
  a->kind = SerialAnswer::Kind::kHubPort;
  char version[kQVHubFirmwareTextBytes];
  QVBuildHubFirmwareText(reply, length, version, sizeof(version));
  // Passed through FirstLine as well, so the version can be printed on one line whatever bytes the
  // device sent.
  a->version = FirstLine(version);
}

}  // namespace

std::vector<std::string> SerialCandidates(const std::string& list, bool given) {
  // Static because qvSerialPortPaths keeps only a pointer into it, which must stay valid after
  // this function returns.
  static std::string setting;  // read by the loader below
  if (given) {
    setting = list;
    qvSerialPortPaths = setting.c_str();
  }
  // Must come after the setting is in place, since the loader reads it to build the table counted
  // below.
  QVLoadSerialPortPaths();
  std::vector<std::string> paths;
  for (int i = 0; i < QVGetSerialPortPathCount(); ++i) {
    char name[kQVSerialPortNameBytes];
    char path[kQVSerialPathBytes];
    snprintf(name, sizeof(name), "\\\\.\\COM%d", i);
    // Indices that do not resolve are skipped, so the result can be shorter than the count while
    // keeping index order.
    if (QVResolveSerialPortName(name, path, sizeof(path)) == 1) paths.push_back(path);
  }
  return paths;
}

std::vector<SerialAnswer> ProbeSerialPorts(const std::vector<std::string>& paths, double pauseSeconds,
                                           double timeoutSeconds) {
  // Sized in full before the first thread starts: each thread holds a pointer to its element,
  // which a growing vector would invalidate. Running side by side, the ports take about as long as
  // the slowest one, not the sum.
  std::vector<SerialAnswer> answers(paths.size());
  std::vector<std::thread> probes;
  for (size_t i = 0; i < paths.size(); ++i) {
    answers[i].path = paths[i];
    probes.emplace_back(ProbeOne, pauseSeconds, timeoutSeconds, &answers[i]);
  }
  for (std::thread& t : probes) t.join();
  return answers;
}

std::string DescribeSerialAnswer(const SerialAnswer& a) {
  switch (a.kind) {
    case SerialAnswer::Kind::kNotOpened: return "not probed: " + a.problem;
    case SerialAnswer::Kind::kSilent: return "no answer";
    case SerialAnswer::Kind::kUnknown: return "an answer that names no hub port: \"" + a.answer + "\"";
    case SerialAnswer::Kind::kHubPort:
      return std::string(a.part == 0 ? "hub port 0 (sensors 1-5, upper body)" : "hub port 1 (sensors 6-10, lower body)") +
             ", firmware \"" + a.version + "\"";
    case SerialAnswer::Kind::kBootloader: return "a unit in bootloader mode, \"" + a.version + "\"";
  }
  return "";
}

namespace {

// The version requests of the Transponder's command set and the keys of their answers.
constexpr unsigned char kVersionRequests[3][3] = {{0xFE, 0x10, 0xEF}, {0xFE, 0x11, 0xEF}, {0xFE, 0x12, 0xEF}};
// The same index links a request, its answer's key and its name: 0xFE 0x10 0xEF is answered under
// 0xB1 and labelled "transponder".
constexpr unsigned char kVersionKeys[3] = {0xB1, 0xB2, 0xB3};
constexpr const char* kVersionNames[3] = {"transponder", "hub", "sensor units"};
constexpr unsigned char kHelloKey = 0xAF;
constexpr size_t kMessageHeader = 4;  // key, a byte, the total length (little-endian)
constexpr double kAnswerSeconds = 1.0;

// Reads what the peer sends for up to seconds, or until it closed or stop(bytes) holds.
template <typename Stop>
std::vector<unsigned char> ReadFor(int fd, double seconds, Stop stop) {
  std::vector<unsigned char> bytes;
  const double end = NowSeconds() + seconds;
  // The condition is tested on everything collected so far, first on an empty buffer, so stop must
  // cope with any length.
  while (!stop(bytes)) {
    const double left = end - NowSeconds();
    if (left <= 0.0) break;
    struct pollfd p = {fd, POLLIN, 0};
    // The added millisecond rounds up: with 0.4 ms left the wait is 1 ms, where 0 would make the
    // loop spin. A timeout or an interrupted wait goes back to the clock check.
    if (poll(&p, 1, static_cast<int>(left * 1000.0) + 1) <= 0) continue;
    unsigned char chunk[1024];
    const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
    if (n <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + n);
  }
  return bytes;
}

// Walks the messages in bytes; fn(key, payload, payloadLength) for each whole one.
template <typename Fn>
void EachMessage(const std::vector<unsigned char>& bytes, Fn fn) {
  size_t at = 0;
  while (bytes.size() - at >= kMessageHeader) {
    // The length counts the header too. With 0x0A and 0x00 in these bytes it is 10, so the payload
    // has 6 bytes and the next message starts 10 further on.
    const size_t length = bytes[at + 2] | (static_cast<size_t>(bytes[at + 3]) << 8);
    // A length below 4 would stop the walk from advancing, or wrap the payload size below zero. An
    // incomplete last message is left alone.
    if (length < kMessageHeader || bytes.size() - at < length) return;
    fn(bytes[at], bytes.data() + at + kMessageHeader, length - kMessageHeader);
    at += length;
  }
}

// Returns whatever was learned up to the point where the exchange failed: channel stays -1 without
// a valid hello, and version stays empty without answers.
TransponderSeen AskTransponder(int fd, const std::string& address, double at) {
  TransponderSeen t;
  t.address = address;
  t.atSeconds = at;
  const std::vector<unsigned char> hello = ReadFor(fd, kAnswerSeconds, [](const std::vector<unsigned char>& b) {
    return b.size() >= kMessageHeader && b.size() >= (b[2] | (static_cast<size_t>(b[3]) << 8));
  });
  // One byte beyond the header is required because the channel is the first payload byte.
  if (hello.size() < kMessageHeader + 1 || hello[0] != kHelloKey) return t;
  t.channel = hello[4];
  for (const auto& request : kVersionRequests) {
    // MSG_NOSIGNAL turns a peer that has already closed into a failed send; otherwise SIGPIPE
    // could end the whole program.
    if (send(fd, request, sizeof(request), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(request))) return t;
  }
  std::string texts[3];
  int answered = 0;
  ReadFor(fd, kAnswerSeconds, [&](const std::vector<unsigned char>& b) {
    // The buffer is parsed from its start on each call, so the count and the texts are reset
    // first; otherwise earlier answers would be counted again.
    answered = 0;
    for (std::string& text : texts) text.clear();
    EachMessage(b, [&](unsigned char key, const unsigned char* payload, size_t n) {
      for (int k = 0; k < 3; ++k) {
        if (key != kVersionKeys[k]) continue;
        // The payload need not end in a null byte, so it is bounded by strnlen and copied before
        // FirstLine reads it.
        texts[k] = FirstLine(std::string(reinterpret_cast<const char*>(payload), strnlen(reinterpret_cast<const char*>(payload), n)).c_str());
        ++answered;
      }
    });
    return answered >= 3;
  });
  for (int k = 0; k < 3; ++k) {
    if (!texts[k].empty()) t.version += (t.version.empty() ? "" : ", ") + std::string(kVersionNames[k]) + " \"" + texts[k] + "\"";
  }
  return t;
}

}  // namespace

bool ListenForTransponders(double seconds, std::vector<TransponderSeen>* seen, std::string* why) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("cannot open a TCP socket: ") + strerror(errno);
    return false;
  }
  const int on = 1;
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  struct sockaddr_in address;
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(kQVTCPServerPort));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof(address)) != 0 || listen(fd, 16) != 0) {
    *why = "cannot listen on TCP port " + std::to_string(kQVTCPServerPort) + ", where Transponders connect: " +
           strerror(errno);
    close(fd);
    return false;
  }
  const double begin = NowSeconds();
  for (;;) {
    // The time is checked only between connections. One already accepted is still questioned,
    // which can add about two seconds: one for the hello, one for the versions.
    const double left = begin + seconds - NowSeconds();
    if (left <= 0.0 || Interrupted()) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left * 1000.0) + 1) <= 0) continue;
    struct sockaddr_in peer;
    socklen_t size = sizeof(peer);
    const int client = accept4(fd, reinterpret_cast<struct sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (client < 0) continue;
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof(text));
    TransponderSeen t = AskTransponder(client, text, NowSeconds() - begin);
    close(client);
    // A Transponder that was let go connects again: one line per address and channel.
    bool known = false;
    // The first sighting is kept with its time and version. One without a hello has channel -1 and
    // so counts as an entry of its own.
    for (const TransponderSeen& s : *seen) known = known || (s.address == t.address && s.channel == t.channel);
    if (!known) seen->push_back(t);
  }
  close(fd);
  return true;
}

}  // namespace quvo::tool
