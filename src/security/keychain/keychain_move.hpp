#pragma once
// Moving the file store's items into another keychain, once, without loss.
#include <cstddef>

#include "security/keychain/file_keychain.hpp"
#include "security/keychain/keychain_backend.hpp"

namespace security {

struct KeychainMove {
  std::size_t moved = 0;
  // Left in their files while the target holds other bytes for them.
  std::size_t conflicting = 0;
  // Left in their files and not in the target: unreadable there, refused by
  // the target, or read back wrong. The target is not the whole keychain.
  std::size_t failed = 0;
  bool operator==(const KeychainMove&) const = default;
};

// Each item is added to `target`, read back from it and compared, and only
// then its file removed; a process killed anywhere in between leaves the
// item in the file, in the target, or in both with the same bytes. An item
// the target holds already with the same bytes (a move cut short before the
// removal) only loses its file. One the target holds with other bytes is
// never overwritten: the target's stays the item, and the file is kept.
// Secrets read along the way are wiped.
KeychainMove moveKeychainItems(FileKeychain& files, KeychainBackend& target);

}  // namespace security
