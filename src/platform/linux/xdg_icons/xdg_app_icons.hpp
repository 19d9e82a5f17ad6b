#pragma once
// An application's icon as a 96 × 96 PNG, found by its identifier: the
// "<id>.desktop" entry under the XDG application folders names the icon,
// which is a PNG file by path or by name in the hicolor theme (or
// pixmaps). The identifier must already have passed the relay's check;
// only plain file names are ever looked up.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "protocol/bytes.hpp"

namespace platform::xdg {

inline constexpr std::uint32_t appIconSide = 96;
inline constexpr std::size_t iconFileLimit = 4 * 1024 * 1024;
inline constexpr std::uint32_t iconPixelLimit = 4096;

// The data folders: XDG_DATA_HOME (or ~/.local/share), then XDG_DATA_DIRS
// (or /usr/local/share:/usr/share).
std::vector<std::string> dataFolders();
// The Icon key of a .desktop file's [Desktop Entry] group.
std::optional<std::string> desktopEntryIcon(const std::string& text);
// An RGBA image of any size drawn over the whole 96 × 96 square.
std::vector<std::uint8_t> scaledRGBA(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t side);

std::optional<protocol::Bytes> appIconPNG(const std::string& bundleID);

}  // namespace platform::xdg
