#pragma once
// Which account each trusted phone is bound to, and which phones are
// claimants (once let in with a valid account claim, so from then on
// expected to send one), kept in remote-access.json beside the host's other
// files. Shared between threads; the lock guards both sets.
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/file_io.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"

namespace account {

class RemoteAccessBindings {
 public:
  struct Contents {
    std::map<protocol::Uuid, protocol::Bytes> devices;
    std::set<protocol::Uuid> claimants;
    bool operator==(const Contents&) const = default;
  };
  using SaveResult = std::expected<void, platform::FileError>;

  // $XDG_DATA_HOME/dev.tavrin.brennix.host/remote-access.json; none without
  // a data folder.
  static std::optional<std::filesystem::path> fileURL();
  // A missing, unreadable or malformed file gives empty contents; single
  // malformed members are dropped.
  static Contents loadFile(const std::optional<std::filesystem::path>& url);
  static Contents decode(protocol::ByteView bytes);
  // Compact JSON: version 1, upper-case UUIDs, padded Base64 tags, claims
  // sorted and left out when there are none.
  static std::string encode(const Contents& contents);

  // Loads from `url` now.
  explicit RemoteAccessBindings(std::optional<std::filesystem::path> url);

  // The lock the callers of save, bind, unbind and addClaimant hold.
  std::mutex& lock() const { return lock_; }

  // Caller holds lock(). A failed write is logged and reported; the bindings
  // in memory stay as they are and the next save writes them all.
  SaveResult save();
  SaveResult bind(const std::vector<protocol::Uuid>& devices, const protocol::Bytes& tag);
  SaveResult unbind(const protocol::Uuid& device);
  // Drops the bindings and claims of every phone not in `devices`; saves
  // only when one went.
  SaveResult retainOnly(const std::set<protocol::Uuid>& devices);
  // True when the phone was not a claimant yet.
  bool addClaimant(const protocol::Uuid& device);

  // Take lock() themselves.
  std::optional<protocol::Bytes> tag(const protocol::Uuid& device) const;
  bool isClaimant(const protocol::Uuid& device) const;

 private:
  std::optional<std::filesystem::path> url_;
  mutable std::mutex lock_;
  Contents contents_;
};

}  // namespace account
