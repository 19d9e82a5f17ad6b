/*
 * Turns a service name, an optional access group and an account into backend queries, and the
 * backend's statuses into expected values. Reads go through readItem, whose base version here is
 * built on copyMatching; listing calls copyMatching itself. A missing item is an ordinary answer
 * when reading, listing or deleting, not an error. The process-wide backend sits behind one lock
 * and is made on first request unless one was chosen before. A store keeps the pointer it was
 * built with, so a later choice does not reach it.
 */
#include "security/keychain/keychain_store.hpp"

#include <mutex>

#include "platform/bundle_settings.hpp"
#include "security/keychain/file_keychain.hpp"

namespace security {

namespace ks = keychain_status;

std::optional<std::string> keychainStatusMessage(KeychainStatus status) {
  switch (status) {
    case ks::success: return "No error.";
    case ks::duplicateItem: return "The item already exists in the keychain.";
    case ks::itemNotFound: return "The item could not be found in the keychain.";
    case ks::invalidOwnerEdit: return "The item's owner cannot be changed.";
    case ks::ioError: return "The keychain could not be read or written.";
    case ks::invalidParameter: return "A keychain query was not valid.";
    default: return std::nullopt;
  }
}

// Serves backends that do not override it, by building a one-item query and unpacking the variant
// that comes back. `bytes` is assigned only on success and otherwise keeps its earlier contents,
// so callers must look at the status first.
KeychainStatus KeychainBackend::readItem(std::string_view service, const std::optional<std::string>& accessGroup,
                                         std::string_view account, protocol::Bytes& bytes) {
  KeychainQuery query;
  query.service = std::string(service);
  query.account = std::string(account);
  query.accessGroup = accessGroup;
  query.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  query.returnData = true;
  query.matchLimit = KeychainMatchLimit::one;
  KeychainResult result;
  const auto status = copyMatching(query, result);
  if (status != ks::success) return status;
  auto* found = std::get_if<protocol::Bytes>(&result);
  // An answer without bytes reads as no item.
  if (!found) return ks::itemNotFound;
  bytes = std::move(*found);
  return ks::success;
}

namespace {
// Both answers are itemNotFound, which deleteLegacyItem turns into success.
class NoLegacyKeychain final : public LegacyKeychain {
 public:
  KeychainStatus findGenericPassword(std::string_view, std::string_view) override { return ks::itemNotFound; }
  KeychainStatus deleteGenericPassword(std::string_view, std::string_view) override { return ks::itemNotFound; }
};
}  // namespace

// One stateless instance serves every store; the language makes its first construction
// thread-safe.
std::shared_ptr<LegacyKeychain> noLegacyKeychain() {
  static const auto instance = std::make_shared<NoLegacyKeychain>();
  return instance;
}

// A status without a text falls back to its number: -1 gives "Keychain error (-1)".
std::string KeychainStore::KeychainError::message() const {
  if (auto text = keychainStatusMessage(status)) return *text;
  return "Keychain error (" + std::to_string(status) + ")";
}

// A null legacy pointer is replaced by the keychain that finds nothing, so deleteLegacyItem can
// call it unchecked. The backend has no such default and must not be null, since reads and writes
// dereference it.
KeychainStore::KeychainStore(std::string service, std::optional<std::string> accessGroup,
                             std::shared_ptr<KeychainBackend> backend, std::shared_ptr<LegacyKeychain> legacy)
    : service_(std::move(service)),
      accessGroup_(std::move(accessGroup)),
      backend_(std::move(backend)),
      legacy_(legacy ? std::move(legacy) : noLegacyKeychain()) {}

KeychainStore KeychainStore::standard(std::string service) {
  return KeychainStore(std::move(service), defaultAccessGroup(), systemKeychain());
}

std::optional<std::string> KeychainStore::accessGroupFrom(const platform::BundleSettings& settings) {
  return settings.text("MacTavrinKeychainAccessGroup");
}

// The reference is to a static, so callers may hold it for the life of the process.
const std::optional<std::string>& KeychainStore::defaultAccessGroup() {
  static const std::optional<std::string> group = accessGroupFrom(platform::BundleSettings::main());
  return group;
}

namespace {
std::mutex chosenLock;
// Hands out a reference so that the caller can test or replace the pointer in place. Hold
// chosenLock for as long as the reference is used.
std::shared_ptr<KeychainBackend>& chosenKeychain() {
  static std::shared_ptr<KeychainBackend> chosen;
  return chosen;
}
}  // namespace

// The file store is made under the lock, so two threads that ask first at the same moment share
// one FileKeychain and its cache.
std::shared_ptr<KeychainBackend> KeychainStore::systemKeychain() {
  std::lock_guard guard(chosenLock);
  auto& chosen = chosenKeychain();
  if (!chosen) chosen = std::make_shared<FileKeychain>(FileKeychain::standardRoot());
  return chosen;
}

// Null clears the choice, and the next systemKeychain call then makes a new file store.
void KeychainStore::useSystemKeychain(std::shared_ptr<KeychainBackend> backend) {
  std::lock_guard guard(chosenLock);
  chosenKeychain() = std::move(backend);
}

// An absent group stays absent instead of becoming an empty name, which the file store refuses.
KeychainQuery KeychainStore::applyingAccessGroup(KeychainQuery query) const {
  if (accessGroup_) query.accessGroup = accessGroup_;
  return query;
}

KeychainQuery KeychainStore::itemQuery(std::string_view account) const {
  KeychainQuery query;
  query.service = service_;
  query.account = std::string(account);
  return applyingAccessGroup(std::move(query));
}

// save uses this form for both its add and its update, while deleteItem names the item without the
// accessibility class.
KeychainQuery KeychainStore::addQuery(std::string_view account) const {
  auto query = itemQuery(account);
  query.accessible = KeychainAccessibility::afterFirstUnlockThisDeviceOnly;
  return query;
}

// Leaving the account out makes the query cover the whole service. returnData stays false, so a
// listing asks for names and not for secrets.
KeychainQuery KeychainStore::listQuery() const {
  KeychainQuery query;
  query.service = service_;
  query.returnAttributes = true;
  query.matchLimit = KeychainMatchLimit::all;
  return applyingAccessGroup(std::move(query));
}

// An item of zero bytes comes back as an engaged optional holding empty Bytes, which keeps it
// apart from a missing item, the empty optional.
std::expected<std::optional<protocol::Bytes>, KeychainStore::KeychainError> KeychainStore::read(
    std::string_view account) const {
  protocol::Bytes bytes;
  auto found = readInto(account, bytes);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<protocol::Bytes>();
  return std::optional<protocol::Bytes>(std::move(bytes));
}

// The result has two layers: testing the expected says only that there was no error, and the bool
// inside says whether the item exists. read checks both for that reason.
std::expected<bool, KeychainStore::KeychainError> KeychainStore::readInto(std::string_view account,
                                                                          protocol::Bytes& bytes) const {
  const auto status = backend_->readItem(service_, accessGroup_, account, bytes);
  if (status == ks::success) return true;
  if (status == ks::itemNotFound) return false;
  return std::unexpected(KeychainError{status});
}

// The add comes first and the update follows only on duplicateItem, so when two savers race to
// create an item, the one that loses the add still writes its value. A failed update is reported
// with its own status, and the add is not tried again.
std::expected<void, KeychainStore::KeychainError> KeychainStore::save(protocol::ByteView bytes,
                                                                      std::string_view account) const {
  auto attributes = addQuery(account);
  attributes.valueData = protocol::Bytes(bytes.begin(), bytes.end());
  auto status = backend_->add(attributes);
  if (status == ks::success) return {};
  if (status != ks::duplicateItem) return std::unexpected(KeychainError{status});
  auto updated = backend_->update(addQuery(account), KeychainChanges{protocol::Bytes(bytes.begin(), bytes.end())});
  if (updated == ks::success) return {};
  return std::unexpected(KeychainError{updated});
}

std::expected<void, KeychainStore::KeychainError> KeychainStore::add(protocol::ByteView bytes,
                                                                     std::string_view account) const {
  auto attributes = addQuery(account);
  attributes.valueData = protocol::Bytes(bytes.begin(), bytes.end());
  auto status = backend_->add(attributes);
  if (status == ks::success) return {};
  return std::unexpected(KeychainError{status});
}

std::expected<void, KeychainStore::KeychainError> KeychainStore::deleteItem(std::string_view account) const {
  auto status = backend_->remove(itemQuery(account));
  if (status == ks::success || status == ks::itemNotFound) return {};
  // Only a store without an access group goes on to the legacy keychain, whose calls take a
  // service and an account but no group. With a group, invalidOwnerEdit is returned as an error.
  if (status == ks::invalidOwnerEdit && !accessGroup_) return deleteLegacyItem(account);
  return std::unexpected(KeychainError{status});
}

// Looks before it deletes. itemNotFound at either step is success, so an item that vanishes
// between the two calls is no error; any other failed lookup stops before the delete.
std::expected<void, KeychainStore::KeychainError> KeychainStore::deleteLegacyItem(std::string_view account) const {
  auto found = legacy_->findGenericPassword(service_, account);
  if (found == ks::itemNotFound) return {};
  if (found != ks::success) return std::unexpected(KeychainError{found});
  auto removed = legacy_->deleteGenericPassword(service_, account);
  if (removed == ks::success || removed == ks::itemNotFound) return {};
  return std::unexpected(KeychainError{removed});
}

std::expected<std::vector<std::string>, KeychainStore::KeychainError> KeychainStore::accounts() const {
  KeychainResult result;
  auto status = backend_->copyMatching(listQuery(), result);
  if (status == ks::itemNotFound) return std::vector<std::string>{};
  if (status != ks::success) return std::unexpected(KeychainError{status});
  std::vector<std::string> names;
  // A success that carries no attribute list gives an empty vector, and entries without an account
  // are skipped because there is no name to return for them.
  if (auto* list = std::get_if<std::vector<KeychainItemAttributes>>(&result))
    for (const auto& entry : *list)
      if (entry.account) names.push_back(*entry.account);
  return names;
}

}  // namespace security
