/*
 * Splits a URL by cutting pieces off in a fixed order: fragment, query, scheme, then authority,
 * with the remainder as the path. Nothing is percent-decoded or lowercased, so callers comparing
 * schemes must fold case themselves.
 */
#include "account/url.hpp"

#include <cctype>

namespace account {

std::optional<ParsedURL> parseURL(std::string_view text) {
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F) return std::nullopt;
  ParsedURL url;
  // The fragment goes first because it may contain '?': "app:/cb?x=1#b?c" gives query "x=1" and
  // fragment "b?c".
  auto hash = text.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = std::string(text.substr(hash + 1));
    text = text.substr(0, hash);
  }
  auto question = text.find('?');
  if (question != std::string_view::npos) {
    url.query = std::string(text.substr(question + 1));
    text = text.substr(0, question);
  }
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto scheme = text.substr(0, colon);
  if (!std::isalpha(static_cast<unsigned char>(scheme.front()))) return std::nullopt;
  for (unsigned char c : scheme)
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
  url.scheme = std::string(scheme);
  auto rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    auto authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // User info ends at the last '@', and the port is dropped below: "u@example:80" leaves
    // "example".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    // Colons inside brackets belong to the address, so "[::1]:80" must be cut at the bracket,
    // giving "[::1]".
    if (authority.starts_with("[")) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return std::nullopt;
      authority = authority.substr(0, close + 1);
    } else if (auto port = authority.find(':'); port != std::string_view::npos) {
      authority = authority.substr(0, port);
    }
    if (!authority.empty()) url.host = std::string(authority);
  }
  url.path = std::string(rest);
  return url;
}

}  // namespace account
