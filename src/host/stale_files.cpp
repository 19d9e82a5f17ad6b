#include "host/stale_files.hpp"

#include "app/desktop_entries.hpp"
#include "app/launch_at_login.hpp"
#include "platform/file_io.hpp"
#include "security/keychain/file_keychain.hpp"

namespace host {

std::size_t removeStaleTemporaryFiles(const platform::Paths& paths) {
  std::size_t removed = security::FileKeychain(paths.applicationData() / "keychain").removeStaleTemporaryItems();
  // The configuration folder is the host's alone.
  removed += platform::removeStaleTemporaryFiles(
      paths.applicationConfig(), [](std::string_view name) { return platform::isAtomicWriteTemporary(name); });
  // The autostart folder is shared with other programs: only our entry's.
  removed += platform::removeStaleTemporaryFiles(paths.configHome / "autostart", [](std::string_view name) {
    return platform::isAtomicWriteTemporary(name, app::AutostartLoginItem::fileName);
  });
  // The applications folder and the configuration home are shared too.
  removed += platform::removeStaleTemporaryFiles(paths.dataHome / "applications", [](std::string_view name) {
    return platform::isAtomicWriteTemporary(name, app::desktopEntryID);
  });
  removed += platform::removeStaleTemporaryFiles(paths.configHome, [](std::string_view name) {
    return platform::isAtomicWriteTemporary(name, "mimeapps.list");
  });
  return removed;
}

}  // namespace host
