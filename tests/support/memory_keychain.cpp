/*
 * Implements the keychain operations over one map, keyed by group, service and account, with a
 * lock held for each access. Every operation checks the names before it touches the map. An absent
 * access group is looked up as the empty string, so it matches only items added without a group,
 * not items of every group.
 */
#include "support/memory_keychain.hpp"

namespace testsupport {

using namespace security;

namespace ks = keychain_status;

namespace {
// Account and group may be absent but not present and empty, so the empty group in a key can only
// mean that none was given.
bool validNames(const KeychainQuery& q) {
  return !q.service.empty() && !(q.account && q.account->empty()) && !(q.accessGroup && q.accessGroup->empty());
}
}  // namespace

KeychainStatus MemoryKeychain::add(const KeychainQuery& attributes) {
  if (!validNames(attributes) || !attributes.account) return ks::invalidParameter;
  std::lock_guard lock(mutex_);
  Key key{attributes.accessGroup.value_or(""), attributes.service, *attributes.account};
  // An existing item keeps its value and the caller gets duplicateItem; absent data is stored as
  // empty bytes.
  auto [it, inserted] = items_.try_emplace(key, attributes.valueData.value_or(protocol::Bytes{}));
  return inserted ? ks::success : ks::duplicateItem;
}

KeychainStatus MemoryKeychain::copyMatching(const KeychainQuery& query, KeychainResult& result) {
  // Cleared first, so a failed call leaves no earlier result behind.
  result = std::monostate{};
  if (!validNames(query)) return ks::invalidParameter;
  std::lock_guard lock(mutex_);
  std::string group = query.accessGroup.value_or("");
  // The pointers lead into the map and hold only while the lock does.
  std::vector<std::pair<std::string, const protocol::Bytes*>> found;
  for (const auto& [key, value] : items_) {
    const auto& [g, service, account] = key;
    if (g == group && service == query.service && (!query.account || *query.account == account))
      found.emplace_back(account, &value);
  }
  if (found.empty()) return ks::itemNotFound;
  if (query.returnData) {
    // Data comes from a single item: with accounts a and b under one service, a limit of all is
    // refused, while another limit returns the data of a, first in key order.
    if (found.size() > 1 && query.matchLimit == KeychainMatchLimit::all) return ks::invalidParameter;
    result = *found.front().second;
  } else if (query.returnAttributes) {
    std::vector<KeychainItemAttributes> list;
    if (query.matchLimit != KeychainMatchLimit::all) found.resize(1);
    for (auto& [account, value] : found) list.push_back({account, query.service, query.accessGroup});
    result = std::move(list);
  }
  return ks::success;
}

KeychainStatus MemoryKeychain::update(const KeychainQuery& query, const KeychainChanges& changes) {
  // Needs an account, so one call changes a single item.
  if (!validNames(query) || !query.account) return ks::invalidParameter;
  std::lock_guard lock(mutex_);
  auto it = items_.find(Key{query.accessGroup.value_or(""), query.service, *query.account});
  if (it == items_.end()) return ks::itemNotFound;
  it->second = changes.valueData;
  return ks::success;
}

KeychainStatus MemoryKeychain::remove(const KeychainQuery& query) {
  if (!validNames(query)) return ks::invalidParameter;
  std::lock_guard lock(mutex_);
  std::string group = query.accessGroup.value_or("");
  std::size_t removed = 0;
  // Without an account this removes each item of the service in that group; erase returns the next
  // iterator, so the loop doesn't advance it again.
  for (auto it = items_.begin(); it != items_.end();) {
    const auto& [g, service, account] = it->first;
    if (g == group && service == query.service && (!query.account || *query.account == account)) {
      it = items_.erase(it);
      ++removed;
    } else {
      ++it;
    }
  }
  return removed ? ks::success : ks::itemNotFound;
}

std::size_t MemoryKeychain::itemCount() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

}  // namespace testsupport
