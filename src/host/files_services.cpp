// Received and sent files and the phones' profiles in the composition root.
#include "host/composition_root_services.hpp"

namespace host {

void CompositionRoot::wireFiles(session::SessionServices& services, files::MakeFileChooser chooser) {
  auto& s = *s_;
  if (!chooser) chooser = [] { return std::make_unique<files::HeadlessFileChooser>(); };
  s.fileLinks = files::FileLinks::make(files::FileLinks::Dependencies{
      s.executor, s.fileWorker.executor(), s.timers, files::ReceiveStorage::live(s.defaults), std::move(chooser)});
  s.profiles = std::make_unique<files::PeerProfileStore>(files::PeerProfileStore::defaultDirectory());
  s.profiles->loadAll();
  services.removeProfile = [this](const protocol::Uuid& device) { s_->profiles->remove(device); };
}

}  // namespace host
