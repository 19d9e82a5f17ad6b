#pragma once
// Whether the registration stored on this computer may be served, and the
// three ways it leaves: forgotten (the backend revoked it), held (it
// belongs to another account than the one signed in: kept, not served, not
// released) and released (another account's registration disabled at the
// backend, then dropped, so the signed-in account can link anew). A release
// is recorded before it is sent, so one the backend did not confirm is sent
// again later, also after a relaunch.
//
// Every call runs on the host thread; the owner drives it (no timers here).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "anywhere/control_plane.hpp"
#include "protocol/uuid.hpp"

namespace anywhere {

class AnywhereRegistrationLifecycle {
 public:
  // The Anywhere key that would sign the release is gone.
  struct KeyMissing {
    bool operator==(const KeyMissing&) const = default;
  };
  // The key could not be read: its description.
  struct KeyUnreadable {
    std::string description;
    bool operator==(const KeyUnreadable&) const = default;
  };
  using DisableError = std::variant<KeyMissing, KeyUnreadable, AnywhereControlPlane::Error>;
  using Ownership = AnywhereControlPlane::RegistrationOwnership;

  struct Dependencies {
    std::function<std::optional<protocol::Uuid>()> registration;
    std::function<boost::asio::awaitable<std::expected<Ownership, AnywhereControlPlane::Error>>(protocol::Uuid)>
        ownership;
    std::function<boost::asio::awaitable<std::expected<void, DisableError>>(protocol::Uuid)> disable;
    std::function<void(protocol::Uuid)> forget;
    std::function<std::optional<protocol::Uuid>()> pendingRelease;
    std::function<bool(std::optional<protocol::Uuid>)> setPendingRelease;
  };

  enum class Outcome {
    notLinked,
    resumed,
    unverified,
    forgotten,
    heldForAnotherAccount,
    released,
    releasePending,
    superseded,
    notRecorded,
    cannotRelease,
  };

  explicit AnywhereRegistrationLifecycle(Dependencies deps) : deps_(std::move(deps)) {}

  // Called when the registration may be served again.
  std::function<void()> onResume;
  // Awaited before the registration is forgotten, held or released.
  std::function<boost::asio::awaitable<void>()> onEndSessions;

  bool mayServe() const;
  boost::asio::awaitable<Outcome> check();
  boost::asio::awaitable<Outcome> release(protocol::Uuid id);
  boost::asio::awaitable<bool> allowsLink();
  boost::asio::awaitable<std::optional<Outcome>> retry(bool recheck);
  // Nobody is signed in any more: a check still waiting ends superseded.
  void reset();

  bool needsCheck() const { return needsCheck_; }
  std::optional<protocol::Uuid> heldForAnotherAccount() const { return held_; }

 private:
  boost::asio::awaitable<void> endSessions();

  Dependencies deps_;
  std::int64_t generation_ = 0;
  bool releasing_ = false;
  bool checking_ = false;
  std::optional<protocol::Uuid> held_;
  bool needsCheck_ = false;
};

std::string describe(const AnywhereRegistrationLifecycle::DisableError& error);

}  // namespace anywhere
