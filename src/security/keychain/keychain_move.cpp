/*
 * Takes a list of the file store's items and leads each through add, read back, compare and
 * remove, counting one outcome per item. The file goes only after the target has returned equal
 * bytes, so a failure at an earlier step leaves it in place. One item's failure does not stop the
 * rest, and a later run takes up whatever files remain.
 */
#include "security/keychain/keychain_move.hpp"

#include "security/crypto.hpp"

namespace security {

namespace ks = keychain_status;

namespace {

enum class Outcome { moved, conflicting, failed };

Outcome moveItem(FileKeychain& files, KeychainBackend& target, const KeychainItemAttributes& item) {
  if (!item.account) return Outcome::failed;
  protocol::Bytes bytes;
  if (files.readItem(item.service, item.accessGroup, *item.account, bytes) != ks::success) return Outcome::failed;
  KeychainQuery attributes;
  attributes.service = item.service;
  attributes.account = item.account;
  attributes.accessGroup = item.accessGroup;
  attributes.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  attributes.valueData = bytes;
  const auto added = target.add(attributes);
  // The query holds its own copy of the secret, so it is wiped apart from `bytes`, which the
  // comparison below still needs.
  crypto::wipe(*attributes.valueData);
  bool same = false;
  bool held = false;
  if (added == ks::success || added == ks::duplicateItem) {
    protocol::Bytes copy;
    held = target.readItem(item.service, item.accessGroup, *item.account, copy) == ks::success;
    same = held && copy == bytes;
    crypto::wipe(copy);
  }
  crypto::wipe(bytes);
  // Only an item that was there before this move may differ from the file.
  if (!same) return held && added == ks::duplicateItem ? Outcome::conflicting : Outcome::failed;
  KeychainQuery file;
  file.service = item.service;
  file.account = item.account;
  file.accessGroup = item.accessGroup;
  const auto removed = files.remove(file);
  // A file that is already gone counts as moved, because the target was just seen to hold the same
  // bytes.
  return removed == ks::success || removed == ks::itemNotFound ? Outcome::moved : Outcome::failed;
}

}  // namespace

KeychainMove moveKeychainItems(FileKeychain& files, KeychainBackend& target) {
  KeychainMove result;
  for (const auto& item : files.allItems()) {
    switch (moveItem(files, target, item)) {
      case Outcome::moved: ++result.moved; break;
      case Outcome::conflicting: ++result.conflicting; break;
      case Outcome::failed: ++result.failed; break;
    }
  }
  return result;
}

}  // namespace security
