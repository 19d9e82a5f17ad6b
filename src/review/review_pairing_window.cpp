/*
 * Keeps a single optional window record, in memory and in storage, and answers the authenticator
 * from it. Admission and code requests go through openState, which first ends a window whose time
 * has passed. Later changes go through mutate, which edits a copy, trims the history, publishes
 * the result and then saves it. Expiry, closing, revocation and sign-out all go through end, which
 * clears the record before it hands the phones to onRemove. Opening asks the registrar first and
 * publishes the new record once it is stored.
 */
#include "review/review_pairing_window.hpp"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "platform/log.hpp"
#include "protocol/random.hpp"
#include "review/review_pairing_codes.hpp"

namespace review {

namespace {

using Event = ReviewPairingWindowState::Event;
using Kind = Event::Kind;
using std::chrono::seconds;


}  // namespace

std::string dateLogText(Date date) {
  // floor rounds towards the past, so a date before 1970 with a fraction of a second does not move
  // forward to the next second.
  const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::floor<seconds>(date));
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

ReviewPairingWindow::ReviewPairingWindow(std::shared_ptr<ReviewPairingStorage> storage, const platform::Clock& clock)
    : storage_(std::move(storage)), clock_(clock) {
  // A record that is already past its time is loaded as it stands: onRemove is not set yet, so
  // ending it here would lose the list of phones to forget.
  state_ = storage_->load();
}

void ReviewPairingWindow::changed() {
  if (onChange) onChange();
}

template <typename F>
void ReviewPairingWindow::mutate(F change) {
  // Without a window the change does not run, so the callers' results keep their starting values:
  // recordWrongCode returns false and recordPairing an empty list.
  if (!state_) return;
  ReviewPairingWindowState copy = *state_;
  change(copy);
  // Events are appended at the back, so the oldest go first: with 102 events the first two are
  // erased and the newest 100 stay.
  if (copy.events.size() > historyLength)
    copy.events.erase(copy.events.begin(), copy.events.end() - static_cast<std::ptrdiff_t>(historyLength));
  state_ = copy;
  changed();
  (void)storage_->save(state_);
}

void ReviewPairingWindow::expireIfDue() {
  // The expiry instant itself already counts as expired. The end is dated with expiresAt, not with
  // the later moment at which it was noticed.
  if (state_ && clock_.wallNow() >= state_->expiresAt) end({ReviewPairingEnd::Kind::expired, state_->expiresAt});
}

std::optional<ReviewPairingWindowState> ReviewPairingWindow::openState(const std::optional<protocol::Bytes>& tag) {
  expireIfDue();
  // An empty tag is refused before the comparison, so it cannot match whatever the record holds.
  if (!state_ || !tag || tag->empty() || *tag != state_->accountTag) return std::nullopt;
  // After the 20th pairing the window stays stored and visible through state(), but it admits
  // nobody until it is opened again.
  if (state_->pairings >= pairingsPerOpening) return std::nullopt;
  return state_;
}

boost::asio::awaitable<bool> ReviewPairingWindow::admits(std::optional<protocol::Bytes> accountTag) {
  co_return openState(accountTag).has_value();
}

boost::asio::awaitable<pairing::ReviewPairingAuthority::AcceptableCodes> ReviewPairingWindow::acceptableCodes(
    protocol::Bytes accountTag) {
  // This is a copy of the state, so open->secret stays valid below after mutate has replaced
  // state_.
  auto open = openState(accountTag);
  if (!open) co_return AcceptableCodes{AcceptableCodes::Kind::noWindow, {}};
  const Date now = clock_.wallNow();
  if (open->coolDownUntil) {
    // A cool-down is lifted here by the first request at or after its end; no timer does it. The
    // resumed event therefore carries the time of that request.
    if (now < *open->coolDownUntil) co_return AcceptableCodes{AcceptableCodes::Kind::coolingDown, {}};
    mutate([&](ReviewPairingWindowState& s) {
      s.coolDownUntil.reset();
      s.events.push_back({now, Kind::resumed, std::nullopt, std::nullopt});
    });
  }
  co_return AcceptableCodes{AcceptableCodes::Kind::codes, codes(open->secret, now)};
}

boost::asio::awaitable<bool> ReviewPairingWindow::recordWrongCode() {
  const Date now = clock_.wallNow();
  bool cooling = false;
  mutate([&](ReviewPairingWindowState& s) {
    // Failures count for less than 900 seconds. Wrong codes at 0, 200, 400, 600 and 899 seconds
    // start a cool-down until 1799; had the fifth come at 900, the first would have dropped out
    // and left four.
    std::erase_if(s.recentFailures, [&](Date f) { return now - f >= seconds(failureWindowSeconds); });
    s.recentFailures.push_back(now);
    s.events.push_back({now, Kind::wrongCode, std::nullopt, std::nullopt});
    if (s.recentFailures.size() >= failuresForCoolDown) {
      s.coolDownUntil = now + seconds(coolDownSeconds);
      // Counting restarts from zero, so one more wrong code recorded during the cool-down does not
      // start another at once.
      s.recentFailures.clear();
      s.events.push_back({now, Kind::coolDown, std::nullopt, std::nullopt});
      cooling = true;
    }
  });
  platform::Logger::pairing().notice("review pairing: wrong code%{public}s", cooling ? "; cooling down" : "");
  co_return cooling;
}

boost::asio::awaitable<std::vector<protocol::Uuid>> ReviewPairingWindow::recordPairing(protocol::Uuid device) {
  const Date now = clock_.wallNow();
  std::vector<protocol::Uuid> removed;
  mutate([&](ReviewPairingWindowState& s) {
    s.pairings += 1;
    s.devices.push_back({device, now});
    s.events.push_back({now, Kind::paired, deviceText(device), std::nullopt});
    // Devices stand in the order of pairing, so the front is the oldest. With phones A, B and C
    // kept, pairing a new phone D removes A and records both a paired and a replaced event.
    while (s.devices.size() > phonesKept) {
      const auto oldest = s.devices.front().id;
      s.devices.erase(s.devices.begin());
      removed.push_back(oldest);
      s.events.push_back({now, Kind::replaced, deviceText(oldest), std::nullopt});
    }
  });
  platform::Logger::pairing().notice("review pairing: paired %{public}s, removed %{public}ld", deviceText(device),
                                     static_cast<long>(removed.size()));
  // Called after mutate has published the shortened list, so the callback sees the new state.
  if (!removed.empty() && onRemove) onRemove(removed);
  co_return removed;
}

boost::asio::awaitable<std::expected<ReviewPairingWindowState, ReviewWindowOpenError>> ReviewPairingWindow::open(
    int days, protocol::Bytes accountTag, std::shared_ptr<ReviewWindowRegistrar> registrar) {
  using Error = ReviewWindowOpenError;
  if (!eligible_) co_return std::unexpected(Error{Error::Kind::notEligible, "not a review account and Mac"});
  // Taken before the registrar is awaited, so the record and the backend get the same expiry
  // however long the registration takes.
  const Date now = clock_.wallNow();
  protocol::Bytes secret(32);
  protocol::secureRandomFill(secret);
  // Out-of-range days are adjusted, not refused: 0 becomes 1, and 45 becomes 30, which is
  // 2,592,000 seconds. The opened event records the adjusted number.
  const int clamped = std::clamp(days, minimumDays, maximumDays);
  const Date expiresAt = now + seconds(std::int64_t(clamped) * daySeconds);

  // registerWindow takes the secret by value, so this copy is still whole when it moves into the
  // record below.
  auto registering = registrar->registerWindow(secret, expiresAt);
  auto registered = co_await std::move(registering);
  // Nothing local has changed yet, so a window that was already open carries on.
  if (!registered) co_return std::unexpected(Error{Error::Kind::registrar, registered.error()});

  ReviewPairingWindowState fresh;
  fresh.accountTag = accountTag;
  fresh.secret = std::move(secret);
  fresh.openedAt = now;
  fresh.expiresAt = expiresAt;
  // state_ is looked at after the await, because the window may have ended or changed while the
  // registrar was working.
  if (state_) {
    // Reopening for the same account keeps its phones and history. The pairing count, recent
    // failures and cool-down are not copied and start at their defaults.
    if (state_->accountTag == accountTag) {
      fresh.devices = state_->devices;
      fresh.events = state_->events;
    } else {
      // Another account's phones must not carry over; end passes them to onRemove and empties the
      // storage before the new record is written.
      end({ReviewPairingEnd::Kind::signedOut, std::nullopt});
    }
  }
  fresh.events.push_back({now, Kind::opened, std::nullopt, std::int64_t(clamped)});
  // This also clears the signedOut end that the branch above may just have set.
  lastEnd_.reset();
  // Saved before it is assigned to state_, so an opening that could not be stored is not
  // published.
  if (auto saved = storage_->save(fresh); !saved) {
    // The backend would otherwise hand out codes for a secret this computer
    // does not hold.
    auto closing = registrar->close();
    (void)co_await std::move(closing);
    changed();
    co_return std::unexpected(Error{Error::Kind::storage, saved.error().message()});
  }
  state_ = fresh;
  changed();
  platform::Logger::pairing().notice("review pairing window opened until %{public}s", dateLogText(expiresAt));
  co_return fresh;
}

boost::asio::awaitable<void> ReviewPairingWindow::close(std::shared_ptr<ReviewWindowRegistrar> registrar) {
  if (registrar) {
    auto closing = registrar->close();
    (void)co_await std::move(closing);
  }
  end({ReviewPairingEnd::Kind::closedByOwner, std::nullopt});
}

// Eligibility is updated even when no window is open. The backend's expiry matters here only by
// being present; its value is not copied, and the local expiresAt stands.
void ReviewPairingWindow::reconcile(const Status& status) {
  setEligible(status.reviewAccount && status.reviewMac);
  if (!state_) return;
  if (!status.reviewAccount || !status.reviewMac || !status.windowExpiresAt)
    end({ReviewPairingEnd::Kind::revokedByServer, std::nullopt});
}

// Losing eligibility blocks new openings but does not end a window that is open; reconcile does
// that.
void ReviewPairingWindow::setEligible(bool eligible) {
  if (eligible_ == eligible) return;
  eligible_ = eligible;
  changed();
}

// A missing tag with known set means signed out and ends the window. While known is false the
// record is left alone, so a start before the account is restored does not discard it.
void ReviewPairingWindow::accountChanged(const std::optional<protocol::Bytes>& tag, bool known) {
  if (!state_ || !known) return;
  if (!tag || *tag != state_->accountTag) end({ReviewPairingEnd::Kind::signedOut, std::nullopt});
}

void ReviewPairingWindow::removeDevice(const protocol::Uuid& device) {
  // An unknown device leaves no event in the history and causes no save.
  if (!isReviewDevice(device)) return;
  const Date now = clock_.wallNow();
  mutate([&](ReviewPairingWindowState& s) {
    std::erase_if(s.devices, [&](const auto& d) { return d.id == device; });
    s.events.push_back({now, Kind::removed, deviceText(device), std::nullopt});
  });
}

bool ReviewPairingWindow::isReviewDevice(const protocol::Uuid& device) const {
  return state_ && std::ranges::any_of(state_->devices, [&](const auto& d) { return d.id == device; });
}

// The phones are copied before the reset destroys the list, and the callbacks run after it, so a
// nested call to end returns at once. Without a window nothing happens, and lastEnd_ keeps the
// earlier reason.
void ReviewPairingWindow::end(const ReviewPairingEnd& how) {
  if (!state_) return;
  (void)storage_->save(std::nullopt);
  std::vector<protocol::Uuid> phones;
  for (const auto& d : state_->devices) phones.push_back(d.id);
  state_.reset();
  lastEnd_ = how;
  changed();
  platform::Logger::pairing().notice("review pairing window closed; forgetting %{public}ld review phone(s)",
                                     static_cast<long>(phones.size()));
  if (!phones.empty() && onRemove) onRemove(phones);
}

}  // namespace review
