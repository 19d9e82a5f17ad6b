/*
 * Posts the phone's assertion and turns the backend's reply into an Answer. ask builds the
 * request, sends it and hands the status and parsed body to readAnswer, a static function that
 * needs no connection. Refused and revoked come only from statuses that say so, and live only from
 * a 200 whose fields both parse; what remains is unverifiable.
 */
#include "continuation/task_continuation_control_plane.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "protocol/payloads/base64url.hpp"

namespace continuation {

namespace {

using nlohmann::json;

// A key holding a number or null counts as absent, so get cannot throw on a wrong type.
std::optional<std::string> member(const json& body, const char* key) {
  auto found = body.find(key);
  if (found == body.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Unix seconds as an integral JSON number; also one written with a zero
// fraction. What the clock cannot hold (past the year 2262) is refused
// rather than wrapped.
std::optional<platform::WallClock::time_point> unixSeconds(const json& value) {
  // The whole seconds that fit a signed 64-bit count of nanoseconds: 9'223'372'036.
  constexpr std::int64_t clockLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000;
  std::int64_t seconds = 0;
  // is_number_integer is also true for unsigned values, and the parser stores non-negative
  // integers as unsigned, so parsed negatives come here.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    seconds = value.get<std::int64_t>();
  } else if (value.is_number_unsigned()) {
    const auto raw = value.get<std::uint64_t>();
    // Compared before the cast, since a value above the signed maximum would turn negative.
    if (raw > static_cast<std::uint64_t>(clockLimit)) return std::nullopt;
    seconds = static_cast<std::int64_t>(raw);
  } else if (value.is_number_float()) {
    const double raw = value.get<double>();
    // 1700000000.0 passes and 1.5 does not. The range test has to precede the cast, because
    // converting an oversized double to an integer is undefined.
    if (!std::isfinite(raw) || std::trunc(raw) != raw || std::abs(raw) > static_cast<double>(clockLimit))
      return std::nullopt;
    seconds = static_cast<std::int64_t>(raw);
  } else {
    return std::nullopt;
  }
  if (seconds > clockLimit || seconds < -clockLimit) return std::nullopt;
  return platform::WallClock::time_point(std::chrono::seconds(seconds));
}

}  // namespace

TaskContinuationControlPlane::TaskContinuationControlPlane(std::string host, std::string publishableKey,
                                                           std::shared_ptr<platform::HttpsClient> https)
    : projectURL_("https://" + std::move(host)), publishableKey_(std::move(publishableKey)), https_(std::move(https)) {}

boost::asio::awaitable<Answer> TaskContinuationControlPlane::ask(protocol::Bytes assertion,
                                                                 std::string accessToken) const {
  if (!https_) co_return Answer::unverifiable();
  platform::HttpsRequest request;
  request.method = "POST";
  request.url = projectURL_ + "/" + path;
  request.timeout = timeout;
  request.headers = {{"content-type", "application/json"},
                     {"apikey", publishableKey_},
                     {"authorization", "Bearer " + accessToken}};
  // Ill-formed UTF-8 becomes U+FFFD rather than failing the request.
  const std::string text(assertion.begin(), assertion.end());
  request.body = json{{"assertion", text}}.dump(-1, ' ', false, json::error_handler_t::replace);
  auto response = co_await https_->send(std::move(request));
  if (!response) co_return Answer::unverifiable();
  // With exceptions off, malformed text gives a discarded value, which becomes an empty object
  // below. The status still counts: a 403 with an HTML body is refused with the reason "403".
  auto body = json::parse(response->body, nullptr, false);
  if (!body.is_object()) body = json::object();
  co_return readAnswer(response->status, body);
}

Answer TaskContinuationControlPlane::readAnswer(int status, const nlohmann::json& body) {
  // "error" wins over "code" whenever it is text, even empty text.
  const std::string reason = member(body, "error").or_else([&] { return member(body, "code"); }).value_or("");
  switch (status) {
    case 400:
    case 403:
    case 409:
    case 410: return Answer::refused(reason.empty() ? std::to_string(status) : cleanReason(reason));
    // Only this exact reason means revoked; another 401 says nothing about the task.
    case 401: return reason == "session_revoked" ? Answer::revoked() : Answer::unverifiable();
    case 200: break;
    default: return Answer::unverifiable();
  }
  auto until = body.find("until");
  auto device = body.find("device");
  if (until == body.end() || device == body.end() || !device->is_string()) return Answer::unverifiable();
  auto when = unixSeconds(*until);
  auto key = protocol::base64URLDecode(device->get<std::string>());
  if (!when || !key) return Answer::unverifiable();
  return Answer::live(*when, IdentityKey{*key});
}

}  // namespace continuation
