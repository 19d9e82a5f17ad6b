#pragma once
// A host bundle as an installed host has it, for tests and benchmarks that
// run the host program: its shipped settings and an agent that serves.
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The bundle settings the build ships beside `program` (its
// Contents/MacOS/mactavrin); a discarded value when they cannot be read.
inline nlohmann::json shippedBundleSettings(const std::filesystem::path& program) {
  std::ifstream shipped(program.parent_path().parent_path() / "Info.json");
  return nlohmann::json::parse(shipped, nullptr, false);
}

// The built agent launcher with the tests' fake agent runtime in the
// runtime's place, inside `bundle`: the agent starts and serves as an
// installed one does, and what it hears is recorded in `records`.
inline void installFakeAgentRuntime(const std::filesystem::path& bundle, const std::filesystem::path& records,
                                    const std::filesystem::path& launcher, const std::filesystem::path& runtime,
                                    std::map<std::string, std::string>& environment) {
  namespace fs = std::filesystem;
  const auto helper = bundle / "Contents/Helpers/MacTavrin Agent.app";
  fs::create_directories(helper / "Contents/MacOS");
  fs::create_directories(helper / "Contents/Resources/python/bin");
  fs::create_directories(records);
  fs::copy_file(launcher, helper / "Contents/MacOS/Brennix");
  fs::copy_file(runtime, helper / "Contents/Resources/python/bin/python3.12");
  environment["FAKE_AGENT_DIR"] = records.string();
  environment["FAKE_AGENT_MODE"] = "serve";
}

// The lines the host sent the fake agent runtime, over all its starts and
// connections, as it recorded them in `records`; a line that is no JSON
// object is left out.
inline std::vector<nlohmann::json> fakeAgentHeard(const std::filesystem::path& records) {
  std::vector<nlohmann::json> lines;
  for (const auto& entry : std::filesystem::directory_iterator(records)) {
    if (entry.path().filename().string().rfind("socket-", 0) != 0) continue;
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("line ", 0) == 0)
        if (auto parsed = nlohmann::json::parse(line.substr(5), nullptr, false); parsed.is_object())
          lines.push_back(std::move(parsed));
  }
  return lines;
}

// How many of those lines are of `type`.
inline std::size_t fakeAgentHeardCount(const std::filesystem::path& records, std::string_view type) {
  std::size_t count = 0;
  for (const auto& line : fakeAgentHeard(records)) count += line.value("type", "") == type;
  return count;
}

}  // namespace testsupport
