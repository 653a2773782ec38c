// A progress bar on stderr for long commands: redrawn in place on a terminal, a single
// final line otherwise (so logs and tests see one line).
#ifndef QUVO_TOOLS_QUVO_PROGRESSBAR_H
#define QUVO_TOOLS_QUVO_PROGRESSBAR_H

#include <string>

namespace quvo::tool {

class ProgressBar {
 public:
  ProgressBar(std::string label, int total, bool enabled = true);
  void Update(int done);  // redraws at most every 1 % step
  void Finish();          // the final state, and a newline

 private:
  void Draw(int done);

  std::string label_;
  int total_;
  bool enabled_;
  bool terminal_;
  int lastPercent_ = -1;
  int done_ = 0;
};

}  // namespace quvo::tool

#endif
