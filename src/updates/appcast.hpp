#pragma once
// The update feed: a JSON document of offered versions, each with its
// archive's address, length and Ed25519 signature.
//
//   {"items": [{"version": "150", "shortVersion": "1.5.0",
//               "description": "<ul><li>…</li></ul>",
//               "url": "https://…/MacTavrin-1.5.0.tar.xz", "length": 123456,
//               "edSignature": "<Base64 of 64 bytes>"}]}
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct AppcastItem {
  std::string version;       // build
  std::string shortVersion;  // marketing version
  std::optional<std::string> description;
  std::string url;
  std::uint64_t length = 0;
  std::string signature;  // the 64 raw bytes
  bool operator==(const AppcastItem&) const = default;
};

// Archives larger than this are refused whatever the feed says.
inline constexpr std::uint64_t maxArchiveBytes = 1024ull * 1024 * 1024;

// Items that lack a piece, name an address that is not https with a host,
// a length of 0 or above the cap, or a signature that is not 64 bytes of
// Base64 are left out; a document that is not an object with an "items"
// list is an error.
std::expected<std::vector<AppcastItem>, std::string> decodeAppcast(std::string_view json);

// The newest item above the running version and build, not the skipped
// build.
std::optional<AppcastItem> newestItem(const std::vector<AppcastItem>& items, std::string_view runningVersion,
                                      std::string_view runningBuild, std::string_view skippedBuild = {});

}  // namespace updates
