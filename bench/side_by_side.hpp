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

// The same, with each side also measured against a second copy of itself,
// so that the noise of the machine stands beside the figure. Each pair runs
// four rounds, ours, reference, ours again, reference again, so that no
// round follows one of its own copy (a copy run twice in a row finds its
// threads awake and its data in the caches: 5-10 % on loopback). The
// figure is the median over every round of ours over the reference round
// next to it; beside it the same median between the two copies of each
// side (1 on a fair machine) and the 10th to 90th percentile of each
// per-round ratio. The copies may be made afresh between pairs (where the
// scheduler puts a copy's threads can favour it for as long as it lives).
// Besides the RATIO line:
//   CONTROL <name> spread=<p10>-<p90> ours/ours=<median> (<p10>-<p90>) ref/ref=<median> (<p10>-<p90>) pairs=<n>
struct Copies {
  std::function<double()> first, second;
};

class ControlledComparison {
 public:
  // Rounds not counted, for copies just made.
  static void warmUp(const Copies& ours, const Copies& reference) {
    for (const auto* side : {&ours, &reference}) {
      side->first();
      side->second();
    }
  }

  void pair(const Copies& ours, const Copies& reference) {
    const double o1 = ours.first();
    const double r1 = reference.first();
    const double o2 = ours.second();
    const double r2 = reference.second();
    ++pairs_;
    ours_.insert(ours_.end(), {o1, o2});
    reference_.insert(reference_.end(), {r1, r2});
    if (r1 > 0 && r2 > 0) ratios_.insert(ratios_.end(), {o1 / r1, o2 / r2});
    if (o2 > 0) oursAgainstOurs_.push_back(o1 / o2);
    if (r2 > 0) referenceAgainstReference_.push_back(r1 / r2);
  }

  double report(const std::string& name, const std::string& unit) const {
    const double ratio = median(ratios_);
    std::printf("RATIO %s %.3f ours=%.4g ref=%.4g %s\n", name.c_str(), ratio, median(ours_), median(reference_),
                unit.c_str());
    std::printf("CONTROL %s spread=%.2f-%.2f ours/ours=%.3f (%.2f-%.2f) ref/ref=%.3f (%.2f-%.2f) pairs=%d\n",
                name.c_str(), percentile(ratios_, 0.1), percentile(ratios_, 0.9), median(oursAgainstOurs_),
                percentile(oursAgainstOurs_, 0.1), percentile(oursAgainstOurs_, 0.9),
                median(referenceAgainstReference_), percentile(referenceAgainstReference_, 0.1),
                percentile(referenceAgainstReference_, 0.9), pairs_);
    std::fflush(stdout);
    return ratio;
  }

 private:
  int pairs_ = 0;
  std::vector<double> ours_, reference_, ratios_, oursAgainstOurs_, referenceAgainstReference_;
};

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
