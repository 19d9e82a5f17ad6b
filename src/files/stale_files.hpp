#pragma once
// A crash in the middle of a store's write leaves its temporary file behind,
// and one of the Keychain's may hold a copy of a private key. The host sweeps
// its own stores once at start.
#include <cstddef>

#include "platform/paths.hpp"

namespace files {

// Every folder a store of the host writes in: the Keychain, the user
// defaults, the host's data (Live Activities, remote access bindings, peer
// profiles), the agent's list of phones, the caches and the host's own entry
// in the autostart folder. Returns how many files went, each wiped first.
std::size_t removeStaleTemporaryFiles(const platform::Paths& paths);

}  // namespace files
