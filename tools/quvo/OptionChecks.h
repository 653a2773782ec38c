// Checks of option values that name what is wrong in the user's own terms.
#ifndef QUVO_TOOLS_QUVO_OPTIONCHECKS_H
#define QUVO_TOOLS_QUVO_OPTIONCHECKS_H

#include <math.h>
#include <stdlib.h>

#include <CLI/CLI.hpp>
#include <string>

namespace quvo::tool {

// A finite number of seconds above 0.
inline CLI::Validator PositiveSeconds() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        char* end = nullptr;
        const double v = strtod(text.c_str(), &end);
        if (end == text.c_str() || *end != '\0' || !isfinite(v) || v <= 0.0) {
          return "seconds must be a number above 0, not " + text;
        }
        return "";
      },
      "SECONDS>0");
}

}  // namespace quvo::tool

#endif
