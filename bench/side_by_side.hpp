#pragma once
// Side-by-side runs for a loaded machine: the host's way and the reference
// way of doing the same work alternate round by round (ours, reference,
// ours, reference…), so load from elsewhere falls on both alike, and the
// figure is the median over the pairs. Each line is easy to grep:
//   RATIO <name> <median ours/reference of the quantity> ours=<median> ref=<median> <unit>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace bench {

inline double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

inline double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// Each round returns its quantity (a rate or a duration; `unit` says which).
// The ratio is ours over the reference, pair by pair.
inline double sideBySide(const std::string& name, int rounds, const std::function<double()>& ours,
                         const std::function<double()>& reference, const std::string& unit) {
  ours();
  reference();  // warm-up, not counted
  std::vector<double> a, b, ratios;
  for (int i = 0; i < rounds; ++i) {
    const double x = ours();
    const double y = reference();
    a.push_back(x);
    b.push_back(y);
    if (y > 0) ratios.push_back(x / y);
  }
  const double ratio = median(ratios);
  std::printf("RATIO %s %.3f ours=%.4g ref=%.4g %s\n", name.c_str(), ratio, median(a), median(b), unit.c_str());
  std::fflush(stdout);
  return ratio;
}

// A figure of our own with no reference beside it.
inline void figure(const std::string& name, double value, const std::string& unit) {
  std::printf("FIGURE %s %.4g %s\n", name.c_str(), value, unit.c_str());
  std::fflush(stdout);
}

// Runs `work` `count` times and returns operations per second of wall time.
inline double ratePerSecond(int count, const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) work();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return seconds > 0 ? count / seconds : 0;
}

}  // namespace bench
