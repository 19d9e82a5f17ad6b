#pragma once
// How the sign-in flow asks for an Apple identity token. Linux has no
// native Apple sign-in sheet, so the native route is never available here:
// Apple sign-in goes through the backend's web route when the bundle allows
// it, and the provider below answers the native route.
#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "account/account_model.hpp"

namespace account {

class AppleCredentialProviding {
 public:
  virtual ~AppleCredentialProviding() = default;
  // The identity token for the hashed nonce.
  virtual boost::asio::awaitable<AuthResult<std::string>> request(std::optional<std::string> nonceSHA256) = 0;
};

// Fails at once with notConfigured.
class MacAppleSignInPending final : public AppleCredentialProviding {
 public:
  boost::asio::awaitable<AuthResult<std::string>> request(std::optional<std::string> nonceSHA256) override;
};

}  // namespace account
