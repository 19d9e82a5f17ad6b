/*
 * Builds the application list for the phone and activates one entry by its identifier. Both paths
 * ask the source for a new snapshot, so an application listed earlier may be gone by the time it
 * is to be activated.
 */
#include "input/running_applications.hpp"

#include <algorithm>
#include <set>

namespace input {
namespace {

// Case-insensitive for ASCII letters, bytewise beyond.
bool nameLess(const std::string& a, const std::string& b) {
  // The bytes are compared as unsigned, so that non-ASCII ones sort after ASCII even where char is
  // signed.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return static_cast<unsigned char>(lower(x)) < static_cast<unsigned char>(lower(y));
  });
}

}  // namespace

std::vector<RunningApplicationDescriptor> listRunningApplications(RunningApplicationsSource& source,
                                                                  const std::string& hostIdentifier) {
  std::vector<RunningApplication> kept;
  std::set<std::string> seen;
  for (auto& app : source.runningApplications()) {
    if (!app.isRegular || app.isTerminated || app.bundleIdentifier.empty()) continue;
    if (app.bundleIdentifier == hostIdentifier) continue;
    // Recorded only after the filters above, so a terminated instance can't use up the identifier
    // of a running one.
    if (!seen.insert(app.bundleIdentifier).second) continue;
    kept.push_back(std::move(app));
  }
  // Stable, so equal names stay in the order the source reported. A missing name counts as empty
  // and sorts to the front.
  std::stable_sort(kept.begin(), kept.end(), [](const RunningApplication& a, const RunningApplication& b) {
    return nameLess(a.name.value_or(""), b.name.value_or(""));
  });
  // Nameless entries still take up places here: 14 kept with two nameless are cut to 12, and 10
  // are returned.
  if (kept.size() > runningApplicationsLimit) kept.resize(runningApplicationsLimit);

  std::vector<RunningApplicationDescriptor> list;
  for (const auto& app : kept) {
    if (!app.name) continue;
    // Icons are requested only for entries that made the final list.
    list.push_back({app.bundleIdentifier, *app.name, source.iconPNG(app), app.isActive});
  }
  return list;
}

void activateApplication(RunningApplicationsSource& source, const std::string& bundleIdentifier,
                         std::function<void(bool)> completion) {
  // An empty identifier would otherwise match applications that have none.
  if (bundleIdentifier.empty()) {
    completion(false);
    return;
  }
  for (const auto& app : source.runningApplications()) {
    if (app.bundleIdentifier != bundleIdentifier || !app.isRegular || app.isTerminated) continue;
    // The completion is moved away here, so the return must follow; falling through would call a
    // moved-from function.
    source.activate(app, std::move(completion));
    return;
  }
  completion(false);
}

}  // namespace input
