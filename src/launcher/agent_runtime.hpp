#pragma once
// Which interpreter the launcher runs, with which arguments, in which folder
// and with which environment.
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/bundle_settings.hpp"

namespace launcher {

struct Runtime {
  std::filesystem::path python;
  std::vector<std::string> arguments;
  std::filesystem::path directory;
  std::map<std::string, std::string> environment;
  bool operator==(const Runtime&) const = default;
};

bool isExecutableFile(const std::filesystem::path& path);

// B/Contents/Resources/python/bin/python3.12.
std::filesystem::path shippedInterpreter(const std::filesystem::path& bundle);

// The shipped runtime inside bundle `bundle` (creating the agent's folder
// `agentFolder`), else the development runtime named by the bundle's
// settings, else none.
std::optional<Runtime> resolveRuntime(const std::filesystem::path& bundle, const platform::BundleSettings& info,
                                      const std::filesystem::path& agentFolder);

// The runtime's environment, made from the launcher's own.
std::map<std::string, std::string> childEnvironment(std::map<std::string, std::string> launcher,
                                                    const Runtime& runtime,
                                                    const std::set<std::string>& credentialNames);

}  // namespace launcher
