/*
 * Loads the top level of a JSON object into one map of texts and one of Booleans, then answers
 * lookups from them. Texts are stored untouched and the trimming rule is applied at each lookup,
 * which is why the exact value stays available too. A file that can't be read or parsed leaves
 * both maps empty, so lookups find nothing.
 */
#include "platform/bundle_settings.hpp"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/file_io.hpp"

namespace platform {

std::optional<std::string> settingText(std::string_view raw) {
  constexpr std::string_view space = " \t\r\n\v\f";
  auto start = raw.find_first_not_of(space);
  if (start == std::string_view::npos) return std::nullopt;
  auto end = raw.find_last_not_of(space);
  // For two spaces, "abc" and a newline, start is 2 and end is 4, which gives a length of 3.
  std::string_view trimmed = raw.substr(start, end - start + 1);
  if (trimmed.find("$(") != std::string_view::npos) return std::nullopt;
  return std::string(trimmed);
}

BundleSettings::BundleSettings(std::map<std::string, std::string, std::less<>> texts,
                               std::map<std::string, bool, std::less<>> flags)
    : texts_(std::move(texts)), flags_(std::move(flags)) {}

BundleSettings BundleSettings::load(const std::filesystem::path& infoJson) {
  auto bytes = readFile(infoJson, 4 * 1024 * 1024);
  if (!bytes) return {};
  // The final false turns parse exceptions off; malformed input gives a discarded value instead.
  auto json = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  std::map<std::string, std::string, std::less<>> texts;
  std::map<std::string, bool, std::less<>> flags;
  for (auto it = json.begin(); it != json.end(); ++it) {
    // Numbers, nulls, arrays and nested objects match neither test and are skipped.
    if (it.value().is_string()) texts.emplace(it.key(), it.value().get<std::string>());
    if (it.value().is_boolean()) flags.emplace(it.key(), it.value().get<bool>());
  }
  return BundleSettings(std::move(texts), std::move(flags));
}

std::filesystem::path BundleSettings::mainBundleFolder() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  // <bundle>/Contents/MacOS/<program>
  return executable.parent_path().parent_path().parent_path();
}

const BundleSettings& BundleSettings::main() {
  // Loaded on the first call, which is thread-safe for a local static; later changes to the file
  // go unseen until a restart.
  static const BundleSettings settings = load(mainBundleFolder() / "Contents" / "Info.json");
  return settings;
}

std::optional<std::string> BundleSettings::text(std::string_view key) const {
  auto it = texts_.find(key);
  if (it == texts_.end()) return std::nullopt;
  return settingText(it->second);
}

std::optional<std::string> BundleSettings::rawText(std::string_view key) const {
  auto it = texts_.find(key);
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

// The text "true" in quotes is stored among the texts, so it gives none here.
std::optional<bool> BundleSettings::flag(std::string_view key) const {
  auto it = flags_.find(key);
  if (it == flags_.end()) return std::nullopt;
  return it->second;
}

}  // namespace platform
