#include "security/identity.hpp"

#include <mutex>

#include "platform/log.hpp"
#include "protocol/random.hpp"

namespace security {

namespace {

using protocol::Bytes;
using protocol::ByteView;
using KeychainError = KeychainStore::KeychainError;

// Wipes a plain buffer that held a secret when it goes out of scope.
struct WipeOnExit {
  Bytes& bytes;
  bool secret;
  ~WipeOnExit() {
    if (secret) crypto::wipe(bytes);
  }
};

void reportCorrupt(const IdentityItemStore& store, std::string_view account) {
  platform::Logger::security().error(
      "Identity item \"%{public}s\" of \"%{public}s\" is unreadable; it is left untouched and must be removed by hand",
      account, store.service());
}

// The one load-or-create pattern: read; a valid item wins, an invalid one is
// never replaced; else add a new value add-only, and when another writer won
// the race, take its value.
template <typename Value, typename Parse, typename Make>
std::expected<Value, IdentityError> loadOrCreate(const IdentityItemStore& store, std::string_view account,
                                                 bool secret, Parse parse, Make make) {
  auto existing = store.read(account);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    WipeOnExit guard{**existing, secret};
    if (auto value = parse(ByteView(**existing))) return std::move(*value);
    reportCorrupt(store, account);
    return std::unexpected(IdentityItemError::corruptItem);
  }

  auto [value, bytes] = make();
  WipeOnExit guard{bytes, secret};
  auto added = store.add(bytes, account);
  if (added) return std::move(value);
  if (added.error().status != keychain_status::duplicateItem) return std::unexpected(added.error());

  auto winner = store.read(account);
  if (!winner) return std::unexpected(winner.error());
  if (!*winner) {
    reportCorrupt(store, account);
    return std::unexpected(IdentityItemError::corruptItem);
  }
  WipeOnExit winnerGuard{**winner, secret};
  if (auto parsed = parse(ByteView(**winner))) return std::move(*parsed);
  reportCorrupt(store, account);
  return std::unexpected(IdentityItemError::corruptItem);
}

}  // namespace

std::string describe(const IdentityError& error) {
  if (std::holds_alternative<IdentityItemError>(error)) return "corruptItem";
  return "keychain error " + std::to_string(std::get<KeychainError>(error).status);
}

std::expected<std::optional<Bytes>, KeychainError> KeychainIdentityItemStore::read(std::string_view account) const {
  return store_.read(account);
}

std::expected<void, KeychainError> KeychainIdentityItemStore::add(ByteView bytes, std::string_view account) const {
  return store_.add(bytes, account);
}

std::string_view KeychainIdentityItemStore::service() const { return store_.service(); }

namespace {
// The system keychain as chosen at each call, not as it was at the first:
// the program chooses it once at start, but a process that builds the host
// more than once (the host's tests) chooses again for each.
class SystemIdentityItemStore final : public IdentityItemStore {
 public:
  std::expected<std::optional<Bytes>, KeychainError> read(std::string_view account) const override {
    return store().read(account);
  }
  std::expected<void, KeychainError> add(ByteView bytes, std::string_view account) const override {
    return store().add(bytes, account);
  }
  std::string_view service() const override { return identityService; }

 private:
  static KeychainStore store() { return KeychainStore::standard(std::string(identityService)); }
};
}  // namespace

const IdentityItemStore& identityKeychain() {
  static const SystemIdentityItemStore store;
  return store;
}

std::pair<protocol::Uuid, Bytes> makeDeviceIDData() {
  auto id = protocol::Uuid::random();
  return {id, protocol::toBytes(id.uuidString())};
}

namespace {
// The identity is loaded for every handshake; making a key from its seed
// costs a scalar multiplication, so the key of the last seed seen is kept
// and handed out again while the stored seed stays the same.
std::optional<crypto::Ed25519PrivateKey> keyOfSeed(ByteView seed) {
  static std::mutex lock;
  static std::optional<std::pair<crypto::SecretBytes, crypto::Ed25519PrivateKey>> last;
  std::lock_guard guard(lock);
  if (last && crypto::constantTimeEqual(last->first.view(), seed)) return last->second;
  auto key = crypto::Ed25519PrivateKey::fromRaw(seed);
  if (key) last.emplace(crypto::SecretBytes(seed), *key);
  return key;
}
}  // namespace

std::expected<crypto::Ed25519PrivateKey, IdentityError> signingKey(const IdentityItemStore& store,
                                                                   std::string_view account) {
  return loadOrCreate<crypto::Ed25519PrivateKey>(
      store, account, true, [](ByteView bytes) { return keyOfSeed(bytes); },
      [] {
        auto key = crypto::Ed25519PrivateKey::generate();
        Bytes raw = key.rawRepresentation().copyBytes();
        return std::pair{std::move(key), std::move(raw)};
      });
}

std::expected<protocol::Uuid, IdentityError> loadOrCreateDeviceID(const IdentityItemStore& store,
                                                                  std::string_view account) {
  return loadOrCreate<protocol::Uuid>(
      store, account, false,
      [](ByteView bytes) -> std::optional<protocol::Uuid> {
        if (!protocol::isValidUTF8(bytes)) return std::nullopt;
        return protocol::Uuid::parse(protocol::toString(bytes));
      },
      makeDeviceIDData);
}

std::expected<crypto::SecretBytes, IdentityError> loadOrCreateSecret(const IdentityItemStore& store,
                                                                     std::string_view account) {
  return loadOrCreate<crypto::SecretBytes>(
      store, account, true,
      [](ByteView bytes) -> std::optional<crypto::SecretBytes> {
        if (bytes.size() != 32) return std::nullopt;
        return crypto::SecretBytes(bytes);
      },
      [] {
        auto random = protocol::randomBytes();
        crypto::SecretBytes secret{ByteView(random)};
        Bytes raw(random.begin(), random.end());
        crypto::wipe(random);
        return std::pair{std::move(secret), std::move(raw)};
      });
}

std::expected<LocalIdentity, IdentityError> LocalIdentity::load(const IdentityItemStore& store,
                                                                const HostInfoSources& host) {
  auto deviceID = loadOrCreateDeviceID(store, deviceIDAccount);
  if (!deviceID) return std::unexpected(deviceID.error());
  auto key = security::signingKey(store, signingKeyAccount);
  if (!key) return std::unexpected(key.error());
  return LocalIdentity{*deviceID, std::move(*key), localizedHostName(host), hardwareModel(host)};
}

}  // namespace security
