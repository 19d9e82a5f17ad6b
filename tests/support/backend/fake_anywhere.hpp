#pragma once
// The backend's Anywhere functions and its devices table on a FakeBackend:
// "anywhere-device" (presence, unlink, disable), "anywhere-review-window"
// and GET /rest/v1/devices. Every signed body is checked against the Mac's
// Anywhere key, which a test seeds as the phone's registration would, or
// which a signed-in phone registers through "anywhere-register": the Mac's
// signed link answer, checked here, gives the Mac a cloud identifier owned
// by the phone's account.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/backend/fake_backend.hpp"

namespace backend {

class FakeAnywhere {
 public:
  struct Registration {
    std::string macCloudID;  // lower-case UUID text
    std::vector<std::uint8_t> anywhereKey;  // raw Ed25519 public key
    std::string ownerID;     // lower-case UUID text
    std::string relayURL;
    bool revoked = false;
  };

  // Installs the routes on `backend`, which must outlive their use.
  explicit FakeAnywhere(FakeBackend& backend);

  void registerMac(Registration registration);
  // Where registrations made by phones point ("wss://…").
  void setRelayURL(std::string url);
  std::vector<Registration> registrations() const;
  // The presence token the next presence request gets.
  void setPresenceToken(std::function<std::string()> issue);
  // Bodies whose signature verified, per function name.
  std::vector<nlohmann::json> verifiedBodies(const std::string& function) const;

  // The review window the Mac registered last; none after a close.
  struct ReviewWindow {
    std::vector<std::uint8_t> secret;
    std::uint64_t expiresAt = 0;
  };
  std::optional<ReviewWindow> reviewWindow() const;
  // Once set, the status answer carries these flags and the stored window;
  // until then it is a fixed answer.
  void setReviewFlags(bool reviewAccount, bool reviewMac);
  // The backend forgets the window.
  void dropReviewWindow();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace backend
