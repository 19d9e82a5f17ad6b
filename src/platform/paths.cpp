#include "platform/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace platform {

std::optional<std::string> processEnvironment(std::string_view name) {
  std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

namespace {

std::filesystem::path homeFolder(const EnvironmentLookup& environment) {
  if (auto home = environment("HOME"); home && home->starts_with('/')) return *home;
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) return entry->pw_dir;
  return "/";
}

std::filesystem::path xdgFolder(const EnvironmentLookup& environment, std::string_view variable,
                                const std::filesystem::path& fallback) {
  if (auto value = environment(variable); value && value->starts_with('/')) return *value;
  return fallback;
}

}  // namespace

std::optional<std::filesystem::path> downloadFolderFromUserDirs(std::string_view text,
                                                                const std::filesystem::path& home) {
  std::optional<std::filesystem::path> found;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string_view rest(line);
    rest.remove_prefix(start);
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    auto end = rest.find_last_not_of(" \t\r");
    rest = rest.substr(0, end == std::string_view::npos ? 0 : end + 1);
    if (rest.size() < 2 || rest.front() != '"' || rest.back() != '"') continue;
    rest = rest.substr(1, rest.size() - 2);
    std::string value;
    if (rest.starts_with("$HOME")) {
      auto tail = rest.substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      value = home.string() + std::string(tail);
    } else if (rest.starts_with('/')) {
      value = std::string(rest);
    } else {
      continue;
    }
    std::filesystem::path path = std::filesystem::path(value).lexically_normal();
    // A folder set to the home folder itself means "disabled".
    if (path == home.lexically_normal() || path == (home / "").lexically_normal()) {
      found.reset();
      continue;
    }
    if (path.has_filename() == false && path.has_parent_path()) path = path.parent_path();
    found = path;
  }
  return found;
}

Paths Paths::resolveBaseFolders(const EnvironmentLookup& environment) {
  Paths paths;
  paths.home = homeFolder(environment);
  paths.dataHome = xdgFolder(environment, "XDG_DATA_HOME", paths.home / ".local/share");
  paths.configHome = xdgFolder(environment, "XDG_CONFIG_HOME", paths.home / ".config");
  paths.cacheHome = xdgFolder(environment, "XDG_CACHE_HOME", paths.home / ".cache");
  if (auto runtime = environment("XDG_RUNTIME_DIR"); runtime && runtime->starts_with("/")) paths.runtimeDir = *runtime;
  return paths;
}

Paths Paths::resolve(const EnvironmentLookup& environment) {
  Paths paths = resolveBaseFolders(environment);
  paths.downloads = paths.home / "Downloads";
  std::ifstream file(paths.configHome / "user-dirs.dirs");
  if (file) {
    std::stringstream text;
    text << file.rdbuf();
    if (auto folder = downloadFolderFromUserDirs(text.str(), paths.home)) paths.downloads = *folder;
  }
  return paths;
}

std::filesystem::path heldKeysFolder(const Paths& paths) {
  if (!paths.runtimeDir.empty()) return paths.runtimeDir / "MacTavrin";
  return paths.applicationCache();
}

}  // namespace platform
