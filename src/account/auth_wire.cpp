/*
 * Turns authentication answers into a typed session or error, and a session back into JSON text.
 * parseSession reads the tokens and the expiry, then hands the user object to accountFrom, which
 * builds the account through the small typed readers above it. Those readers give none for a
 * missing or wrongly typed field, so the caller decides what is required. serializeSession writes
 * the field names that parseSession reads, so a stored session goes back in the same way.
 */
#include "account/auth_wire.hpp"

#include <cmath>
#include <nlohmann/json.hpp>

#include "account/text.hpp"
#include "platform/internet_date.hpp"
#include "protocol/uuid.hpp"

namespace account {

using json = nlohmann::json;

namespace {

std::optional<std::string> textAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Reads through double, so 3599.9 gives 3599 and the text "3600" gives none. The 1e15 bounds keep
// the cast to 64 bits defined.
std::optional<std::int64_t> integerAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number()) return std::nullopt;
  double value = it->get<double>();
  if (!std::isfinite(value) || value < -1e15 || value > 1e15) return std::nullopt;
  return static_cast<std::int64_t>(value);
}

// A user-metadata text, trimmed; empty counts as none.
std::optional<std::string> metadataText(const json& metadata, const char* key) {
  if (!metadata.is_object()) return std::nullopt;
  auto value = textAt(metadata, key);
  if (!value) return std::nullopt;
  auto trimmed = trimmedWhitespaceAndNewlines(*value);
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

// Checks characters only: no scheme or host is required, so a relative path passes too. Bytes
// above 0x7F also pass.
bool parsesAsURL(const std::string& text) {
  if (text.empty()) return false;
  for (unsigned char c : text)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
        c == '|' || c == '}')
      return false;
  return true;
}

std::optional<Account> accountFrom(const json& user) {
  if (!user.is_object()) return std::nullopt;
  auto idText = textAt(user, "id");
  if (!idText) return std::nullopt;
  auto id = protocol::Uuid::parse(*idText);
  if (!id) return std::nullopt;
  Account account;
  account.id = id->uuidString();
  account.email = textAt(user, "email");
  if (account.email && account.email->empty()) account.email.reset();
  // The contains test is needed because operator[] on a const object must not meet a missing key.
  // The null used instead makes metadataText give none.
  json metadata = user.contains("user_metadata") ? user["user_metadata"] : json();
  account.profile.name = metadataText(metadata, "full_name");
  if (!account.profile.name) account.profile.name = metadataText(metadata, "name");
  // picture is read only when avatar_url holds no text; an avatar_url that parsesAsURL refuses
  // leaves the account without a picture.
  if (auto avatar = metadataText(metadata, "avatar_url")) {
    if (parsesAsURL(*avatar)) account.profile.avatarURL = *avatar;
  } else if (auto picture = metadataText(metadata, "picture")) {
    if (parsesAsURL(*picture)) account.profile.avatarURL = *picture;
  }
  std::vector<IdentityRecord> identities;
  if (auto it = user.find("identities"); it != user.end() && it->is_array()) {
    for (const auto& identity : *it) {
      if (!identity.is_object()) continue;
      auto provider = textAt(identity, "provider");
      if (!provider) continue;
      IdentityRecord record{*provider, std::nullopt};
      if (auto at = textAt(identity, "last_sign_in_at")) record.lastSignInAt = platform::parseInternetDate(*at);
      identities.push_back(std::move(record));
    }
  }
  std::optional<std::string> metadataProvider;
  if (auto it = user.find("app_metadata"); it != user.end() && it->is_object())
    metadataProvider = textAt(*it, "provider");
  account.profile.provider = signInProvider(identities, metadataProvider);
  return account;
}

}  // namespace

std::optional<AuthSession> parseSession(std::string_view body, std::int64_t nowUnixSeconds) {
  // The false argument turns exceptions off: malformed text yields a discarded value, which then
  // fails the is_object test.
  auto root = json::parse(body, nullptr, false);
  if (!root.is_object()) return std::nullopt;
  auto access = textAt(root, "access_token");
  auto refresh = textAt(root, "refresh_token");
  if (!access || access->empty() || !refresh || refresh->empty()) return std::nullopt;
  auto user = root.find("user");
  if (user == root.end()) return std::nullopt;
  auto account = accountFrom(*user);
  if (!account) return std::nullopt;
  AuthSession session;
  session.accessToken = *access;
  session.refreshToken = *refresh;
  // expires_at wins when both are present. Otherwise the end is counted from the caller's clock:
  // at 1000, an expires_in of 3600 gives 4600.
  if (auto at = integerAt(root, "expires_at")) session.expiresAt = *at;
  else if (auto in = integerAt(root, "expires_in")) session.expiresAt = nowUnixSeconds + *in;
  else return std::nullopt;
  session.userJSON = user->dump();
  session.account = std::move(*account);
  return session;
}

std::string serializeSession(const AuthSession& session) {
  // Parsed again so the user nests as an object, not as a quoted string. Text that doesn't parse
  // becomes {}, which parseSession refuses for want of an id.
  json user = json::parse(session.userJSON, nullptr, false);
  return json{{"access_token", session.accessToken},
              {"token_type", "bearer"},
              {"refresh_token", session.refreshToken},
              {"expires_at", session.expiresAt},
              {"user", user.is_discarded() ? json::object() : user}}
      .dump();
}

AuthErrorBody parseErrorBody(std::string_view body) {
  AuthErrorBody out;
  auto root = json::parse(body, nullptr, false);
  if (!root.is_object()) return out;
  out.code = textAt(root, "error_code");
  if (!out.code) out.code = textAt(root, "error");
  out.message = textAt(root, "msg");
  if (!out.message) out.message = textAt(root, "message");
  if (!out.message) out.message = textAt(root, "error_description");
  return out;
}

}  // namespace account
