/*
 * Stores keychain items in the desktop's Secret Service through libsecret. chooseSystemKeychain
 * calls connect, which succeeds only with a running service and an unlocked default collection,
 * then moves the file items over; otherwise the files stay in use. An item is named by service,
 * group and account attributes, and every operation starts with Handles::search on them. The
 * service can hold several items with the same names, so add, copyMatching and update all settle
 * on the one winner picks. A mutex serialises the operations of one object, but other programs can
 * still change the keyring between two calls.
 */
#include "platform/linux/secret_service/secret_service_keychain.hpp"

#include <gio/gio.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "platform/log.hpp"
#include "security/crypto.hpp"
#include "security/keychain/keychain_move.hpp"

namespace platform::secret_service {

namespace ks = security::keychain_status;
using security::KeychainStatus;

namespace {

constexpr const char* serviceBusName = "org.freedesktop.secrets";
constexpr const char* contentType = "application/octet-stream";

// Built once and kept for the life of the process. The entry with a null name ends the attribute
// list. Without flags, libsecret also matches the schema name, so items stored under another
// schema are not found.
const SecretSchema& itemSchema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.sorvell.mactavrin.GenericPassword";
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"group", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[3] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return schema;
}

Logger& log() {
  static Logger logger = makeLogger("Keychain");
  return logger;
}

// GLib's owned pointers, released with their own functions.
struct ErrorHolder {
  GError* error = nullptr;
  ~ErrorHolder() {
    if (error) g_error_free(error);
  }
};

// The table frees its keys and values with g_free, which is why set hands it copies of both.
struct Attributes {
  GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  // A missing group is stored as an empty string, so a search without a group finds only items
  // that have none. A missing account is left out instead, so that search matches every account.
  Attributes(std::string_view service, const std::optional<std::string>& group,
             const std::optional<std::string>& account) {
    set("service", service);
    set("group", group ? std::string_view(*group) : std::string_view());
    if (account) set("account", *account);
  }
  void set(const char* name, std::string_view value) {
    // g_strndup gives no string for a view without data.
    g_hash_table_insert(table, g_strdup(name), g_strdup(std::string(value).c_str()));
  }
};

// Holds a reference to each item. The pointers from items() are borrowed and stay valid only while
// this list lives.
struct ItemList {
  GList* list = nullptr;
  ~ItemList() { g_list_free_full(list, g_object_unref); }
  ItemList() = default;
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  std::vector<SecretItem*> items() const {
    std::vector<SecretItem*> out;
    for (GList* at = list; at; at = at->next) out.push_back(static_cast<SecretItem*>(at->data));
    return out;
  }
};

// Gives an empty string when the item lacks the attribute. The table comes with a reference of its
// own, released here after the value is copied.
std::string attribute(SecretItem* item, const char* name) {
  GHashTable* attributes = secret_item_get_attributes(item);
  std::string value;
  if (attributes) {
    if (auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, name))) value = found;
    g_hash_table_unref(attributes);
  }
  return value;
}

std::string objectPath(SecretItem* item) {
  const char* path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(item));
  return path ? path : "";
}

// Of items with the same names, the oldest is the item; the object path
// settles a tie the same way for every reader.
SecretItem* winner(const std::vector<SecretItem*>& items) {
  if (items.empty()) return nullptr;
  // With items created at 120, 100 and 100, the last two at paths /b and /a, the tuples order
  // (100, /a) first and that item wins.
  return *std::min_element(items.begin(), items.end(), [](SecretItem* a, SecretItem* b) {
    return std::make_tuple(secret_item_get_created(a), objectPath(a)) <
           std::make_tuple(secret_item_get_created(b), objectPath(b));
  });
}

// A group given as an empty string is refused because it would be stored exactly like no group.
bool validNames(const security::KeychainQuery& query) {
  return !query.service.empty() && (!query.account || !query.account->empty()) &&
         (!query.accessGroup || !query.accessGroup->empty());
}

// The Secret Service's answer when it is already running: asking it
// through libsecret would have the bus start one.
bool serviceRunning() {
  ErrorHolder failure;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure.error);
  if (!bus) return false;
  // The bus daemon itself answers NameHasOwner, so the question starts nothing. It waits at most
  // 2000 ms; an error or timeout counts as not running.
  GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", serviceBusName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &failure.error);
  g_object_unref(bus);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

}  // namespace

// Owns the service proxy and the default collection. Either may still be null when connect gives
// up halfway, so each is checked before release.
struct SecretServiceKeychain::Handles {
  SecretService* service = nullptr;
  SecretCollection* collection = nullptr;
  ~Handles() {
    if (collection) g_object_unref(collection);
    if (service) g_object_unref(service);
  }

