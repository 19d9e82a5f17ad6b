/*
 * Finds an application's icon by its identifier and returns it as a square PNG. The identifier
 * leads to a desktop entry, the entry's Icon value to a list of candidate files, and the first
 * candidate that can be read and decoded is scaled and encoded again. Files are checked for size
 * and images for dimensions before their contents are decoded. Nothing is cached: the environment
 * and the files are read anew for each lookup.
 */
#include "platform/linux/xdg_icons/xdg_app_icons.hpp"

#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/png_writer.hpp"

namespace platform::xdg {

namespace {

// Accepts a single path component of ASCII letters, digits and . _ - +, so a slash or a leading
// dot can't steer the paths built from it. "org.gnome.Nautilus" passes, "../x" and "a/b" don't.
// The 200 characters leave room for a suffix below Linux's usual 255-byte name limit.
bool isPlainFileName(const std::string& s) {
  if (s.empty() || s.size() > 200 || s[0] == '.') return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-' || c == '+';
  });
}

std::optional<std::string> readSmallFile(const std::string& path) {
  struct stat info {};
  // Only regular files are opened, since opening a FIFO could block. stat() follows symbolic
  // links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::size_t>(info.st_size) > iconFileLimit)
    return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  auto out = text.str();
  // The file may have grown since stat(), so the size of what was really read is checked too.
  if (out.size() > iconFileLimit) return std::nullopt;
  return out;
}

// Pixels are 4 bytes each, row after row with no padding, so rgba holds width * height * 4 bytes.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Uses libpng's simplified interface: the first call reads the header, the last one the pixels.
// Data that isn't a valid PNG gives no image.
std::optional<Image> decodePNG(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // The header alone decides here, before the pixel buffer is allocated: at most 4096 × 4096 × 4
  // bytes, which is 64 MiB.
  if (image.width == 0 || image.height == 0 || image.width > iconPixelLimit || image.height > iconPixelLimit) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Makes libpng convert palette, grey and 16-bit images to 8-bit RGBA, so the scaler has one
  // layout to handle.
  image.format = PNG_FORMAT_RGBA;
  Image out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  // A row stride of 0 means tightly packed rows. After success libpng has released its own state,
  // so only the failure paths free it.
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return out;
}

// The icon file an Icon value names: an absolute PNG path, or a theme name.
std::vector<std::string> iconCandidates(const std::string& icon) {
  if (icon.starts_with('/')) {
    if (icon.ends_with(".png") && icon.find("/../") == std::string::npos) return {icon};
    return {};
  }
  if (!isPlainFileName(icon)) return {};
  std::vector<std::string> out;
  // In order of preference: the exact size first, then mostly larger ones that shrink well, and
  // the small ones last.
  static constexpr std::array<const char*, 7> sizes{"96x96", "128x128", "256x256", "64x64", "512x512", "48x48", "32x32"};
  // The folder is the outer loop, so a 32x32 icon in the user's own folder comes before a 96x96
  // one in /usr/share.
  for (const auto& folder : dataFolders())
    for (const char* size : sizes) out.push_back(folder + "/icons/hicolor/" + size + "/apps/" + icon + ".png");
  for (const auto& folder : dataFolders()) out.push_back(folder + "/pixmaps/" + icon + ".png");
  return out;
}

}  // namespace

// The order is the search priority, with the user's folder first. A variable that is set but empty
// counts as unset, and with neither XDG_DATA_HOME nor HOME only the system folders remain.
std::vector<std::string> dataFolders() {
  std::vector<std::string> folders;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) folders.emplace_back(home);
  else if (const char* h = std::getenv("HOME"); h && *h) folders.push_back(std::string(h) + "/.local/share");
  std::string dirs = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) dirs = d;
  std::stringstream stream(dirs);
  // Empty parts are skipped: "/a::/b" gives /a and /b. An empty folder would turn into paths at
  // the file system root.
  for (std::string dir; std::getline(stream, dir, ':');)
    if (!dir.empty()) folders.push_back(dir);
  return folders;
}

