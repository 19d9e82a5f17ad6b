#pragma once
// Tells the backend of each review window through the Anywhere control
// plane, every request signed with this Mac's Anywhere key. Made afresh for
// each use from the stored Anywhere registration, so a Mac never linked for
// Anywhere access cannot open a review window.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "anywhere/control_plane.hpp"
#include "review/review_pairing_window.hpp"
#include "security/crypto.hpp"

namespace review {

class HostReviewWindowRegistrar final : public ReviewWindowRegistrar {
 public:
  // No usable Anywhere registration or no access-token source.
  struct NotLinked {
    bool operator==(const NotLinked&) const = default;
  };
  // NotLinked, or the description of a key-read or token failure.
  using MakeError = std::variant<NotLinked, std::string>;

  // What making one reads of the Mac's Anywhere component.
  struct Source {
    std::optional<anywhere::AnywhereControlPlane> controlPlane;  // none: the backend is not configured
    // False without a stored registration, or while it is held for another
    // account, under an ownership check or being released.
    bool canServe = false;
    // The stored registration's identifier; none when absent or unreadable.
    std::optional<protocol::Uuid> macCloudID;
    // None without the key item; an error when it cannot be read.
    std::function<std::expected<std::optional<security::crypto::Ed25519PrivateKey>, std::string>()> signingKey;
    // Absent without an access-token source.
    std::function<boost::asio::awaitable<std::expected<std::string, std::string>>()> accessToken;
  };

  static boost::asio::awaitable<std::expected<std::shared_ptr<HostReviewWindowRegistrar>, MakeError>> make(
      Source source);

  HostReviewWindowRegistrar(anywhere::AnywhereControlPlane controlPlane, protocol::Uuid macCloudID,
                            security::crypto::Ed25519PrivateKey key, std::string bearer);

  boost::asio::awaitable<std::expected<void, std::string>> registerWindow(protocol::Bytes secret,
                                                                          Date expiresAt) override;
  boost::asio::awaitable<std::expected<void, std::string>> close() override;
  // An answer without both review flags is the server failure 200.
  boost::asio::awaitable<anywhere::AnywhereControlPlane::Result<anywhere::AnywhereControlPlane::ReviewWindowStatus>>
  status();

  static std::string describe(const anywhere::AnywhereControlPlane::Error& error);

 private:
  anywhere::AnywhereControlPlane controlPlane_;
  protocol::Uuid macCloudID_;
  security::crypto::Ed25519PrivateKey key_;
  std::string bearer_;
};

}  // namespace review
