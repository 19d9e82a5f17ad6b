#pragma once
// The one review pairing window of the process: the authority the
// authenticator asks during a review pairing, the keeper of the window's
// record, and the source of what the Review Pairing window shows. Runs on
// the host thread; no locks.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "anywhere/control_plane.hpp"
#include "pairing/review_pairing_authority.hpp"
#include "platform/clock.hpp"
#include "review/review_pairing_state.hpp"

namespace review {

// Tells the backend that a window opened or closed.
class ReviewWindowRegistrar {
 public:
  virtual ~ReviewWindowRegistrar() = default;
  // Failures carry the backend client's description.
  virtual boost::asio::awaitable<std::expected<void, std::string>> registerWindow(protocol::Bytes secret,
                                                                                  Date expiresAt) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> close() = 0;
};

struct ReviewWindowOpenError {
  enum class Kind { notEligible, registrar, storage };
  Kind kind = Kind::registrar;
  std::string description;
  bool operator==(const ReviewWindowOpenError&) const = default;
};

class ReviewPairingWindow final : public pairing::ReviewPairingAuthority {
 public:
  static constexpr int minimumDays = 1;
  static constexpr int maximumDays = 30;
  static constexpr std::int64_t daySeconds = 86'400;
  static constexpr std::int64_t pairingsPerOpening = 20;
  static constexpr std::size_t phonesKept = 3;
  static constexpr std::int64_t failureWindowSeconds = 900;
  static constexpr std::size_t failuresForCoolDown = 5;
  static constexpr std::int64_t coolDownSeconds = 900;
  static constexpr std::size_t historyLength = 100;

  using Status = anywhere::AnywhereControlPlane::ReviewWindowStatus;

  // Loads the stored record; the caller sets onRemove, then runs expireIfDue.
  // Reads `clock`'s wall time, which outlives the window.
  ReviewPairingWindow(std::shared_ptr<ReviewPairingStorage> storage, const platform::Clock& clock);

  const std::optional<ReviewPairingWindowState>& state() const { return state_; }
  bool eligible() const { return eligible_; }
  const std::optional<ReviewPairingEnd>& lastEnd() const { return lastEnd_; }

  // Review phones to forget, after the state has changed.
  std::function<void(const std::vector<protocol::Uuid>&)> onRemove;
  // Runs after any of state, eligible or lastEnd changed.
  std::function<void()> onChange;

  boost::asio::awaitable<bool> admits(std::optional<protocol::Bytes> accountTag) override;
  boost::asio::awaitable<AcceptableCodes> acceptableCodes(protocol::Bytes accountTag) override;
  boost::asio::awaitable<bool> recordWrongCode() override;
  boost::asio::awaitable<std::vector<protocol::Uuid>> recordPairing(protocol::Uuid device) override;

  // Registers a new secret with the backend, then stores and publishes the
  // window. Refused while the backend has not said this account and Mac
  // may review. A failed save closes the window at the backend again.
  boost::asio::awaitable<std::expected<ReviewPairingWindowState, ReviewWindowOpenError>> open(
      int days, protocol::Bytes accountTag, std::shared_ptr<ReviewWindowRegistrar> registrar);
  // Tells the backend when there is a registrar (failures ignored), then
  // ends the window as closed by the owner.
  boost::asio::awaitable<void> close(std::shared_ptr<ReviewWindowRegistrar> registrar);

  void reconcile(const Status& status);
  // Nobody signed in: no account may review.
  void setEligible(bool eligible);
  // `known` is false while the account is still being restored.
  void accountChanged(const std::optional<protocol::Bytes>& tag, bool known);
  void removeDevice(const protocol::Uuid& device);
  bool isReviewDevice(const protocol::Uuid& device) const;
  void expireIfDue();
  // The state when it admits that account.
  std::optional<ReviewPairingWindowState> openState(const std::optional<protocol::Bytes>& accountTag);
  void end(const ReviewPairingEnd& end);

 private:
  template <typename F>
  void mutate(F change);
  void changed();

  std::shared_ptr<ReviewPairingStorage> storage_;
  const platform::Clock& clock_;
  std::optional<ReviewPairingWindowState> state_;
  bool eligible_ = false;
  std::optional<ReviewPairingEnd> lastEnd_;
};

// The text of a date in log lines: "2026-12-27 01:00:00 +0000".
std::string dateLogText(Date date);

}  // namespace review
