#pragma once
// What the session manager needs of the host's Anywhere coordinator: the
// facts a phone's link request is decided on, the answer and the commit,
// the owner's switch, the relayed links' admission and the account changes.
// Everything is called on the host executor.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <optional>
#include <string>

#include "anywhere/mac_registration.hpp"
#include "platform/clock.hpp"
#include "protocol/bytes.hpp"
#include "protocol/payloads/anywhere.hpp"
#include "protocol/payloads/presence.hpp"
#include "protocol/uuid.hpp"

namespace session {

class AnywhereAccess {
 public:
  virtual ~AnywhereAccess() = default;

  // The owner's choice as last read or written.
  virtual anywhere::AnywherePreferenceRead preference() const = 0;
  virtual void setPreference(anywhere::AnywherePreferenceRead preference) = 0;
  // Stores "off" as the owner's choice; false when it did not save.
  virtual bool savePreferenceOff() = 0;
  // No phone is linking this computer any more.
  virtual void clearLinking() = 0;
  // The last user-facing failure, for the window.
  virtual void setLastError(std::optional<std::string> error) = 0;

  // False when this build carries no backend configuration.
  virtual bool hasControlPlane() const = 0;
  // Absent until an account change was reported; empty while nobody is
  // signed in; otherwise the signed-in account's tag.
  virtual std::optional<protocol::Bytes> accountTag() const = 0;

  // The registration lifecycle: whether it may serve now, and, when it may
  // not, whether a link may be answered once its running check is done.
  virtual bool mayServe() const = 0;
  virtual boost::asio::awaitable<bool> allowsLink() = 0;

  // The signed answer to a phone's link request; fails with a description.
  virtual std::expected<protocol::AnywhereLinkResponsePayload, std::string> answerLinkRequest(
      const protocol::AnywhereLinkRequestPayload& request, const protocol::Uuid& phoneID,
      const protocol::Bytes& phoneIdentityKey, const std::string& phoneName) = 0;
  // Stores the registration the phone made and goes online.
  virtual void commitLink(const protocol::AnywhereLinkCommittedPayload& payload) = 0;
  virtual void turnOn() = 0;
  // True at once unless the preference reads off; otherwise whether it
  // leaves off within the limit.
  virtual boost::asio::awaitable<bool> awaitReady(platform::ContinuousClock::duration limit) = 0;
  // A paired phone was forgotten: the backend is asked to unlink it.
  virtual void unlinkPhone(const protocol::Bytes& identityKey) = 0;
  // A relayed link finished authenticating: its place in Anywhere's own
  // pre-authentication gate is free again.
  virtual void releasePreAuthSlot() = 0;
  // The report for the Mac status; none without a control plane.
  virtual std::optional<protocol::MacAnywhereReport> report() const = 0;

  // Account changes: nobody signed in, signed in without a known tag,
  // signed in with this tag.
  virtual void goDormant() = 0;
  virtual void resume() = 0;
  virtual void accountSignedIn(const protocol::Bytes& tag) = 0;
};

}  // namespace session
