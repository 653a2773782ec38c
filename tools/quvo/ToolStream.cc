/*
 * Parses HOST:PORT text and ties one motion stream to a capture instance. The same parser serves
 * twice: as the option's check while the command line is read, and again in Start(), which needs
 * the separate parts. A nonzero id_ marks a running stream: Start() sets it only once the library
 * has accepted the destination, and Stop() clears it, so a failed start leaves nothing to stop.
 */
#include "ToolStream.h"

#include <stdlib.h>

#include <CLI/CLI.hpp>

#include "quvo/QvStream.h"

namespace quvo::tool {

namespace {

// HOST:PORT into its parts; false for anything else.
bool SplitDestination(const std::string& text, std::string* host, int* port) {
  // The last colon separates the port, so "[::1]:9000" splits into "[::1]" and "9000"; the
  // brackets come off below.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  std::string h = text.substr(0, colon);
  if (h.front() == '[') {
    if (h.size() < 3 || h.back() != ']') return false;
    h = h.substr(1, h.size() - 2);
  } else if (h.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  const std::string digits = text.substr(colon + 1);
  // Five digits at most keep atoi from overflowing; "99999" passes here and fails the range test.
  if (digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const int p = atoi(digits.c_str());
  if (p < 1 || p > 65535) return false;
  *host = h;
  *port = p;
  return true;
}

}  // namespace

CLI::Option* AddStreamOption(CLI::App* app, const char* name, std::string* destination, const char* help) {
  CLI::Option* option = app->add_option(name, *destination, help);
  option->type_name("HOST:PORT");
  option->check(
      [](const std::string& text) {
        std::string host;
        int port = 0;
        // CLI11 takes an empty string as valid and any other text as the error message.
        return SplitDestination(text, &host, &port) ? std::string()
                                                    : "not HOST:PORT with a port of 1-65535: " + text;
      },
      "");
  return option;
}

bool ToolStream::Start(int id, const std::string& destination, std::string* why) {
  Stop();
  if (destination.empty()) return true;
  std::string host;
  int port = 0;
  if (!SplitDestination(destination, &host, &port)) {
    *why = "not HOST:PORT: " + destination;
    return false;
  }
  if (QvSStartStream(id, host.c_str(), port) != 1) {
    *why = "cannot stream to " + destination + ": the host does not resolve here or is a broadcast address";
    return false;
  }
  id_ = id;
  destination_ = destination;
  return true;
}

std::string ToolStream::Summary() const {
  QvSStreamCounts counts = {};
  // Counts are looked up by id_, so this has to run before Stop() clears it.
  QvSGetStreamCounts(id_, &counts);
  return "streamed " + std::to_string(counts.frames) + " frames to " + destination_ + " (" +
         std::to_string(counts.dropped) + " datagrams dropped)";
}

void ToolStream::Stop() {
  if (id_ != 0) QvSStopStream(id_);
  id_ = 0;
}

}  // namespace quvo::tool
