#pragma once
// Handing an address to the owner's default browser. Only https addresses
// go: whatever opens them (xdg-open and the handlers it picks) must never
// be given a file, a command scheme or an option.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// "https://" followed by a host and nothing blank, no control character
// and no byte that a handler could read as an option.
bool isBrowserURL(std::string_view url);

// Starts `program` (xdg-open found on PATH when none) with `url` as its
// one argument, straight through exec with no shell, in this process's
// environment. False when the address is refused or nothing started; the
// child is reaped when it ends.
bool openInBrowser(const std::string& url, const std::optional<std::filesystem::path>& program = std::nullopt);

}  // namespace platform
