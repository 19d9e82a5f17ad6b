// The host's autostart entry, whatever the user, a desktop's settings tool or
// a damaged disk left in it, read back to tell whether launching at login is
// on; and the quoting of an executable's path into its Exec line. The first
// byte picks which; the rest is the entry's text or the path.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/launch_at_login.hpp"
#include "platform/file_io.hpp"

namespace {

const std::filesystem::path& folder() {
  static const std::filesystem::path path = [] {
    char pattern[] = "/tmp/fuzz-autostart-XXXXXX";
    return std::filesystem::path(::mkdtemp(pattern));
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    (void)platform::writeFileAtomically(folder() / std::string(app::AutostartLoginItem::fileName),
                                        protocol::ByteView(data + 1, size - 1));
    for (const char* executable : {"/usr/bin/mactavrin", "/opt/Mac Tavrin/mac\"tavrin", ""}) {
      app::AutostartLoginItem item(folder(), executable);
      (void)item.status();
    }
  } else {
    // What a path quotes to must read back as the entry that starts it.
    auto argument = app::desktopExecArgument(text);
    auto entry = app::autostartEntry(std::filesystem::path(std::string(text)));
    if (argument.has_value() != entry.has_value() && !text.empty()) std::abort();
  }
  return 0;
}
