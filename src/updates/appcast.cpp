/*
 * Turns the feed's text into checked items and picks the one to offer. decodeAppcast fails only
 * when the document's outer shape is wrong; a bad entry is dropped and the rest still count.
 * newestItem then works on the decoded list and leaves it unchanged.
 */
#include "updates/appcast.hpp"

#include <nlohmann/json.hpp>

#include "updates/update_config.hpp"

namespace updates {

std::expected<std::vector<AppcastItem>, std::string> decodeAppcast(std::string_view text) {
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // line turns into an error.
  auto json = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::unexpected("the feed is not a JSON object");
  auto list = json.find("items");
  if (list == json.end() || !list->is_array()) return std::unexpected("the feed has no list of items");
  std::vector<AppcastItem> items;
  for (const auto& entry : *list) {
    if (!entry.is_object()) continue;
    auto text = [&](const char* key) -> std::optional<std::string> {
      auto it = entry.find(key);
      if (it == entry.end() || !it->is_string()) return std::nullopt;
      return std::string(trimBlanks(it->get_ref<const std::string&>()));
    };
    AppcastItem item;
    auto version = text("version");
    auto shortVersion = text("shortVersion");
    auto url = text("url");
    auto signature = text("edSignature");
    auto length = entry.find("length");
    // A negative, fractional or quoted length is not an unsigned number, so its entry is skipped.
    if (!version || version->empty() || !url || !signature || length == entry.end() || !length->is_number_unsigned())
      continue;
    item.version = *version;
    item.shortVersion = shortVersion && !shortVersion->empty() ? *shortVersion : *version;
    item.description = text("description");
    item.url = *url;
    item.length = length->get<std::uint64_t>();
    auto raw = decodeBase64(*signature);
    // A length of exactly 1073741824 still passes; one byte more drops the entry.
    if (!isHTTPSWithHost(item.url) || item.length == 0 || item.length > maxArchiveBytes || !raw || raw->size() != 64)
      continue;
    item.signature = std::move(*raw);
    items.push_back(std::move(item));
  }
  return items;
}

std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items, std::string_view runningVersion,
                                      std::string_view runningBuild, std::string_view skippedBuild) {
  const AppcastItem* best = nullptr;
  for (const auto& item : items) {
    // Skipping compares the build text exactly: a skipped "150" hides the item "150" but not
    // "0150".
    if (!skippedBuild.empty() && item.version == skippedBuild) continue;
    if (compareVersions(item.shortVersion, item.version, runningVersion, runningBuild) <= 0) continue;
    // The comparison is strict, so of two equal versions the one listed first wins.
    if (!best || compareVersions(item.shortVersion, item.version, best->shortVersion, best->version) > 0) best = &item;
  }
  if (!best) return std::nullopt;
  return *best;
}

}  // namespace updates
