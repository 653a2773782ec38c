// quvo: the command-line tool of the quvo motion-capture SDK.
//
// Commands: demo (a whole session against a simulated suit on loopback), info, play and
// render (capture files and BVH motion), sim (the device simulators as processes), record
// (live capture into a capture file), firmware (update the devices). Every command has --help. Errors are one line on
// stderr and a non-zero exit code: 1 when the command failed, 2 for a wrong command line.
#include <stdio.h>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "ToolCommon.h"

int main(int argc, char** argv) {
  using namespace quvo::tool;
  CLI::App app{"quvo: try, inspect and record motion capture with the quvo SDK"};
  app.name("quvo");
  app.set_version_flag("--version", "quvo 0.1.0");
  app.require_subcommand(1);
  std::vector<Command> commands;
  AddDemoCommand(app, &commands);
  AddInfoCommand(app, &commands);
  AddPlayCommand(app, &commands);
  AddRenderCommand(app, &commands);
  AddSimCommand(app, &commands);
  AddRecordCommand(app, &commands);
  AddFirmwareCommand(app, &commands);

  // CLI11 reports what it cannot parse by throwing; this is the one place that catches.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    fprintf(stderr, "quvo: %s (see quvo --help)\n", e.what());
    return kExitUsage;
  }
  for (const Command& c : commands) {
    if (c.app->parsed()) return c.run();
  }
  return Fail("no command given (see quvo --help)");
}