  // The items of those names, their secrets loaded when asked for.
  KeychainStatus search(std::string_view service, const std::optional<std::string>& group,
                        const std::optional<std::string>& account, bool secrets, ItemList& found) {
    Attributes attributes(service, group, account);
    ErrorHolder failure;
    // ALL returns duplicates too, not just the first match, which winner and remove depend on.
    // UNLOCK may make the desktop prompt for a locked item.
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                                (secrets ? SECRET_SEARCH_LOAD_SECRETS : SECRET_SEARCH_NONE));
    // Here this->service is the proxy; the parameter of the same name is the item's service.
    found.list = secret_service_search_sync(this->service, &itemSchema(), attributes.table, flags, nullptr,
                                            &failure.error);
    // A null list is also the normal answer for no match, so only the error tells a failure from
    // an empty result.
    if (failure.error) {
      log().error("The keyring could not be searched: %{public}s", std::string(failure.error->message));
      return ks::ioError;
    }
    return found.list ? ks::success : ks::itemNotFound;
  }
};

// Blocks on D-Bus calls and possibly on a password prompt. Each step that fails returns null, and
// the handles opened so far are released with it.
std::shared_ptr<SecretServiceKeychain> SecretServiceKeychain::connect() {
  if (!serviceRunning()) return nullptr;
  auto handles = std::make_unique<Handles>();
  ErrorHolder failure;
  // Only the session: loading the collections would load a proxy for every
  // item of the owner's keyring, and fail outright should another program
  // delete one meanwhile. Items are found by search.
  handles->service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &failure.error);
  if (!handles->service) {
    log().error("The keyring did not answer: %{public}s",
                std::string(failure.error ? failure.error->message : "no service"));
    return nullptr;
  }
  handles->collection =
      secret_collection_for_alias_sync(handles->service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr,
                                       &failure.error);
  // Null comes without an error when no collection is set as default, so the message carries no
  // cause.
  if (!handles->collection) {
    log().notice("The keyring has no default collection");
    return nullptr;
  }
  if (secret_collection_get_locked(handles->collection)) {
    // The desktop asks its owner for the keyring's password.
    GList* locked = g_list_append(nullptr, handles->collection);
    const gint unlocked = secret_service_unlock_sync(handles->service, locked, nullptr, nullptr, &failure.error);
    // Frees only the list node; the collection still belongs to handles.
    g_list_free(locked);
    // A dismissed prompt unlocks nothing, so both the count and the collection's own state are
    // checked.
    if (unlocked < 1 || secret_collection_get_locked(handles->collection)) {
      log().notice("The keyring stays locked");
      return nullptr;
    }
  }
  return std::shared_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(handles)));
}

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}

SecretServiceKeychain::~SecretServiceKeychain() = default;

// Searches, creates, then searches again, since the service offers no step that creates an item
// only if its names are free. The account is required here, although a search may go without one.
KeychainStatus SecretServiceKeychain::add(const security::KeychainQuery& attributes) {
  if (!validNames(attributes) || !attributes.account) return ks::invalidParameter;
  std::lock_guard guard(lock_);
  {
    ItemList existing;
    const auto status = handles_->search(attributes.service, attributes.accessGroup, attributes.account, false, existing);
    if (status == ks::success) return ks::duplicateItem;
    if (status != ks::itemNotFound) return status;
  }
  const protocol::Bytes empty;
  // An item without a value is stored with an empty secret.
  const auto& bytes = attributes.valueData ? *attributes.valueData : empty;
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(bytes.empty() ? nullptr : bytes.data()),
                       static_cast<gssize>(bytes.size()), contentType);
  if (!value) return ks::ioError;
  Attributes names(attributes.service, attributes.accessGroup, attributes.account);
  // The label is for people browsing the keyring; searches here go by the attributes.
  const std::string label = attributes.service + " \xE2\x80\x94 " + *attributes.account;
  ErrorHolder failure;
  // Without the replace flag an item of the same names is left alone and a second one appears
  // beside it, which the search below looks for.
  SecretItem* created = secret_item_create_sync(handles_->collection, &itemSchema(), names.table, label.c_str(), value,
                                                SECRET_ITEM_CREATE_NONE, nullptr, &failure.error);
  // The value is no longer needed whether or not the item was created.
  secret_value_unref(value);
  if (!created) {
    log().error("The keyring refused an item: %{public}s",
                std::string(failure.error ? failure.error->message : "no item"));
    return ks::ioError;
  }
  // A writer that created the same item meanwhile may have won.
  ItemList after;
  KeychainStatus status = handles_->search(attributes.service, attributes.accessGroup, attributes.account, false, after);
  // Two racing writers apply the same rule to the same items. If both were created at 100 with
  // paths /5 and /6, /5 wins: its writer reports success, while the other deletes /6 and reports a
  // duplicate.
  if (status == ks::success && winner(after.items()) != nullptr &&
      objectPath(winner(after.items())) != objectPath(created)) {
    ErrorHolder removal;
    (void)secret_item_delete_sync(created, nullptr, &removal.error);
    status = ks::duplicateItem;
  } else {
    // Also reached when the second search failed or found nothing: the item was created, so the
    // add counts as done.
    status = ks::success;
  }
  g_object_unref(created);
  return status;
}

