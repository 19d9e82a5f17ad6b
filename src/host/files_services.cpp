// Received and sent files and the phones' profiles in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

void wireFiles(Executor executor, Executor fileWorker, Timers& timers, platform::UserDefaults& defaults,
               files::MakeFileChooser chooser, session::SessionServices& services, Shared<files::FileLinks>& fileLinks,
               Later<files::PeerProfileStore>& profiles) {
  if (!chooser) chooser = [] { return std::make_unique<files::HeadlessFileChooser>(); };
  fileLinks = files::FileLinks::make(files::FileLinks::Dependencies{
      executor, fileWorker, timers, files::ReceiveStorage::live(defaults), std::move(chooser)});
  profiles = std::make_unique<files::PeerProfileStore>(files::PeerProfileStore::defaultDirectory());
  profiles->loadAll();
  services.removeProfile = [&profiles](const protocol::Uuid& device) { profiles->remove(device); };
}

}  // namespace host
