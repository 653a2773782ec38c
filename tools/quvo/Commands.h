// The quvo tool's commands. Each Add...Command adds its subcommand (with its options and
// --help) to the parent and registers what runs when the command line chose it.
#ifndef QUVO_TOOLS_QUVO_COMMANDS_H
#define QUVO_TOOLS_QUVO_COMMANDS_H

#include <functional>
#include <vector>

namespace CLI {
class App;
}

namespace quvo::tool {

struct Command {
  CLI::App* app;            // the subcommand
  std::function<int()> run;  // its exit code
};

void AddDemoCommand(CLI::App& parent, std::vector<Command>* commands);
void AddInfoCommand(CLI::App& parent, std::vector<Command>* commands);
void AddPlayCommand(CLI::App& parent, std::vector<Command>* commands);
void AddRenderCommand(CLI::App& parent, std::vector<Command>* commands);
void AddSimCommand(CLI::App& parent, std::vector<Command>* commands);
void AddRecordCommand(CLI::App& parent, std::vector<Command>* commands);
void AddFirmwareCommand(CLI::App& parent, std::vector<Command>* commands);
void AddStreamCommand(CLI::App& parent, std::vector<Command>* commands);
void AddDevicesCommand(CLI::App& parent, std::vector<Command>* commands);
void AddViewCommand(CLI::App& parent, std::vector<Command>* commands);

}  // namespace quvo::tool

#endif
