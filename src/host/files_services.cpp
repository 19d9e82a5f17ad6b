// Received and sent files and the phones' profiles in the composition root.
#include "host/files_services.hpp"

#include "files/file_links.hpp"
#include "files/peer_profile_store.hpp"
#include "files/placement.hpp"
#include "session/session_services.hpp"

namespace host {

Files wireFiles(const FilesNeeds& needs) {
  auto chooser = needs.chooser;
  if (!chooser) chooser = [] { return std::make_unique<files::HeadlessFileChooser>(); };
  auto fileLinks = files::FileLinks::make(files::FileLinks::Dependencies{
      needs.executor, needs.fileWorker, needs.timers, files::ReceiveStorage::live(needs.defaults), std::move(chooser)});
  auto profiles = std::make_unique<files::PeerProfileStore>(files::PeerProfileStore::defaultDirectory());
  profiles->loadAll();
  // The store answers while it lives.
  needs.services.removeProfile = [profiles = profiles.get()](const protocol::Uuid& device) { profiles->remove(device); };
  return {std::move(fileLinks), std::move(profiles)};
}

}  // namespace host