KeychainStatus SecretServiceKeychain::copyMatching(const security::KeychainQuery& query,
                                                   security::KeychainResult& result) {
  // Cleared first, so a failure never leaves an earlier answer in result.
  result = std::monostate{};
  if (!validNames(query)) return ks::invalidParameter;
  std::lock_guard guard(lock_);
  ItemList found;
  // Secrets are loaded only when the caller wants data; a query for attributes does without them.
  const auto status = handles_->search(query.service, query.accessGroup, query.account, query.returnData, found);
  if (status != ks::success) return status;
  const auto items = found.items();
  // One item per account: the winner of its duplicates.
  std::set<std::string> accounts;
  for (auto* item : items) accounts.insert(attribute(item, "account"));
  // Items without an account attribute cannot be named by a caller and are left out.
  accounts.erase(std::string());
  if (accounts.empty()) return ks::itemNotFound;
  if (query.returnData) {
    // The result holds one value, so asking for the data of all of several accounts is refused.
    // With any other limit the first account in sorted order is used: "bob" and "alice" give
    // alice's data.
    if (accounts.size() > 1 && query.matchLimit == security::KeychainMatchLimit::all) return ks::invalidParameter;
    std::vector<SecretItem*> first;
    for (auto* item : items)
      if (attribute(item, "account") == *accounts.begin()) first.push_back(item);
    // Returns a new reference, or null when the secret was not loaded, for example because the
    // item stayed locked.
    SecretValue* value = secret_item_get_secret(winner(first));
    if (!value) return ks::ioError;
    gsize length = 0;
    const gchar* data = secret_value_get(value, &length);
    // Copied before the unref, as data points into value.
    protocol::Bytes bytes(reinterpret_cast<const std::uint8_t*>(data), reinterpret_cast<const std::uint8_t*>(data) + length);
    secret_value_unref(value);
    result = std::move(bytes);
    return ks::success;
  }
  if (query.returnAttributes) {
    std::vector<security::KeychainItemAttributes> list;
    for (const auto& account : accounts) {
      list.push_back({account, query.service, query.accessGroup});
      // Unless all are asked for, the list holds just the first account in sorted order.
      if (query.matchLimit != security::KeychainMatchLimit::all) break;
    }
    result = std::move(list);
  }
  // With neither data nor attributes requested, the status alone says that an item exists and
  // result stays empty.
  return ks::success;
}

// Changes an existing item only; when none is found the caller gets itemNotFound and nothing is
// created.
KeychainStatus SecretServiceKeychain::update(const security::KeychainQuery& query,
                                             const security::KeychainChanges& changes) {
  if (!validNames(query) || !query.account) return ks::invalidParameter;
  std::lock_guard guard(lock_);
  ItemList found;
  const auto status = handles_->search(query.service, query.accessGroup, query.account, false, found);
  if (status != ks::success) return status;
  SecretValue* value =
      secret_value_new(reinterpret_cast<const gchar*>(changes.valueData.empty() ? nullptr : changes.valueData.data()),
                       static_cast<gssize>(changes.valueData.size()), contentType);
  if (!value) return ks::ioError;
  ErrorHolder failure;
  // Sets the secret of the same duplicate that copyMatching would read, so the new value is the
  // one seen next.
  const bool set = secret_item_set_secret_sync(winner(found.items()), value, nullptr, &failure.error);
  secret_value_unref(value);
  if (!set) {
    log().error("The keyring refused a change: %{public}s",
                std::string(failure.error ? failure.error->message : "no answer"));
    return ks::ioError;
  }
  return ks::success;
}

// Without an account this deletes the items of every account under the service and group.
KeychainStatus SecretServiceKeychain::remove(const security::KeychainQuery& query) {
  if (!validNames(query)) return ks::invalidParameter;
  std::lock_guard guard(lock_);
  ItemList found;
  const auto status = handles_->search(query.service, query.accessGroup, query.account, false, found);
  if (status != ks::success) return status;
  // Duplicates go as well, or the next one in line would become the winner and the item would seem
  // to return. The first refusal ends the loop, and items deleted before it stay deleted.
  for (auto* item : found.items()) {
    ErrorHolder failure;
    if (!secret_item_delete_sync(item, nullptr, &failure.error)) {
      log().error("The keyring kept an item it was asked to delete: %{public}s",
                  std::string(failure.error ? failure.error->message : "no answer"));
      return ks::ioError;
    }
  }
  return ks::success;
}

std::shared_ptr<security::KeychainBackend> chooseSystemKeychain(std::shared_ptr<security::FileKeychain> files) {
  auto keyring = SecretServiceKeychain::connect();
  if (!keyring) return files;
  // Runs on each call, before the keyring is handed out, so callers do not start on it while items
  // are still only in the files.
  const auto move = security::moveKeychainItems(*files, *keyring);
  if (move.moved > 0) log().notice("Moved %{public}zu keychain items into the desktop's keyring", move.moved);
  if (move.conflicting > 0)
    log().error("Kept %{public}zu keychain items in their files: the keyring holds other values for them",
                move.conflicting);
  // Conflicts alone do not lead here: the keyring is still chosen, and its own values are the ones
  // used.
  if (move.failed > 0) {
    // Some items are only in their files: the files stay the keychain.
    log().error("The keyring did not take %{public}zu keychain items; the files stay in use", move.failed);
    return files;
  }
  return keyring;
}

}  // namespace platform::secret_service
