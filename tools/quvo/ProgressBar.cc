// The progress bar.
#include "ProgressBar.h"

#include <stdio.h>
#include <unistd.h>

#include <utility>

namespace quvo::tool {

namespace {

// Draws a 40-cell text bar on stderr: Update stores the latest count and, on a terminal, redraws
// when the whole percentage has changed, while Finish draws the stored count once more and ends
// the line.
constexpr int kBarWidth = 40;  // characters

}  // namespace

// A total of zero or less becomes 1, which keeps the divisions by total_ defined.
ProgressBar::ProgressBar(std::string label, int total, bool enabled)
    : label_(std::move(label)), total_(total > 0 ? total : 1), enabled_(enabled), terminal_(isatty(2) != 0) {}

void ProgressBar::Update(int done) {
  done_ = done;
  if (!enabled_ || !terminal_) return;
  // The 64-bit product keeps a large count from overflowing; 1 of 3 gives 33.
  const int percent = static_cast<int>(100LL * done / total_);
  if (percent == lastPercent_) return;
  lastPercent_ = percent;
  Draw(done);
}

void ProgressBar::Draw(int done) {
  const int filled = static_cast<int>(static_cast<long long>(kBarWidth) * done / total_);
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(kBarWidth - filled), '.');
  fprintf(stderr, "%s%s [%s] %3d%% (%d/%d)", terminal_ ? "\r" : "", label_.c_str(), bar.c_str(),
          static_cast<int>(100LL * done / total_), done, total_);
  fflush(stderr);
}

void ProgressBar::Finish() {
  if (!enabled_) return;
  Draw(done_);
  fputc('\n', stderr);
}

}  // namespace quvo::tool
