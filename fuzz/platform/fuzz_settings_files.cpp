// The files the host reads settings from, whatever another program or a
// damaged disk left in them: user-dirs.dirs, the user defaults and the
// bundle's Info.json. The first byte picks the file; the rest is its text.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/bundle_settings.hpp"
#include "platform/file_io.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/user_defaults.hpp"

namespace {

std::filesystem::path folder;

void readDefaults(const std::filesystem::path& file) {
  platform::UserDefaults defaults(file);
  for (const char* key : {"", "a", "launchAtLogin", "quality", "list"}) {
    (void)defaults.boolean(key);
    (void)defaults.real(key);
    (void)defaults.string(key);
    (void)defaults.stringList(key);
  }
  // A first change sets a damaged file aside and must leave readable defaults.
  if (!defaults.setString("fuzzed", "7")) return;
  platform::UserDefaults reread(file);
  if (reread.string("fuzzed") != "7") std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::setLogSinks({});
  char pattern[] = "/tmp/fuzz-settings-XXXXXX";
  if (!::mkdtemp(pattern)) std::abort();
  folder = pattern;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const std::filesystem::path home = "/home/someone";
      auto found = platform::downloadFolderFromUserDirs(text, home);
      if (found && (found->is_relative() || found->lexically_normal() == home.lexically_normal())) std::abort();
      break;
    }
    case 1: {
      std::error_code ignored;
      std::filesystem::remove_all(folder / "defaults", ignored);
      std::filesystem::create_directories(folder / "defaults", ignored);
      const auto file = folder / "defaults" / "defaults.json";
      if (!platform::writeFileAtomically(file, protocol::asBytes(text))) return 0;
      readDefaults(file);
      break;
    }
    default: {
      const auto file = folder / "Info.json";
      if (!platform::writeFileAtomically(file, protocol::asBytes(text))) return 0;
      auto settings = platform::BundleSettings::load(file);
      for (const char* key : {"", "CFBundleIdentifier", "TavrinBackendURL"}) {
        (void)settings.text(key);
        (void)settings.flag(key);
      }
      break;
    }
  }
  return 0;
}
