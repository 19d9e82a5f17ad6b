#pragma once
// The machine's display name and hardware model, as the identity and the
// local-network advertising show them.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace security {

struct HostInfoSources {
  std::filesystem::path productNamePath = "/sys/devices/virtual/dmi/id/product_name";
  std::filesystem::path machineInfoPath = "/etc/machine-info";
  // The kernel's host name; none when it cannot be read.
  std::function<std::optional<std::string>()> hostName;

  // Made once: it is asked for at every handshake and status.
  static const HostInfoSources& system();
};

// The DMI product name (up to the first zero byte, invalid UTF-8 repaired,
// trimmed); "Mac" when absent or empty. The firmware's own file cannot change
// while the system runs, so what it gave is kept; any other file is read.
std::string hardwareModel(const HostInfoSources& sources = HostInfoSources::system());

// The pretty host name from machine-info, else the kernel's host name, else "Mac".
std::string localizedHostName(const HostInfoSources& sources = HostInfoSources::system());

// The value of PRETTY_HOSTNAME in machine-info text (shell-style quoting);
// none when absent, empty or badly quoted.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

// Replaces every invalid UTF-8 sequence with U+FFFD.
std::string repairedUTF8(std::string_view bytes);

}  // namespace security
