/*
 * Decides how the agent's Python process is started. The runtime is resolved first, preferring the
 * interpreter inside the bundle, and its variables are then merged into the launcher's environment
 * for the child.
 */
#include "launcher/agent_runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.hpp"

namespace launcher {

// Symbolic links are followed, so a link to an executable file passes. The regular-file test
// matters because directories usually carry the execute bit as well.
bool isExecutableFile(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::filesystem::path shippedInterpreter(const std::filesystem::path& bundle) {
  return bundle / "Contents" / "Resources/python/bin/python3.12";
}

std::optional<Runtime> resolveRuntime(const std::filesystem::path& bundle, const platform::BundleSettings& info,
                                      const std::filesystem::path& agentFolder) {
  const auto contents = bundle / "Contents";
  const auto python = shippedInterpreter(bundle);
  if (isExecutableFile(python)) {
    // Failing to make the folder is left to the launch that follows.
    (void)platform::createDirectories(agentFolder, 0700);
    // Python's -I keeps the working directory and the user's site packages off the import path, so
    // modules lying in the agent's folder are not picked up.
    Runtime runtime{python, {"-I", "-m", "brennix", "serve"}, agentFolder, {}};
    runtime.environment["PYTHONDONTWRITEBYTECODE"] = "1";
    runtime.environment["BRENNIX_CONSUMER"] = "1";
    const auto hands = contents / "MacOS/tavrin-hands";
    // The helper is optional: without it the variable is simply not set, and the runtime is still
    // returned.
    if (isExecutableFile(hands)) runtime.environment["BRENNIX_HANDS_BINARY"] = hands.string();
    return runtime;
  }
  auto developmentPython = info.text("BrennixDevelopmentPython");
  auto developmentProject = info.text("BrennixDevelopmentProject");
  // Both settings are required. Without -I, -m searches the working directory, so the package can
  // be loaded straight from the project folder.
  if (developmentPython && developmentProject)
    return Runtime{*developmentPython, {"-m", "brennix", "serve"}, *developmentProject, {}};
  return std::nullopt;
}

std::map<std::string, std::string> childEnvironment(std::map<std::string, std::string> environment,
                                                    const Runtime& runtime,
                                                    const std::set<std::string>& credentialNames) {
  // Inherited Python settings could redirect imports or the standard library. They go before the
  // merge, so the runtime may still set its own.
  for (const char* name : {"PYTHONHOME", "PYTHONPATH", "PYTHONSTARTUP", "PYTHONUSERBASE", "VIRTUAL_ENV"})
    environment.erase(name);
  for (const auto& [name, value] : runtime.environment) environment[name] = value;
  environment["DO_NOT_TRACK"] = "1";
  environment["PYTHONUNBUFFERED"] = "1";
  // Comes after the merge, so a credential name is removed even if the runtime supplied it, and
  // before the last assignment, which therefore always stands.
  for (const auto& name : credentialNames) environment.erase(name);
  environment["BRENNIX_CREDENTIALS"] = "stdin";
  return environment;
}

}  // namespace launcher
