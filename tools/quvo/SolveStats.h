// Per-frame solve times and their summary (microseconds).
#ifndef QUVO_TOOLS_QUVO_SOLVESTATS_H
#define QUVO_TOOLS_QUVO_SOLVESTATS_H

#include <algorithm>
#include <vector>

namespace quvo::tool {

// Takes solve times in seconds, keeps them as microseconds in order of arrival and computes mean
// and quantiles on request, both 0 without samples.
struct SolveTimes {
  std::vector<double> micros;

  void Add(double seconds) { micros.push_back(seconds * 1e6); }
  double Mean() const {
    double sum = 0.0;
    for (double m : micros) sum += m;
    return micros.empty() ? 0.0 : sum / static_cast<double>(micros.size());
  }
  // The q-quantile (0 .. 1), nearest rank.
  double Quantile(double q) const {
    if (micros.empty()) return 0.0;
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    // Adding 0.5 rounds to the nearest index: 10 samples and q = 0.95 give 8.55 + 0.5, so index 9.
    const size_t rank = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(rank, sorted.size() - 1)];
  }
};

}  // namespace quvo::tool

#endif
