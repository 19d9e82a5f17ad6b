#pragma once
// The bundle's settings: Contents/Info.json of the application bundle folder,
// with the same keys as the bundle's property list. Values are read as
// trimmed text; an empty value, or one that still holds "$(" (a build
// setting that was never expanded), counts as unset.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class BundleSettings {
 public:
  BundleSettings() = default;
  // Key to value for the values that are text or Boolean; others are left out.
  explicit BundleSettings(std::map<std::string, std::string, std::less<>> texts,
                          std::map<std::string, bool, std::less<>> flags = {});

  // A missing or unreadable file gives empty settings.
  static BundleSettings load(const std::filesystem::path& infoJson);
  // Settings of the running program's bundle, read once: the bundle folder is
  // two levels above the executable (Contents/MacOS/<program>).
  static const BundleSettings& main();
  static std::filesystem::path mainBundleFolder();

  std::optional<std::string> text(std::string_view key) const;
  // The text value exactly as stored; none when absent or not text.
  std::optional<std::string> rawText(std::string_view key) const;
  // A JSON Boolean; none when absent or of another type.
  std::optional<bool> flag(std::string_view key) const;

 private:
  std::map<std::string, std::string, std::less<>> texts_;
  std::map<std::string, bool, std::less<>> flags_;
};

// The rule above for one raw value.
std::optional<std::string> settingText(std::string_view raw);

}  // namespace platform
