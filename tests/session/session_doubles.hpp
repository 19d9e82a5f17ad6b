/*
 * Stands in for what the session manager works with: trusted devices, remote access, input, push
 * sources, Anywhere, agent authorizations and review pairing. Tests set public fields to script
 * the answers and read other public fields to see which calls arrived. Calls are mostly kept in
 * plain vectors and counters, with nothing checked or rejected on the way. The trust store locks
 * around its records; the other doubles take no lock, so their fields should be touched only where
 * the manager's calls cannot run at the same time.
 */
#pragma once
// Doubles of the session manager's collaborators, shared by its unit and
// end-to-end tests.
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/async_queue.hpp"
#include "session/anywhere_access.hpp"
#include "session/host_session_manager.hpp"
#include "support/memory_trust_store.hpp"

namespace session_doubles {

// The records and their lock come from the base class; this adds removal that can be made to fail,
// a snapshot and a shortcut for seeding.
class MemoryTrustStore final : public testsupport::MemoryTrustRecords<session::SessionTrustStore> {
 public:
  std::expected<void, std::string> remove(const protocol::Uuid& id) const override {
    std::lock_guard guard(lock_);
    // A scripted failure returns before the erase, so the record stays trusted, as after a failed
    // write. failRemoval hits every device, failRemovalOf only those listed. Removing an unknown
    // id succeeds.
    if (failRemoval || failRemovalOf.contains(id)) return std::unexpected(std::string("keychain write failed"));
    records_.erase(id);
    return {};
  }
  std::vector<security::PairedDeviceRecord> cachedRecords() const override {
    std::lock_guard guard(lock_);
    // The records are copied under the lock, so the caller can walk the result while the store
    // changes.
    std::vector<security::PairedDeviceRecord> all;
    for (const auto& [id, record] : records_) all.push_back(record);
    return all;
  }
  // Seeds a paired device through save(), the same way in as for other records. The result is
  // dropped, so a failed save would show only as a missing record.
  void trust(const protocol::Uuid& id, const protocol::Bytes& publicKey, std::string name = "Phone") const {
    security::PairedDeviceRecord record;
    record.id = id;
    record.name = std::move(name);
    record.model = "iPhone";
    record.publicKey = publicKey;
    (void)save(record);
  }

  bool failRemoval = false;
  std::set<protocol::Uuid> failRemovalOf;
};

// Allows every phone not in `refused`; keeps the live links as the
// enforcer would.
class RecordingRemoteAccess final : public session::RemoteAccessEnforcement {
 public:
  bool check(const protocol::Uuid& device) const override { return !refused.contains(device); }
  // A refused device leaves no trace in `live`. Admitting a link ID again for the same device
  // replaces the link held under it.
  bool admit(std::shared_ptr<protocol::FrameLink> link, const protocol::Uuid& device,
             const protocol::Uuid& linkID) override {
    if (refused.contains(device)) return false;
    live[device][linkID] = std::move(link);
    return true;
  }
  // An unknown device or link is ignored. The device's entry goes with its last link, so `live`
  // holds a device only while it has a link.
  void removeLink(const protocol::Uuid& linkID, const protocol::Uuid& device) override {
    auto found = live.find(device);
    if (found == live.end()) return;
    found->second.erase(linkID);
    if (found->second.empty()) live.erase(found);
  }
  // Hands the links over and forgets them in one step, so a second call for the same device
  // returns an empty list. The links are not closed here; that is left to the caller.
  std::vector<std::shared_ptr<protocol::FrameLink>> takeLiveLinks(const protocol::Uuid& device) override {
    std::vector<std::shared_ptr<protocol::FrameLink>> links;
    auto found = live.find(device);
    if (found == live.end()) return links;
    for (auto& [id, link] : found->second) links.push_back(link);
    live.erase(found);
    return links;
  }
  // Unlike takeLiveLinks(), this leaves the map as it was.
  std::vector<std::shared_ptr<protocol::FrameLink>> allLiveLinks() const override {
    std::vector<std::shared_ptr<protocol::FrameLink>> links;
    for (const auto& [device, byID] : live)
      for (const auto& [id, link] : byID) links.push_back(link);
    return links;
  }
  // Gives the scripted outcome whatever the keys are, and does not consult `refused`: a test that
  // wants a refused renewal has to set `renewal` too.
  session::RenewalOutcome renew(const protocol::Uuid& device, const protocol::Bytes&, const protocol::Bytes&) override {
    renewals.push_back(device);
    return renewal;
  }
  void enforce() override { ++enforcements; }
  void forget(const protocol::Uuid& device) override { forgotten.push_back(device); }
  void reconcileRunningTask() override { ++reconciliations; }
  pairing::RemoteAccessAuthority::Account account() const override { return currentAccount; }
  // A device without a binding is bound to nothing, whatever the tag. Bindings come only from the
  // test; setAccount() does not touch them.
  bool isBoundTo(const protocol::Uuid& device, const protocol::Bytes& tag) const override {
    auto found = bindings.find(device);
    return found != bindings.end() && found->second == tag;
  }
  // Keeps the paired list of the latest change only, and ignores the optional bytes. Links of the
  // earlier account stay in `live`.
  void setAccount(const pairing::RemoteAccessAuthority::Account& account, const std::optional<protocol::Bytes>&,
                  const std::vector<protocol::Uuid>& paired) override {
    currentAccount = account;
    pairedAtLastChange = paired;
  }

