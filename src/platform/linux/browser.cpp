/*
 * Opens an https URL by starting a program with the URL as its one argument. The URL is checked
 * before a program is looked up, and a refused URL starts nothing. Without a program from the
 * caller, xdg-open is searched for on PATH.
 */
#include "platform/browser.hpp"

#include <unistd.h>

#include <map>

#include "platform/child_process.hpp"
#include "platform/paths.hpp"

extern char** environ;

namespace platform {

bool isBrowserURL(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size() || url.size() > 8192) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  const auto host = url.substr(scheme.size());
  if (host.front() == '/' || host.front() == '?' || host.front() == '#' || host.front() == '-') return false;
  // Refuses spaces and control characters. Unsigned, so that UTF-8 bytes from 0x80 up do not count
  // as negative and fail.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

namespace {

std::optional<std::filesystem::path> onPath(std::string_view name) {
  const auto path = processEnvironment("PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // Skips empty PATH entries, which shells read as the current folder.
    if (end > start) {
      std::filesystem::path candidate = std::filesystem::path(path.substr(start, end - start)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

bool openInBrowser(const std::string& url, const std::optional<std::filesystem::path>& program) {
  if (!isBrowserURL(url)) return false;
  auto executable = program ? program : onPath("xdg-open");
  if (!executable) return false;
  SpawnRequest request;
  request.executable = *executable;
  request.arguments = {url};
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    // Splits at the first '=', so "A=b=c" gives A the value "b=c".
    if (equals == std::string_view::npos || equals == 0) continue;
    request.environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  // True means the program was started, not that a page opened.
  return ChildProcess::spawn(request).has_value();
}

}  // namespace platform
