#pragma once
// The names and pictures phones send, cleaned and kept per phone in memory
// and in small files (0600, in a 0700 folder), dropped when the phone is
// forgotten. Host thread only.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "platform/paths.hpp"
#include "protocol/payloads/profile.hpp"
#include "protocol/uuid.hpp"

namespace files {

class PeerProfileStore {
 public:
  struct Entry {
    protocol::Uuid deviceID;
    std::string name;
    std::optional<protocol::Bytes> avatar;  // JPEG
    platform::WallClock::time_point updatedAt;
    bool operator==(const Entry&) const = default;
  };

  // None: memory only.
  explicit PeerProfileStore(std::optional<std::filesystem::path> directory);
  // $XDG_DATA_HOME/dev.tavrin.brennix.host/PeerProfiles.
  static std::optional<std::filesystem::path> defaultDirectory();
  static std::filesystem::path directoryIn(const platform::Paths& paths);

  const std::map<protocol::Uuid, Entry>& entries() const { return entries_; }
  const std::optional<std::filesystem::path>& directory() const { return directory_; }
  // Called after every change of the entries.
  void observe(std::function<void()> observer) { observers_.push_back(std::move(observer)); }

  void loadAll();
  // False when the name cleans to nothing (the phone's profile is removed).
  bool apply(const protocol::PeerProfilePayload& payload, const protocol::Uuid& device,
             platform::WallClock::time_point now);
  void remove(const protocol::Uuid& device);
  void retainOnly(const std::set<protocol::Uuid>& devices);
  // The matching entry updated last.
  std::optional<Entry> entry(const std::set<protocol::Uuid>& devices) const;
  void save(const Entry& entry);

  static std::optional<std::string> sanitizedName(std::string_view name);

 private:
  void changed();
  void deleteFiles(const protocol::Uuid& device);

  std::optional<std::filesystem::path> directory_;
  std::map<protocol::Uuid, Entry> entries_;
  std::vector<std::function<void()>> observers_;
};

}  // namespace files
