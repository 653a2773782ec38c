// Checks of a capture source made before the library starts, so that a source that cannot
// work is named at once rather than after a session step's time limit.
#ifndef QUVO_TOOLS_QUVO_SOURCECHECKS_H
#define QUVO_TOOLS_QUVO_SOURCECHECKS_H

#include <string>

namespace quvo::tool {

// False with *why when another program holds the TCP port the Transponders connect to.
bool TransponderPortFree(std::string* why);

// A colon-separated list of serial devices: false with *why naming the first entry that is
// missing, not a character device, or empty (and when the list names nothing).
bool CheckSerialPorts(const std::string& list, std::string* why);

}  // namespace quvo::tool

#endif
