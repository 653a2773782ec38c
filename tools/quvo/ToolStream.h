// The tool's side of the motion stream: the HOST:PORT option of record, demo and stream,
// and a stream that lives as long as the command's capture instance.
#ifndef QUVO_TOOLS_QUVO_TOOLSTREAM_H
#define QUVO_TOOLS_QUVO_TOOLSTREAM_H

#include <string>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace quvo::tool {

// Adds the option (name "--stream" or "--to") that takes HOST:PORT ([V6ADDRESS]:PORT for an
// IPv6 address), checked on the command line.
CLI::Option* AddStreamOption(CLI::App* app, const char* name, std::string* destination, const char* help);

class ToolStream {
 public:
  ToolStream() = default;
  ~ToolStream() { Stop(); }
  ToolStream(const ToolStream&) = delete;
  ToolStream& operator=(const ToolStream&) = delete;

  // Streams every frame the instance solves to destination (HOST:PORT); nothing for an
  // empty destination. False with *why when the library refused it.
  bool Start(int id, const std::string& destination, std::string* why);
  bool Running() const { return id_ != 0; }
  // "streamed 600 frames to HOST:PORT (0 datagrams dropped)", from the running stream.
  std::string Summary() const;
  void Stop();

 private:
  int id_ = 0;
  std::string destination_;
};

}  // namespace quvo::tool

#endif
