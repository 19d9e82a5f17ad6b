/*
 * Answers the state adapter's questions by reading the session manager, the trusted phones and the
 * pairing objects at each call and copying the results into the app's own types. Only the local
 * identity is kept between calls; pairingLink loads it on first use, and pairing calls pairingLink
 * for its QR text. Owner profile and Anywhere answers are empty while their optional source is
 * unset. Both ways of forgetting a phone make the same session call and differ in how they report
 * failure.
 */
#include "state_sources/session_state_sources.hpp"

#include "pairing/pairing_identity.hpp"
#include "security/identity.hpp"
#include "security/security_v2.hpp"

#include "platform/log.hpp"
#include "security/host_info.hpp"

namespace state_sources {

std::string SessionStateSources::macName() const { return security::localizedHostName(); }

std::vector<app::StateSources::ConnectedPhone> SessionStateSources::connectedPhones() const {
  std::vector<ConnectedPhone> phones;
  const auto& video = session_.peerVideo();
  for (const auto& peer : session_.connectedPeers()) {
    // Peers and video presence are kept apart and joined here by id. A connected phone without a
    // presence entry is listed with none, not left out.
    auto presence = video.find(peer.id);
    phones.push_back({peer.id, peer.name, peer.link == protocol::LinkClass::relay,
                      presence == video.end() ? video::VideoPresence::none : presence->second});
  }
  return phones;
}

std::map<protocol::Uuid, platform::WallClock::time_point> SessionStateSources::reconnectingSince() const {
  // The session keeps the end of each window.
  std::map<protocol::Uuid, platform::WallClock::time_point> since;
  // The start is the end minus the window's length: were the window 60 seconds, an end at 12:01:00
  // would give 12:00:00. It must be the same constant the session used to set the end.
  for (const auto& [id, end] : session_.reconnectingPeers())
    since[id] = end - std::chrono::duration_cast<platform::WallClock::duration>(session::reconnectWindow);
  return since;
}

std::vector<app::StateSources::PairedPhone> SessionStateSources::pairedPhones() const {
  std::vector<PairedPhone> phones;
  auto records = trusted_.cachedRecords();
  if (forCurrentAccount) records = forCurrentAccount(records);
  // A date that cannot be converted is replaced by the reference date itself, so such a phone
  // shows a valid time that is not its real pairing time.
  for (const auto& record : records)
    // A damaged date costs the phone only its date, never its place in the list.
    phones.push_back({record.id, record.name, platform::fromReferenceDate(record.pairedAt).value_or(
                                                  platform::WallClock::time_point(std::chrono::seconds(
                                                      platform::referenceDateUnixSeconds)))});
  return phones;
}

std::optional<app::MacSnapshot::Account> SessionStateSources::ownerProfile(const std::set<protocol::Uuid>& ids) const {
  if (!profiles) return std::nullopt;
  auto entry = profiles->entry(ids);
  if (!entry) return std::nullopt;
  return app::MacSnapshot::Account{std::move(entry->name), std::move(entry->avatar)};
}

app::StateSources::Pairing SessionStateSources::pairing() const {
  Pairing pairing;
  using Kind = pairing::PairingRequestCenter::Phase::Kind;
  // Without a phase, no device is asking and no code is showing. The device name is filled in only
  // while the request is still being asked.
  if (const auto& phase = requests_.phase().value()) {
    if (phase->kind == Kind::asking) pairing.askingDevice = phase->request.deviceName;
    pairing.showingCode = phase->kind == Kind::showingCode;
  }
  pairing.code = coordinator_.activeCode().value();
  pairing.expiresAt = coordinator_.expiresAt().value();
  // The failure reason is copied only for a failed outcome. With no outcome at all, both fields
  // keep their defaults.
  if (const auto& outcome = coordinator_.outcome().value()) {
    using Outcome = pairing::PairingCoordinator::Outcome::Kind;
    switch (outcome->kind) {
      case Outcome::paired:
        pairing.outcome = app::MacOverlay::Outcome::paired;
        break;
      case Outcome::failed:
        pairing.outcome = app::MacOverlay::Outcome::failed;
        pairing.failure = outcome->failure;
        break;
      case Outcome::lockedOut:
        pairing.outcome = app::MacOverlay::Outcome::lockedOut;
        break;
    }
  }
  pairing.lockoutEndsAt = coordinator_.lockoutEndsAt().value();
  // Comes after the code is read, because the link is built from it; without an active code there
  // is no link.
  pairing.qr = pairingLink(pairing.code);
  return pairing;
}

std::optional<std::string> SessionStateSources::pairingLink(const std::optional<std::string>& code) const {
  if (!identityRead_) {
    // Set before the load, so a failed load is not repeated: both values stay empty and later
    // calls return nothing for the life of this object. The members are mutable because this
    // method is const.
    identityRead_ = true;
    if (auto identity = security::LocalIdentity::load()) {
      localDeviceID_ = identity->deviceID;
      localIdentityKey_ = identity->signingKey.publicKeyRaw();
    }
  }
  if (!localDeviceID_ || !localIdentityKey_ || !code) return std::nullopt;
  // The link is made from a fingerprint of the public signing key, not from the key itself.
  const auto fingerprint = security::SecurityV2::keyFingerprint(*localIdentityKey_);
  auto payload = pairing::PairingQRPayload::make(*localDeviceID_, *code, fingerprint);
  if (!payload) return std::nullopt;
  return payload->url();
}

// The result is the error text, so an empty optional means the phone was forgotten.
std::optional<std::string> SessionStateSources::forgetPhoneAndNotify(const protocol::Uuid& id) {
  if (auto forgotten = session_.forgetDevice(id, true); !forgotten) return forgotten.error();
  return std::nullopt;
}

std::vector<app::StateSources::ConnectedPhoneTime> SessionStateSources::connectedTimes() const {
  std::vector<ConnectedPhoneTime> times;
  for (const auto& peer : session_.connectedPeers()) times.push_back({peer.name, peer.connectedAt});
  return times;
}

std::optional<app::AnywhereFacts> SessionStateSources::anywhere() const {
  if (!anywhereCoordinator) return std::nullopt;
  using Facts = app::AnywhereFacts;
  const auto& a = *anywhereCoordinator;
  Facts facts;
  // Status and preference are converted by number, so both enums must keep their values in the
  // same order: value 2 there becomes value 2 here, whatever its name.
  facts.status = static_cast<Facts::Status>(static_cast<int>(a.status().value()));
  facts.preference = static_cast<Facts::Preference>(static_cast<int>(a.preference().value()));
  if (const auto& linking = a.linking().value()) facts.linkingDevice = linking->deviceName;
  facts.lastError = a.lastError().value();
  if (auto report = a.report()) {
    // The state is matched by name instead, so its numbering may differ. Without a report it keeps
    // its default.
    switch (report->state) {
      case anywhere::MacAnywhereState::turnedOff: facts.state = Facts::State::turnedOff; break;
      case anywhere::MacAnywhereState::linked: facts.state = Facts::State::linked; break;
      case anywhere::MacAnywhereState::notLinked: facts.state = Facts::State::notLinked; break;
    }
  }
  return facts;
}

std::optional<protocol::MacAnywhereReport> SessionStateSources::anywhereReport() const {
  if (!anywhereCoordinator) return std::nullopt;
  auto report = anywhereCoordinator->report();
  if (!report) return std::nullopt;
  // Converted by number again, here through a single byte, so the values of the two enums must
  // agree and fit in 0 to 255.
  return protocol::MacAnywhereReport{static_cast<protocol::MacAnywhereState>(static_cast<std::uint8_t>(report->state)),
                                     report->turnedOnByOwner};
}

// This form returns nothing to its caller, so a failure goes to the log. The logger is created at
// the first failure and then reused.
void SessionStateSources::forgetPhone(const protocol::Uuid& id) {
  if (auto forgotten = session_.forgetDevice(id, true); !forgotten) {
    static const platform::Logger logger = platform::makeLogger("ui");
    logger.error("Forgetting a phone failed: %{public}s", forgotten.error());
  }
}

}  // namespace state_sources
