// quvo: the command-line tool of the quvo motion-capture SDK.
//
// Commands: demo (a whole session against a simulated suit on loopback), info, play and
// render (capture files and BVH motion), sim (the device simulators as processes), record
// (live capture into a capture file), firmware (update the devices, ask their versions), devices (what answers on
// the serial ports and the Transponder port), stream (a capture file as a live VMC source), view (the motion in a
// browser). Every command has --help, --quiet and --verbose. Errors are one line
// on stderr and a non-zero exit code: 1 when the command failed, 2 for a wrong command line.
#include <stdio.h>

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "ToolCommon.h"

int main(int argc, char** argv) {
  using namespace quvo::tool;
  CLI::App app{"quvo: try, inspect and record motion capture with the quvo SDK"};
  app.name("quvo");
  app.set_version_flag("--version,-V", "quvo 0.1.0");
  app.require_subcommand(1);
  std::vector<Command> commands;
  AddDemoCommand(app, &commands);
  AddInfoCommand(app, &commands);
  AddPlayCommand(app, &commands);
  AddRenderCommand(app, &commands);
  AddSimCommand(app, &commands);
  AddRecordCommand(app, &commands);
  AddFirmwareCommand(app, &commands);
  AddStreamCommand(app, &commands);
  AddDevicesCommand(app, &commands);
  AddViewCommand(app, &commands);
  // Every command takes --quiet and --verbose; a command may define them itself.
  std::vector<std::pair<CLI::Option*, CLI::Option*>> levels;
  for (const Command& c : commands) {
    CLI::Option* quiet = c.app->get_option_no_throw("--quiet");
    if (quiet == nullptr) quiet = c.app->add_flag("--quiet", "Print only errors");
    CLI::Option* verbose = c.app->get_option_no_throw("--verbose");
    if (verbose == nullptr) verbose = c.app->add_flag("--verbose", "Also print the library's log lines on stderr");
    levels.emplace_back(quiet, verbose);
  }

  // "quvo help [CMD]" is "quvo [CMD] --help"; a first word that names no command is said as such.
  std::vector<std::string> words(argv + 1, argv + argc);
  if (!words.empty() && words[0] == "help") {
    words.erase(words.begin());
    words.push_back("--help");
  }
  std::string names;
  bool known = false;
  for (const CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    names += (names.empty() ? "" : ", ") + sub->get_name();
    known = known || (!words.empty() && sub->get_name() == words[0]);
  }
  if (!words.empty() && !words[0].empty() && words[0][0] != '-' && !known) {
    return UsageError("unknown command \"%s\" (commands: %s; see quvo --help)", words[0].c_str(), names.c_str());
  }
  std::vector<std::string> reversed(words.rbegin(), words.rend());  // CLI11 takes them last first
  // CLI11 reports what it cannot parse by throwing; this is the one place that catches.
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    fprintf(stderr, "quvo: %s (see quvo --help)\n", e.what());
    return kExitUsage;
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (!commands[i].app->parsed()) continue;
    SetOutputLevel(levels[i].first->count() > 0, levels[i].second->count() > 0);
    return commands[i].run();
  }
  return Fail("no command given (see quvo --help)");
}
