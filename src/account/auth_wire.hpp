#pragma once
// What the backend's authentication API sends back, read defensively: a
// session, a user, an error body. Nothing here trusts the answer's shape.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "account/account_model.hpp"

namespace account {

struct AuthSession {
  std::string accessToken;
  std::string refreshToken;
  std::int64_t expiresAt = 0;  // Unix seconds
  std::string userJSON;        // the user object as received
  Account account;
};

// A session answer (or stored session); none when a field is missing, of
// the wrong type, or the user's id is not a UUID. `now` fills a missing
// expires_at from expires_in.
std::optional<AuthSession> parseSession(std::string_view body, std::int64_t nowUnixSeconds);
// The stored form of a session (also a valid session answer).
std::string serializeSession(const AuthSession& session);

struct AuthErrorBody {
  std::optional<std::string> code;
  std::optional<std::string> message;
};
// {"code","error_code","msg"} and the older {"error","error_description"};
// an unreadable body gives neither part.
AuthErrorBody parseErrorBody(std::string_view body);

}  // namespace account