  std::size_t liveLinkCount() const {
    std::size_t count = 0;
    for (const auto& [device, byID] : live) count += byID.size();
    return count;
  }

  pairing::RemoteAccessAuthority::Account currentAccount{pairing::RemoteAccessAuthority::Account::Kind::ungated, {}};
  std::map<protocol::Uuid, protocol::Bytes> bindings;
  std::vector<protocol::Uuid> pairedAtLastChange;
  std::set<protocol::Uuid> refused;
  std::map<protocol::Uuid, std::map<protocol::Uuid, std::shared_ptr<protocol::FrameLink>>> live;
  session::RenewalOutcome renewal{true, 1'900'000'000, std::nullopt};
  std::vector<protocol::Uuid> renewals;
  std::vector<protocol::Uuid> forgotten;
  int enforcements = 0;
  int reconciliations = 0;
};

class RecordingInput final : public session::InputSession {
 public:
  void handleSessionMessage(const protocol::ProtocolMessage& message, const protocol::Uuid&,
                            const protocol::Uuid&) override {
    handled.push_back(message.kind);
  }
  void controlLinkAdmitted(const protocol::Uuid& device) override { admitted.push_back(device); }
  // `lastAllowed` is overwritten on each call, so the counter is needed to tell a repeated
  // evaluation with the same set from none.
  void reevaluate(const std::set<protocol::Uuid>& allowed) override {
    lastAllowed = allowed;
    ++evaluations;
  }
  // Only the flag is kept: one entry per ended link, in order, without saying whose link it was.
  void controlLinkEnded(const protocol::Uuid&, const protocol::Uuid&, bool current) override {
    endedCurrent.push_back(current);
  }
  void sessionEnded(const protocol::Uuid& device, bool lastRoute) override {
    sessionsEnded.push_back(device);
    // Holds the flag of the latest call, while `sessionsEnded` keeps every device; with several
    // endings only the last one's flag can be checked.
    lastRouteSeen = lastRoute;
  }
  void videoLinkEnded(const protocol::Uuid&, const protocol::Uuid&) override { ++videoEnds; }
  void endInput(const protocol::Uuid& device) override { inputEnded.push_back(device); }

  std::vector<protocol::MessageKind> handled;
  std::vector<protocol::Uuid> admitted;
  std::set<protocol::Uuid> lastAllowed;
  int evaluations = 0;
  std::vector<bool> endedCurrent;
  std::vector<protocol::Uuid> sessionsEnded;
  bool lastRouteSeen = false;
  int videoEnds = 0;
  std::vector<protocol::Uuid> inputEnded;
};

class FixedPushSources final : public session::PushSources {
 public:
  protocol::RunningApplicationsPayload runningApplications() override { return {}; }
  std::optional<protocol::ReachabilityUpdatePayload> currentReachability() override { return reachability; }
  // Empty until a test sets it, so by default there is no reachability to report.
  std::optional<protocol::ReachabilityUpdatePayload> reachability;
};

// The Anywhere coordinator as the session sees it. `allowsLink` answers
// from `lifecycleAnswers` when `holdLifecycle` is set, so a test decides
// when the registration's check ends.
class RecordingAnywhere final : public session::AnywhereAccess {
 public:
  using Preference = anywhere::AnywherePreferenceRead;

