#pragma once
// Received and sent files and the phones' profiles: what the step reads
// and builds.
#include "files/file_provider.hpp"
#include "host/root_step.hpp"

namespace platform {
class UserDefaults;
}
namespace files {
class FileLinks;
class PeerProfileStore;
}  // namespace files
namespace session {
struct SessionServices;
}

namespace host {

struct FilesNeeds {
  Executor executor;
  Executor fileWorker;
  Timers& timers;
  platform::UserDefaults& defaults;
  // None: file requests find no window to choose in.
  files::MakeFileChooser chooser;
  session::SessionServices& services;
};

struct Files {
  Shared<files::FileLinks> fileLinks;
  Later<files::PeerProfileStore> profiles;
};

Files wireFiles(const FilesNeeds& needs);

}  // namespace host
