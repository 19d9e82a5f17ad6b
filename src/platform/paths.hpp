#pragma once
// Where the host keeps its files, after the XDG base directories:
// Application Support is the data home, preferences live in the config home,
// and received files land in the XDG download folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
// getenv; an unset or empty variable is none.
std::optional<std::string> processEnvironment(std::string_view name);

struct Paths {
  std::filesystem::path home;
  std::filesystem::path dataHome;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path configHome;  // $XDG_CONFIG_HOME or ~/.config
  std::filesystem::path cacheHome;   // $XDG_CACHE_HOME or ~/.cache
  std::filesystem::path downloads;   // XDG_DOWNLOAD_DIR of user-dirs.dirs, or ~/Downloads
  std::filesystem::path runtimeDir;  // $XDG_RUNTIME_DIR; empty when unset or relative

  bool operator==(const Paths&) const = default;

  // $XDG_DATA_HOME/MacTavrin, the host's Application Support folder.
  std::filesystem::path applicationData() const { return dataHome / "MacTavrin"; }
  // $XDG_CONFIG_HOME/MacTavrin, where the user defaults live.
  std::filesystem::path applicationConfig() const { return configHome / "MacTavrin"; }
  std::filesystem::path applicationCache() const { return cacheHome / "MacTavrin"; }

  // Reads the environment and $XDG_CONFIG_HOME/user-dirs.dirs. A relative
  // XDG value is ignored, as the XDG rules say.
  static Paths resolve(const EnvironmentLookup& environment = processEnvironment);
  // The same from the environment alone, with `downloads` left empty: for
  // callers that need none of user-dirs.dirs.
  static Paths resolveBaseFolders(const EnvironmentLookup& environment = processEnvironment);
};

// The list of keys left without auto-repeat lasts as long as the X session:
// the user's runtime folder, else the host's cache.
std::filesystem::path heldKeysFolder(const Paths& paths);

// The value of XDG_DOWNLOAD_DIR in the text of a user-dirs.dirs file, with
// $HOME expanded; none when absent, relative, or the home folder itself.
std::optional<std::filesystem::path> downloadFolderFromUserDirs(std::string_view text,
                                                                const std::filesystem::path& home);

}  // namespace platform
