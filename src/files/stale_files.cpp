#include "files/stale_files.hpp"

#include "app/desktop_entries.hpp"
#include "account/supabase_account_auth_service.hpp"
#include "agent/agent_socket.hpp"
#include "app/launch_at_login.hpp"
#include "files/peer_profile_store.hpp"
#include "live_activity/registration_file.hpp"
#include "platform/file_io.hpp"
#include "security/keychain/file_keychain.hpp"

namespace files {

namespace {

// Where the host's folder of a store is its alone, every temporary in it is
// ours; where it shares a folder, only its own file's.
struct StoreFolder {
  std::filesystem::path folder;
  std::string_view onlyFor;  // empty: the folder is the host's alone
};

// Temporaries of the agent's list as earlier hosts named them.
bool isEarlierAgentListTemporary(std::string_view name) {
  return name.starts_with(".paired-devices-") && name.ends_with(".tmp");
}

}  // namespace

std::size_t removeStaleTemporaryFiles(const platform::Paths& paths) {
  security::FileKeychain keychain(paths.applicationData() / "keychain");
  // The answer of a renewal cut short may be the only session the backend
  // still takes: it goes into place before the sweep.
  security::KeychainQuery session;
  session.service = std::string(account::accountKeychainService);
  session.account = account::SupabaseAccountAuthService::sessionKey;
  (void)keychain.rollForwardTemporaryItem(session, account::SupabaseAccountAuthService::isNewerStoredSession);
  std::size_t removed = keychain.removeStaleTemporaryItems();
  const auto hostData = paths.dataHome / live_activity::LiveActivityRegistrationFile::folderName;
  const auto agentFolder = agent::agentFolder([&](std::string_view name) -> std::optional<std::string> {
    if (name == "HOME") return paths.home.string();
    return std::nullopt;
  });
  const StoreFolder folders[] = {
      {paths.applicationConfig(), {}},
      {paths.configHome / "autostart", app::AutostartLoginItem::fileName},
      {hostData, {}},
      {PeerProfileStore::directoryIn(paths), {}},
      {agentFolder, "paired-devices.json"},
      {paths.applicationCache(), {}},
      {platform::heldKeysFolder(paths), {}},
      // The applications folder and the configuration home are shared too.
      {paths.dataHome / "applications", app::desktopEntryID},
      {paths.configHome, "mimeapps.list"},
  };
  for (const auto& [folder, onlyFor] : folders)
    removed += platform::removeStaleTemporaryFiles(folder, [&](std::string_view name) {
      return platform::isAtomicWriteTemporary(name, onlyFor) ||
             (folder == agentFolder && isEarlierAgentListTemporary(name));
    });
  return removed;
}

}  // namespace files
