#pragma once
// The record of one review pairing window, its JSON form and where it is
// kept. At most one window exists, so the storage holds at most one record.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "protocol/uuid.hpp"
#include "security/keychain/keychain_store.hpp"

namespace review {

using Date = platform::WallClock::time_point;

struct ReviewPairingWindowState {
  struct Device {
    protocol::Uuid id;
    Date pairedAt;
    bool operator==(const Device&) const = default;
  };

  struct Event {
    enum class Kind { opened, paired, replaced, removed, wrongCode, coolDown, resumed, closed };
    Date at;
    Kind kind = Kind::opened;
    // The first 8 characters of the phone identifier's text.
    std::optional<std::string> device;
    std::optional<std::int64_t> days;
    bool operator==(const Event&) const = default;
  };

  protocol::Bytes accountTag;
  protocol::Bytes secret;
  Date openedAt;
  Date expiresAt;
  std::int64_t pairings = 0;
  std::vector<Device> devices;
  std::vector<Date> recentFailures;
  std::optional<Date> coolDownUntil;
  std::vector<Event> events;

  bool operator==(const ReviewPairingWindowState&) const = default;

  // The stored form: Base64 bytes, dates as seconds since 2001, upper-case
  // UUIDs, absent optionals left out.
  std::string toJSON() const;
  // Nothing when any required key is missing or of the wrong type.
  static std::optional<ReviewPairingWindowState> fromJSON(std::string_view text);
};

// The stored text of a kind, and back.
std::string_view kindText(ReviewPairingWindowState::Event::Kind kind);
std::optional<ReviewPairingWindowState::Event::Kind> kindFromText(std::string_view text);
// The first 8 characters of the identifier's canonical text.
std::string deviceText(const protocol::Uuid& id);

// Why the last window ended; kept in memory only.
struct ReviewPairingEnd {
  enum class Kind { expired, closedByOwner, signedOut, revokedByServer };
  Kind kind = Kind::closedByOwner;
  std::optional<Date> expiredAt;  // the window's expiresAt, for expired only
  bool operator==(const ReviewPairingEnd&) const = default;
};

class ReviewPairingStorage {
 public:
  virtual ~ReviewPairingStorage() = default;
  // Anything that goes wrong gives nothing.
  virtual std::optional<ReviewPairingWindowState> load() = 0;
  // Nothing clears the record.
  virtual std::expected<void, security::KeychainStore::KeychainError> save(
      const std::optional<ReviewPairingWindowState>& state) = 0;
};

class KeychainReviewPairingStorage final : public ReviewPairingStorage {
 public:
  static constexpr std::string_view service = "com.mactavrin.reviewpairing";
  static constexpr std::string_view windowAccount = "window";

  KeychainReviewPairingStorage(security::KeychainStore keychain, std::string account = std::string(windowAccount));

  std::optional<ReviewPairingWindowState> load() override;
  std::expected<void, security::KeychainStore::KeychainError> save(
      const std::optional<ReviewPairingWindowState>& state) override;

 private:
  security::KeychainStore keychain_;
  std::string account_;
};

}  // namespace review