  Preference preference() const override { return preferenceRead; }
  void setPreference(Preference value) override { preferenceRead = value; }
  // Records the attempt and gives the scripted answer, but leaves `preferenceRead` alone even on
  // success. A test that needs the preference to read as off sets it itself.
  bool savePreferenceOff() override {
    calls.push_back("saveOff");
    return savesPreference;
  }
  void clearLinking() override { calls.push_back("clearLinking"); }
  void setLastError(std::optional<std::string> error) override { lastError = std::move(error); }
  bool hasControlPlane() const override { return controlPlane; }
  std::optional<protocol::Bytes> accountTag() const override { return tag; }
  bool mayServe() const override { return serves; }
  boost::asio::awaitable<bool> allowsLink() override {
    // Counted before the wait, so a test can see that a check is under way, change something, and
    // only then push the answer.
    ++lifecycleChecks;
    if (!holdLifecycle) co_return allows;
    auto answer = co_await lifecycleAnswers.pop();
    // A queue that ends without an answer counts as a refusal.
    co_return answer.value_or(false);
  }
  std::expected<protocol::AnywhereLinkResponsePayload, std::string> answerLinkRequest(
      const protocol::AnywhereLinkRequestPayload&, const protocol::Uuid& phoneID, const protocol::Bytes&,
      const std::string& phoneName) override {
    // Recorded before the failure is looked at, so a request that could not be signed is listed as
    // well.
    answered.emplace_back(phoneID, phoneName);
    if (signingFailure) return std::unexpected(*signingFailure);
    return response;
  }
  void commitLink(const protocol::AnywhereLinkCommittedPayload&) override { ++commits; }
  void turnOn() override {
    preferenceRead = Preference::on;
    ++turnedOn;
  }
  // Answers without waiting and ignores the duration. Only `off` counts as not ready: `unset`, the
  // starting value, gives true.
  boost::asio::awaitable<bool> awaitReady(platform::ContinuousClock::duration) override {
    co_return preferenceRead != Preference::off;
  }
  void unlinkPhone(const protocol::Bytes& key) override { unlinked.push_back(key); }
  void releasePreAuthSlot() override { ++releasedSlots; }
  std::optional<protocol::MacAnywhereReport> report() const override { return currentReport; }
  void goDormant() override { calls.push_back("dormant"); }
  void resume() override { calls.push_back("resume"); }
  void accountSignedIn(const protocol::Bytes&) override { calls.push_back("signedIn"); }

  Preference preferenceRead = Preference::unset;
  bool savesPreference = true;
  bool controlPlane = true;
  std::optional<protocol::Bytes> tag;
  bool serves = true;
  bool allows = true;
  bool holdLifecycle = false;
  platform::AsyncQueue<bool> lifecycleAnswers;
  int lifecycleChecks = 0;
  // Each field is filled with a different byte, so two of them swapped would not compare equal.
  protocol::AnywhereLinkResponsePayload response{protocol::Bytes(32, 7), protocol::Bytes(64, 8), protocol::Bytes(64, 9),
                                                 "1.0"};
  std::optional<std::string> signingFailure;
  std::vector<std::pair<protocol::Uuid, std::string>> answered;
  std::optional<std::string> lastError;
  int turnedOn = 0;
  int commits = 0;
  int releasedSlots = 0;
  std::vector<protocol::Bytes> unlinked;
  std::optional<protocol::MacAnywhereReport> currentReport;
  // One list shared by several methods, so a test can check their order relative to each other,
  // such as "saveOff" before "dormant".
  std::vector<std::string> calls;
};

class RecordingAgentAuthorizations final : public session::AgentAuthorizations {
 public:
  void recordPairing(const security::PairedDeviceRecord& record) override { paired.push_back(record.id); }
  void ensureEntry(const security::PairedDeviceRecord& record) override { ensured.push_back(record.id); }
  void remove(const protocol::Bytes& key) override { removed.push_back(key); }
  // Keeps the ids in the order given and replaces those of an earlier call.
  void replaceAll(const std::vector<security::PairedDeviceRecord>& records) override {
    std::vector<protocol::Uuid> ids;
    for (const auto& r : records) ids.push_back(r.id);
    replaced = ids;
  }
  std::vector<protocol::Uuid> paired, ensured;
  std::vector<protocol::Bytes> removed;
  // Empty means replaceAll() was not called; a call with no records leaves an empty list instead.
  std::optional<std::vector<protocol::Uuid>> replaced;
};

class RecordingReview final : public session::ReviewWindowControl {
 public:
  // An awaitable does not start until it is awaited, so `opened` grows then and not at the call.
  // The tag is taken by value and lives in the coroutine until that time.
  boost::asio::awaitable<std::expected<void, session::ReviewPairingError>> open(int days,
                                                                               protocol::Bytes tag) override {
    opened.emplace_back(days, std::move(tag));
    co_return std::expected<void, session::ReviewPairingError>{};
  }
  boost::asio::awaitable<void> close() override {
    ++closes;
    // Nothing is awaited here; the co_return is what makes the function a coroutine.
    co_return;
  }
  void removeDevice(const protocol::Uuid& device) override { removed.push_back(device); }
  bool isReviewDevice(const protocol::Uuid& device) const override { return reviewPhones.contains(device); }
  // Each change is kept with its settled flag, so a test can tell a provisional account change
  // from the settled one that follows.
  void accountChanged(const std::optional<protocol::Bytes>& tag, bool settled) override {
    changes.emplace_back(tag, settled);
  }
  void setEligible(bool value) override { eligible = value; }
  boost::asio::awaitable<void> refresh() override {
    ++refreshes;
    co_return;
  }
  std::vector<protocol::Uuid> removed;
  std::set<protocol::Uuid> reviewPhones;
  std::vector<std::pair<std::optional<protocol::Bytes>, bool>> changes;
  // Has no value until setEligible() is called, which keeps "set to false" apart from "never set".
  std::optional<bool> eligible;
  int refreshes = 0;
  std::vector<std::pair<int, protocol::Bytes>> opened;
  int closes = 0;
};

}  // namespace session_doubles
