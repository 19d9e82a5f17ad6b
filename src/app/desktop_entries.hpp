#pragma once
// The host in the desktop's application menu and as the handler of its own
// links: an application entry in the user's data folder that starts the
// running bundle's program, and the user's default for the link scheme in
// mimeapps.list (what `xdg-mime default` writes). Written at every start,
// so a bundle that moved, or a copy started in its place, is the one named.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/paths.hpp"

namespace app {

inline constexpr std::string_view desktopEntryID = "dev.tavrin.mactavrin.desktop";
inline constexpr std::string_view linkMimeType = "x-scheme-handler/mactavrin";

enum class DesktopEntryError { unknownExecutable, unwritablePath, unreadableDefaults, writeFailed };
const char* describe(DesktopEntryError error);

// The application entry for `executable` and its `icon`; none when a path
// cannot be written in the entry.
std::optional<std::string> applicationEntry(const std::filesystem::path& executable,
                                            const std::optional<std::filesystem::path>& icon);

// `existing` mimeapps.list text with `desktopID` as the default of
// `mimeType` in its [Default Applications] group; every other line stays
// as it was. None when the text cannot be a desktop file's (not UTF-8, or
// a NUL).
std::optional<std::string> withDefaultHandler(std::string_view existing, std::string_view mimeType,
                                              std::string_view desktopID);

struct DesktopEntryFiles {
  std::filesystem::path applicationEntry;  // $XDG_DATA_HOME/applications/<id>
  std::filesystem::path mimeApps;          // $XDG_CONFIG_HOME/mimeapps.list
  static DesktopEntryFiles in(const platform::Paths& paths);
};

// Writes the entry and the default where they differ from what they would
// be for `executable`; files already right are left untouched.
std::expected<void, DesktopEntryError> installDesktopEntries(const DesktopEntryFiles& files,
                                                             const std::filesystem::path& executable,
                                                             const std::optional<std::filesystem::path>& icon);

}  // namespace app