std::optional<std::string> desktopEntryIcon(const std::string& text) {
  std::stringstream lines(text);
  bool inEntry = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with('[')) {
      // Other groups, such as desktop actions, may have Icon keys of their own, so each group
      // header switches the search on or off.
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    if (!inEntry || !line.starts_with("Icon")) continue;
    auto rest = line.substr(4);
    const auto equals = rest.find('=');
    // Only blanks may stand between the key and the equals sign. "Icon = foo" passes;
    // "IconTheme=x" and "Icon[de]=x" have other text there and are skipped.
    if (equals == std::string::npos || rest.find_first_not_of(" \t") != equals) continue;
    auto value = rest.substr(equals + 1);
    // For a value of blanks only, the search gives npos and everything is erased; the loop then
    // goes on to later lines.
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    if (!value.empty()) return value;
  }
  return std::nullopt;
}

// Needs a width and height of at least 1 and rgba holding width * height * 4 bytes. Both axes
// scale independently, so an image that isn't square is stretched.
std::vector<std::uint8_t> scaledRGBA(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                     std::uint32_t height, std::uint32_t side) {
  std::vector<std::uint8_t> out(std::size_t(side) * side * 4);
  // Each target pixel averages the source pixels it covers (at least one).
  for (std::uint32_t y = 0; y < side; ++y) {
    const std::uint32_t y0 = y * height / side;
    const std::uint32_t y1 = std::max(y0 + 1, (y + 1) * height / side);
    for (std::uint32_t x = 0; x < side; ++x) {
      // From 192 pixels to 96, target 1 covers sources 2 and 3. From 48 to 96, target 5 gets x0 =
      // 2 and x1 = 3, so single pixels are repeated. Taking at least one source pixel also keeps
      // the divisor below from being 0.
      const std::uint32_t x0 = x * width / side;
      const std::uint32_t x1 = std::max(x0 + 1, (x + 1) * width / side);
      std::array<std::uint64_t, 4> sum{};
      for (std::uint32_t sy = y0; sy < y1; ++sy)
        for (std::uint32_t sx = x0; sx < x1; ++sx)
          for (int c = 0; c < 4; ++c) sum[c] += rgba[(std::size_t(sy) * width + sx) * 4 + c];
      const std::uint64_t n = std::uint64_t(y1 - y0) * (x1 - x0);
      for (int c = 0; c < 4; ++c) out[(std::size_t(y) * side + x) * 4 + c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  }
  return out;
}

std::optional<protocol::Bytes> appIconPNG(const std::string& bundleID) {
  // Checked before the identifier becomes part of any path.
  if (!isPlainFileName(bundleID)) return std::nullopt;
  std::string lower = bundleID;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  std::optional<std::string> icon;
  for (const auto& folder : dataFolders()) {
    // The exact spelling is tried before the lower-case one in each folder. An entry without an
    // Icon value doesn't end the search; the next name or folder gets its turn.
    for (const auto& name : {bundleID, lower})
      if (auto entry = readSmallFile(folder + "/applications/" + name + ".desktop"))
        if ((icon = desktopEntryIcon(*entry))) break;
    if (icon) break;
  }
  if (!icon) return std::nullopt;
  for (const auto& path : iconCandidates(*icon)) {
    auto bytes = readSmallFile(path);
    // An unreadable or undecodable candidate only moves the search on to the next one.
    if (!bytes) continue;
    auto image = decodePNG(*bytes);
    if (!image) continue;
    auto png = platform::encodePNG(appIconSide, appIconSide,
                                   scaledRGBA(image->rgba, image->width, image->height, appIconSide));
    if (png.empty()) return std::nullopt;
    return png;
  }
  return std::nullopt;
}

}  // namespace platform::xdg
