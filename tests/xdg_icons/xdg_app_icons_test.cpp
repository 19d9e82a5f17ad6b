// Icons by application identifier from an XDG data folder the test makes:
// by theme name and by path, scaled to 96 × 96, and nothing for unknown,
// unsafe or broken entries.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/linux/xdg_icons/xdg_app_icons.hpp"
#include "platform/png_writer.hpp"

namespace {

namespace fs = std::filesystem;

// Gives each test its own data folder and points the XDG variables at it. XDG_DATA_DIRS names a
// folder that is never created, so icons installed on the machine cannot affect a result.
class XdgIcons : public ::testing::Test {
 protected:
  XdgIcons() {
    // The process id separates runs going on at the same time, and the random number separates
    // tests within one process.
    root = fs::temp_directory_path() / ("xdg-icons-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
    fs::create_directories(root / "applications");
    fs::create_directories(root / "icons/hicolor/48x48/apps");
    ::setenv("XDG_DATA_HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
  }
  ~XdgIcons() override {
    fs::remove_all(root);
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DATA_DIRS");
  }
  // The stream is a temporary, so the file is flushed and closed before the call returns and a
  // lookup can read it at once.
  void write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  // One flat colour survives scaling unchanged, so the red value tells which source file an icon
  // came from.
  void writeIcon(const fs::path& path, std::uint32_t side, std::uint8_t red) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t i = 0; i < side * side; ++i) rgba.insert(rgba.end(), {red, 0, 0, 255});
    const auto png = platform::encodePNG(side, side, rgba);
    write(path, std::string(png.begin(), png.end()));
  }
  // Width, height and the first pixel of a PNG.
  static std::optional<std::array<std::uint32_t, 3>> decode(const protocol::Bytes& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
    // The format must be set between the two reads, since it decides the buffer size and the
    // layout the pixels are written in.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
    return std::array<std::uint32_t, 3>{image.width, image.height, pixels[0]};
  }
  fs::path root;
};

TEST_F(XdgIcons, AThemeIconAndAPathIconComeBackAt96) {
  // The Icon line in the action group comes first and must be passed over. The right one has
  // spaces around its equals sign, which must be accepted.
  write(root / "applications/org.example.Tool.desktop",
        "[Desktop Action new]\nIcon=wrong\n[Desktop Entry]\nName=Tool\nIcon = org.example.Tool\n");
  writeIcon(root / "icons/hicolor/48x48/apps/org.example.Tool.png", 48, 200);
  auto icon = platform::xdg::appIconPNG("org.example.Tool");
  ASSERT_TRUE(icon);
  EXPECT_EQ(decode(*icon), (std::array<std::uint32_t, 3>{96, 96, 200}));

  // Here the source is larger than 96, so this covers shrinking, where the 48-pixel icon above
  // covers enlarging.
  writeIcon(root / "big.png", 300, 90);
  write(root / "applications/org.example.paint.desktop", "[Desktop Entry]\nIcon=" + (root / "big.png").string() + "\n");
  icon = platform::xdg::appIconPNG("org.example.Paint");  // found under its lower-case name
  ASSERT_TRUE(icon);
  EXPECT_EQ(decode(*icon), (std::array<std::uint32_t, 3>{96, 96, 90}));
}

TEST_F(XdgIcons, NothingForUnknownUnsafeOrBrokenEntries) {
  write(root / "applications/org.example.broken.desktop", "[Desktop Entry]\nIcon=org.example.broken\n");
  // The entry and the icon file are both found by name, so the lookup fails only when the content
  // is decoded.
  write(root / "icons/hicolor/48x48/apps/org.example.broken.png", "not a png");
  write(root / "applications/org.example.escape.desktop", "[Desktop Entry]\nIcon=../../../etc/passwd\n");
  write(root / "applications/org.example.noicon.desktop", "[Desktop Entry]\nName=x\n");
  for (auto id : {"org.example.missing", "org.example.broken", "org.example.escape", "org.example.noicon",
                  "../applications/org.example.broken", ""})
    EXPECT_EQ(platform::xdg::appIconPNG(id), std::nullopt) << id;
}

TEST(XdgIconScaling, AveragesWhatEachPixelCovers) {
  // Two columns, black and white, made one pixel: grey.
  const std::vector<std::uint8_t> rgba{0, 0, 0, 255, 255, 255, 255, 255};
  // (0 + 255) / 2 is 127.5, which is cut to 127, while alpha stays at 255. The next check expects
  // 2 × 2 pixels of 4 bytes, hence 16.
  EXPECT_EQ(platform::xdg::scaledRGBA(rgba, 2, 1, 1), (std::vector<std::uint8_t>{127, 127, 127, 255}));
  // One pixel stretched over four.
  EXPECT_EQ(platform::xdg::scaledRGBA({1, 2, 3, 4}, 1, 1, 2).size(), 16u);
}

}  // namespace
