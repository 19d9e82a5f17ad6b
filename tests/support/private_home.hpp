#pragma once
// The environment of a host program that lives under `root`: its home and
// XDG folders there, and no D-Bus unless a test gives it private buses.
#include <filesystem>
#include <map>
#include <string>

namespace testsupport {

inline std::map<std::string, std::string> privateHomeEnvironment(const std::filesystem::path& root) {
  return {
      {"HOME", (root / "home").string()},
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_CACHE_HOME", (root / "cache").string()},
      {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (root / "no-system-bus").string()},
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (root / "no-session-bus").string()},
  };
}

}  // namespace testsupport
