/*
 * Lets session code drive the Anywhere coordinator through an interface, and declares the two
 * wiring steps that the composition root runs around the making of the session manager. The
 * adapter shares ownership, so the coordinator lives at least as long as the session's services
 * hold the adapter. The structs of needs carry references to the caller's variables, some of which
 * callbacks read long after the wiring call has returned.
 */
#pragma once
// Anywhere Access inside the host: the coordinator built from the bundle's
// backend settings, and the session manager's view of it.
#include <filesystem>
#include <memory>
#include <optional>

#include "anywhere/host_anywhere.hpp"
#include "platform/bundle_settings.hpp"
#include "session/anywhere_access.hpp"

namespace session {
class IncomingConnections;
struct SessionServices;
class HostSessionManager;
}  // namespace session
namespace review {
class ReviewPairingWindow;
}

namespace host {

// The coordinator; its control plane is none without the bundle's backend
// settings. `trustAnchor`: tests only, the one authority the backend's and
// the relay's certificates are trusted through.
std::shared_ptr<anywhere::HostAnywhere> makeHostAnywhere(platform::Executor executor,
                                                         const platform::BundleSettings& bundle,
                                                         std::optional<std::filesystem::path> trustAnchor,
                                                         anywhere::HostAnywhere::LinkHandler onLink);

protocol::MacAnywhereReport toPayload(const anywhere::MacAnywhereReport& report);

// Keeps no state besides the pointer, so answers come from the coordinator at the time of the
// call. The pointer must not be null: the methods use it without a check.
class HostAnywhereAccess final : public session::AnywhereAccess {
 public:
  explicit HostAnywhereAccess(std::shared_ptr<anywhere::HostAnywhere> anywhere) : anywhere_(std::move(anywhere)) {}

  anywhere::AnywherePreferenceRead preference() const override { return anywhere_->preference().value(); }
  void setPreference(anywhere::AnywherePreferenceRead preference) override { anywhere_->setPreference(preference); }
  // Off is the one value that can be saved through this interface. It is a separate step from
  // setPreference, and the result is passed on for the caller to check.
  bool savePreferenceOff() override { return anywhere_->savePreference(anywhere::AnywherePreference::off); }
  // Session code can clear the linking value here but has no way to set one.
  void clearLinking() override { anywhere_->setLinking(std::nullopt); }
  void setLastError(std::optional<std::string> error) override { anywhere_->setLastError(std::move(error)); }
  bool hasControlPlane() const override { return anywhere_->controlPlane().has_value(); }
  std::optional<protocol::Bytes> accountTag() const override { return anywhere_->accountTag(); }
  bool mayServe() const override { return anywhere_->mayServe(); }
  boost::asio::awaitable<bool> allowsLink() override;
  std::expected<protocol::AnywhereLinkResponsePayload, std::string> answerLinkRequest(
      const protocol::AnywhereLinkRequestPayload& request, const protocol::Uuid& phoneID,
      const protocol::Bytes& phoneIdentityKey, const std::string& phoneName) override;
  void commitLink(const protocol::AnywhereLinkCommittedPayload& payload) override { anywhere_->commitLink(payload); }
  void turnOn() override { anywhere_->turnOn(); }
  boost::asio::awaitable<bool> awaitReady(platform::ContinuousClock::duration limit) override;
  void unlinkPhone(const protocol::Bytes& identityKey) override { anywhere_->unlinkPhone(identityKey); }
  // The link handler in wireAnywhere frees the slot of a link it turns away by itself, without
  // going through this override.
  void releasePreAuthSlot() override { anywhere_->releasePreAuthSlot(); }
  std::optional<protocol::MacAnywhereReport> report() const override;
  void goDormant() override { anywhere_->goDormant(); }
  void resume() override { anywhere_->resume(); }
  void accountSignedIn(const protocol::Bytes& tag) override { anywhere_->accountSignedIn(tag); }

  // Not part of the session's interface, so it is reachable only through the concrete type. Copy
  // the pointer to keep the coordinator beyond the life of this object.
  const std::shared_ptr<anywhere::HostAnywhere>& coordinator() const { return anywhere_; }

 private:
  std::shared_ptr<anywhere::HostAnywhere> anywhere_;
};

// Anywhere Access: the coordinator and the session's view of it, before
// the session manager.
struct AnywhereNeeds {
  platform::Executor executor;
  // Read only while wireAnywhere runs, which passes a copy on, so it need not outlive that call.
  const std::optional<std::filesystem::path>& trustAnchor;
  session::SessionServices& services;
  const std::shared_ptr<review::ReviewPairingWindow>& reviewWindow;
  // The link handler keeps this reference, as it does the one to ended, so both variables must
  // outlive the last link the coordinator can deliver.
  const std::shared_ptr<session::IncomingConnections>& incoming;
  const bool& ended;
};

// Both members share one coordinator, so releasing only the first does not destroy it.
struct Anywhere {
  std::shared_ptr<anywhere::HostAnywhere> anywhere;
  std::shared_ptr<HostAnywhereAccess> access;
};

Anywhere wireAnywhere(const AnywhereNeeds& needs);
// After the session manager.
struct AnywhereAttachNeeds {
  anywhere::HostAnywhere& anywhere;
  // Must already be filled, unlike the holders in AnywhereNeeds: the callbacks take a weak pointer
  // from it during the call, and one taken from an empty holder would never find a session
  // manager.
  const std::shared_ptr<session::HostSessionManager>& session;
  platform::Executor executor;
};

void attachAnywhere(const AnywhereAttachNeeds& needs);

}  // namespace host
