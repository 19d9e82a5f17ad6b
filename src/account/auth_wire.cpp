#include "account/auth_wire.hpp"

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>

#include "account/text.hpp"
#include "protocol/uuid.hpp"

namespace account {

using json = nlohmann::json;

namespace {

std::optional<std::string> textAt(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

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
  json metadata = user.contains("user_metadata") ? user["user_metadata"] : json();
  account.profile.name = metadataText(metadata, "full_name");
  if (!account.profile.name) account.profile.name = metadataText(metadata, "name");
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
      if (auto at = textAt(identity, "last_sign_in_at")) record.lastSignInAt = parseISO8601(*at);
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
  if (auto at = integerAt(root, "expires_at")) session.expiresAt = *at;
  else if (auto in = integerAt(root, "expires_in")) session.expiresAt = nowUnixSeconds + *in;
  else return std::nullopt;
  session.userJSON = user->dump();
  session.account = std::move(*account);
  return session;
}

std::string serializeSession(const AuthSession& session) {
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

std::optional<std::chrono::system_clock::time_point> parseISO8601(std::string_view text) {
  auto digits = [&](std::size_t at, std::size_t count) -> std::optional<int> {
    if (at + count > text.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  auto year = digits(0, 4), month = digits(5, 2), day = digits(8, 2), hour = digits(11, 2), minute = digits(14, 2),
       second = digits(17, 2);
  if (!year || !month || !day || !hour || !minute || !second || text[4] != '-' || text[7] != '-' ||
      (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':')
    return std::nullopt;
  // The clock counts nanoseconds, which reach from 1678 to 2261 only.
  if (*year < 1678 || *year > 2261 || *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  std::size_t at = 19;
  std::int64_t micros = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    int scale = 100000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (scale > 0) micros += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
  }
  std::int64_t offset = 0;
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    auto oh = digits(at + 1, 2), om = digits(at + 4, 2);
    if (!oh || !om || at + 3 >= text.size() || text[at + 3] != ':') return std::nullopt;
    offset = (text[at] == '+' ? 1 : -1) * (*oh * 3600 + *om * 60);
    at += 6;
  }
  if (at != text.size()) return std::nullopt;
  std::tm tm{};
  tm.tm_year = *year - 1900;
  tm.tm_mon = *month - 1;
  tm.tm_mday = *day;
  tm.tm_hour = *hour;
  tm.tm_min = *minute;
  tm.tm_sec = *second;
  std::int64_t seconds = timegm(&tm) - offset;
  return std::chrono::system_clock::time_point(std::chrono::seconds(seconds)) + std::chrono::microseconds(micros);
}

}  // namespace account
