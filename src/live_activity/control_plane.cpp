/*
 * Sends one push body to the backend function and turns whatever comes back into an outcome the
 * sender can act on. `send` draws a request ID and a time, has `signedRequest` bind them to the
 * body with the agent's key, posts the result and passes the status and error code to `outcome`.
 * Signing failures and missing answers also end as outcomes rather than exceptions. Server text is
 * filtered before it is logged, while the decision uses the unfiltered code.
 */
#include "live_activity/control_plane.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "anywhere/canonical.hpp"
#include "anywhere/control_plane.hpp"
#include "live_activity/log.hpp"
#include "protocol/byte_codec.hpp"
#include "protocol/payloads/base64url.hpp"
#include "security/crypto.hpp"

namespace live_activity {

namespace {

constexpr std::size_t serverTextLimit = 64;

std::string lowerUUID(const protocol::Uuid& uuid) {
  auto text = uuid.uuidString();
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Parsing is told not to throw, so an empty body, an HTML page or an "error" that is not a string
// all just give no code.
std::optional<std::string> errorCodeOf(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  const auto it = json.find("error");
  if (it == json.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::string loggableServerText(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Bytes from 0x80 up are kept, so multi-byte UTF-8 characters survive the filter.
    if (c < 0x20 || c == 0x7f) continue;
    out += char(c);
  }
  if (out.size() <= serverTextLimit) return out;
  // out[cut] is the first byte to go; while it is a continuation byte, the cut moves back to the
  // character's lead byte. With 63 ASCII bytes and a two-byte character, out[64] is a continuation
  // byte, so the cut falls to 63 and the whole character is dropped.
  std::size_t cut = serverTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
  out.resize(cut);
  return out;
}

LiveActivityPushControlPlane::LiveActivityPushControlPlane(std::string projectURL, std::string publishableKey,
                                                           std::shared_ptr<platform::HttpsClient> client,
                                                           const platform::Clock& clock)
    : projectURL_(std::move(projectURL)),
      publishableKey_(std::move(publishableKey)),
      client_(std::move(client)),
      clock_(clock) {}

std::optional<LiveActivityPushControlPlane> LiveActivityPushControlPlane::fromBundle(
    const platform::BundleSettings& bundle, std::shared_ptr<platform::HttpsClient> client,
    const platform::Clock& clock) {
  // The same reading of the settings as the Anywhere functions'.
  auto anywhere = anywhere::AnywhereControlPlane::fromBundle(bundle, client);
  auto key = bundle.text("MacTavrinSupabasePublishableKey");
  if (!anywhere || !key) return std::nullopt;
  return LiveActivityPushControlPlane(anywhere->projectURL(), std::move(*key), std::move(client), clock);
}

std::expected<std::string, std::string> LiveActivityPushControlPlane::signedRequest(
    std::string_view push, const agent::AgentSigningIdentity& identity, protocol::ByteView requestID,
    std::uint64_t iat) {
  // The signature covers, in this order, the label, the raw Mac ID bytes, the request ID, the time
  // and the SHA-256 of the push. The backend has to build the same bytes, so order and widths
  // cannot change on one side alone.
  auto message = anywhere::AnywhereCanonical::begin(pushSignatureLabel);
  message.insert(message.end(), identity.macID.bytes.begin(), identity.macID.bytes.end());
  message.insert(message.end(), requestID.begin(), requestID.end());
  // Eight bytes, most significant first: 258 ends in 01 02.
  for (int shift = 56; shift >= 0; shift -= 8) message.push_back(std::uint8_t(iat >> shift));
  const auto digest = security::crypto::sha256(protocol::asBytes(push));
  message.insert(message.end(), digest.begin(), digest.end());
  const auto signature = identity.key.sign(message);
  if (!signature) return std::unexpected("the agent key could not sign");

  nlohmann::json body = nlohmann::json::object();
  body["mac_id"] = lowerUUID(identity.macID);
  body["request_id"] = protocol::base64URLEncode(requestID);
  body["iat"] = iat;
  body["sig"] = protocol::base64URLEncode(*signature);
  // The push travels as a JSON string, not as a nested object, so decoding gives back exactly the
  // bytes that were hashed. That holds for valid UTF-8 only: the dump below replaces invalid
  // bytes, and the digest would no longer match.
  body["push"] = std::string(push);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A refusal is for answers where the same push would fail again. Statuses not listed, such as 401
// or 500, fall to the default and are retried.
LiveActivityPushOutcome LiveActivityPushControlPlane::outcome(int status, const std::optional<std::string>& errorCode) {
  switch (status) {
    case 200:
    case 204: return LiveActivityPushOutcome::delivered();
    case 410: return LiveActivityPushOutcome::gone();
    case 429: return LiveActivityPushOutcome::retry(30);
    case 400:
    case 413:
    case 422: return LiveActivityPushOutcome::refused();
    case 502:
      // An absent code never equals the text, so a 502 without a readable body is retried.
      return errorCode == "apns_rejected" ? LiveActivityPushOutcome::refused() : LiveActivityPushOutcome::retry();
    case 503:
      return errorCode == "not_configured" ? LiveActivityPushOutcome::notConfigured()
                                           : LiveActivityPushOutcome::retry();
    default: return LiveActivityPushOutcome::retry();
  }
}

// Both parameters are taken by value: the coroutine frame keeps them alive across the suspension,
// where a caller's references might not last.
boost::asio::awaitable<LiveActivityPushOutcome> LiveActivityPushControlPlane::send(
    std::string body, agent::AgentSigningIdentity identity) {
  // Drawn anew on each call, so a retried push is signed again under another ID and the current
  // time.
  const auto requestID = anywhere::randomData(16);
  // A clock set before 1970 would turn into a huge unsigned number; it is clamped to 0 instead.
  const auto iat =
      std::uint64_t(std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(
                                                  clock_.wallNow().time_since_epoch())
                                                  .count()));
  auto signedBody = signedRequest(body, identity, requestID, iat);
  if (!signedBody) {
    // Without this line a broken agent key would drop every push unseen.
    pushLog().debug("liveactivity-push not signed: %{public}s", signedBody.error());
    co_return LiveActivityPushOutcome::refused();
  }

  platform::HttpsRequest request;
  request.method = "POST";
  request.url = anywhere::appendPathComponent(projectURL_, "functions/v1/liveactivity-push");
  request.headers = {{"content-type", "application/json"},
                     {"apikey", publishableKey_},
                     {"authorization", "Bearer " + identity.accessToken}};
  request.body = std::move(*signedBody);
  request.timeout = timeout;

  const auto start = clock_.wallNow();
  auto answer = co_await client_->send(std::move(request));
  // Measured on the wall clock, so a clock change during the request shifts the logged figure;
  // nothing but the log uses it.
  const auto elapsed =
      long(std::llround(std::chrono::duration<double, std::milli>(clock_.wallNow() - start).count()));
  if (!answer) {
    pushLog().info("liveactivity-push network %{public}ld ms", elapsed);
    co_return LiveActivityPushOutcome::retry();
  }
  const auto errorCode = errorCodeOf(answer->body);
  pushLog().info("liveactivity-push %{public}ld %{public}s %{public}ld ms", long(answer->status),
                 loggableServerText(errorCode.value_or("")), elapsed);
  co_return outcome(answer->status, errorCode);
}

}  // namespace live_activity
