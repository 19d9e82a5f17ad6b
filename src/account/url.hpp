#pragma once
// The parts of an absolute URL that links into the host are judged by.
#include <optional>
#include <string>
#include <string_view>

namespace account {

struct ParsedURL {
  std::optional<std::string> scheme;
  std::optional<std::string> host;  // without user, port or brackets' content changes
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

// None for text that is not a URL (no valid scheme, spaces or control
// characters inside).
std::optional<ParsedURL> parseURL(std::string_view text);

}  // namespace account
