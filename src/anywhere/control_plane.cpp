/*
 * Signs requests to the backend, sends them over HTTPS and turns the answers into typed results or
 * errors. The signed requests hand a body builder to call, which wraps it in functionRequest and
 * passes that to send; registrationOwnership reads a table through select, which uses the same
 * send. Builders travel down instead of finished requests because send may run them twice, and
 * each run must give a fresh signature. Requests share a connection generation counter guarded by
 * a mutex. The coroutines use this object after they suspend, so it must outlive each call still
 * in progress.
 */
#include "anywhere/control_plane.hpp"

#include <algorithm>

#include "account/account_model.hpp"
#include "platform/log.hpp"
#include "protocol/payloads/base64url.hpp"

namespace anywhere {

namespace {

using json = nlohmann::json;
using Failure = AnywhereControlPlane::Failure;
using Kind = Failure::Kind;

// The starting timeout of both request kinds. With a retry allowed, send lowers it to
// attemptLimit, so two attempts at 6 s end after about 12 s.
constexpr std::chrono::milliseconds writeLimit{15'000};

// The lower-case form goes into JSON and filters, while signatures cover the raw UUID bytes, so
// letter case does not affect them. The lambda takes unsigned char because std::tolower is
// undefined for negative values.
std::string lowerUuid(const protocol::Uuid& id) {
  auto text = id.uuidString();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

Failure failure(Kind kind, std::string text = {}, int status = 0) { return Failure{kind, std::move(text), status}; }

// Failures of the connection itself, for which send may try again. Other kinds end the request at
// once.
bool retriable(platform::HttpsErrorKind kind) {
  return kind == platform::HttpsErrorKind::timedOut || kind == platform::HttpsErrorKind::connectionLost;
}

// Gives nothing for a missing key or another type: 12 is read, while 12.0 and "12" are not.
std::optional<std::int64_t> integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int64_t>();
}

}  // namespace

bool isValidURL(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return false;
  for (char c : text.substr(0, colon))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  auto rest = text.substr(colon + 3);
  // Without a "/", "?" or "#" the search gives npos and the whole rest is the authority. A "/"
  // right after "://" leaves it empty, and the text is refused.
  auto authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty()) return false;
  // Refuses spaces, control characters and DEL anywhere in the text, path and query included. The
  // cast keeps bytes from 0x80 up from counting as negative and being refused too.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

// Both "a" with "/b" and "a/" with "b" give "a/b". An empty component still leaves a "/" at the
// end.
std::string appendPathComponent(std::string_view base, std::string_view component) {
  std::string out(base);
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(component);
  return out;
}

// --- Connections -------------------------------------------------------------

ControlPlaneConnections& ControlPlaneConnections::shared() {
  // Initialised once even when threads race here, and never deleted, so it stays usable while
  // other static objects are destroyed at exit.
  static auto* instance = new ControlPlaneConnections;
  return *instance;
}

std::uint64_t ControlPlaneConnections::current() const {
  std::lock_guard lock(lock_);
  return current_;
}

// Say the generation is 4 and two requests fail on it. The first call moves it to 5; the second
// still passes 4, which no longer matches, and gets 5 without another step. Without a value the
// generation moves on unconditionally.
std::uint64_t ControlPlaneConnections::renew(std::optional<std::uint64_t> failed) {
  std::lock_guard lock(lock_);
  // Another caller renewed already.
  if (failed && *failed != current_) return current_;
  ++current_;
  return current_;
}

// --- Failure ---------------------------------------------------------------

std::string Failure::description() const {
  switch (kind) {
    case Kind::conflict: return "conflict(" + text + ")";
    case Kind::registeredElsewhere: return "registeredElsewhere(" + text + ")";
    case Kind::invalidRequest: return "invalidRequest(" + text + ")";
    case Kind::server: return "server(" + std::to_string(status) + ")";
    case Kind::unauthenticated: return "unauthenticated";
    case Kind::notFound: return "notFound";
    case Kind::signatureInvalid: return "signatureInvalid";
    case Kind::challengeInvalid: return "challengeInvalid";
    case Kind::requestStale: return "requestStale";
    case Kind::rateLimited: return "rateLimited";
    case Kind::network: return "network";
  }
  // Reached when kind holds a number outside the enum. The switch has no default, so compilers can
  // warn when a new Kind is not handled.
  return "unknown";
}

std::optional<AnywhereControlPlane::ReviewWindowStatus> AnywhereControlPlane::ReviewWindowStatus::fromJSON(
    const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto account = object.find("review_account");
  auto mac = object.find("review_mac");
  // Both flags are required and must be real booleans. The two expiry times below are optional,
  // and a missing or malformed one just stays empty.
  if (account == object.end() || !account->is_boolean() || mac == object.end() || !mac->is_boolean())
    return std::nullopt;
  ReviewWindowStatus status;
  status.reviewAccount = account->get<bool>();
  status.reviewMac = mac->get<bool>();
  status.flagExpiresAt = integer(object, "flag_expires_at");
  if (auto window = object.find("window"); window != object.end() && window->is_object())
    status.windowExpiresAt = integer(*window, "expires_at");
  return status;
}

// --- Building ----------------------------------------------------------------

AnywhereControlPlane::AnywhereControlPlane(std::string projectURL, std::string publishableKey,
                                           std::shared_ptr<platform::HttpsClient> client, Now now)
    : projectURL_(std::move(projectURL)),
      publishableKey_(std::move(publishableKey)),
      client_(std::move(client)),
      now_(std::move(now)) {}

std::optional<AnywhereControlPlane> AnywhereControlPlane::fromBundle(const platform::BundleSettings& bundle,
                                                                     std::shared_ptr<platform::HttpsClient> client) {
  auto host = bundle.text("MacTavrinSupabaseHost");
  auto key = bundle.text("MacTavrinSupabasePublishableKey");
  if (!host || !key) return std::nullopt;
  // A host with a path would move the "functions/v1/" and "rest/v1/" paths away from the root of
  // the host.
  if (host->find('/') != std::string::npos) return std::nullopt;
  auto url = "https://" + *host;
  // Also catches an empty host, which leaves nothing after "://", and a host with a space in it.
  if (!isValidURL(url)) return std::nullopt;
  return AnywhereControlPlane(std::move(url), std::move(*key), std::move(client));
}

// Drops the fraction: 1000.9 s gives 1000. This is the value that is both signed and sent as iat.
std::int64_t AnywhereControlPlane::unixNow() const {
  return std::chrono::duration_cast<std::chrono::seconds>(now_().time_since_epoch()).count();
}

// The request id and iat are drawn once per call, then signed and written into the same body,
// because the receiver needs exactly these values to rebuild the message. Calling again gives a
// new id and signature, which is what a retry relies on.
AnywhereControlPlane::Result<AnywhereControlPlane::Body> AnywhereControlPlane::deviceRequestBody(
    const security::crypto::Ed25519PrivateKey& key, const protocol::Uuid& macCloudID, DeviceAction action,
    protocol::ByteView target) const {
  const auto requestID = randomData(16);
  const auto iat = unixNow();
  auto signature = key.sign(AnywhereCanonical::deviceRequestMessage(macCloudID, action, requestID,
                                                                    static_cast<std::uint64_t>(iat), target));
  // The error passes up through functionRequest and send before anything reaches the network.
  if (!signature) return std::unexpected(Error(SigningFailed{}));
  // Indexed by the enum's number: unlink is 2 and picks "unlink". The empty first entry fills
  // index 0, which no action uses. A new action needs its name at its own number, or the lookup
  // reads past the end.
  static constexpr const char* actions[] = {"", "presence", "unlink", "disable"};
  Body body{{"device_id", lowerUuid(macCloudID)},
            {"action", actions[static_cast<int>(action)]},
            {"request_id", protocol::base64URLEncode(requestID)},
            {"iat", iat},
            {"sig", protocol::base64URLEncode(*signature)}};
  // An absent target has no field in the JSON, though the signed message holds 32 zero bytes in
  // its place.
  if (!target.empty()) body["target_identity_public_key"] = protocol::base64URLEncode(target);
  return body;
}

// The secret decides the kind of request: with one the body opens a window, without one it carries
// "close". The expiry is signed as an unsigned number but sent as a signed one, so it must not be
// negative for the two to agree.
AnywhereControlPlane::Result<AnywhereControlPlane::Body> AnywhereControlPlane::reviewWindowBody(
    const security::crypto::Ed25519PrivateKey& key, const protocol::Uuid& macCloudID, protocol::ByteView secret,
    std::int64_t expiresAt) const {
  const auto requestID = randomData(16);
  const auto iat = unixNow();
  auto signature = key.sign(AnywhereCanonical::reviewWindowMessage(
      macCloudID, secret, static_cast<std::uint64_t>(expiresAt), requestID, static_cast<std::uint64_t>(iat)));
  if (!signature) return std::unexpected(Error(SigningFailed{}));
  Body body{{"device_id", lowerUuid(macCloudID)},
            {"expires_at", expiresAt},
            {"request_id", protocol::base64URLEncode(requestID)},
            {"iat", iat},
            {"sig", protocol::base64URLEncode(*signature)}};
  // The signature covers zeros for an empty secret, and "close" states the same choice in the
  // JSON. Exactly one of the two fields is present.
  if (!secret.empty()) body["window_secret"] = protocol::base64URLEncode(secret);
  else body["close"] = true;
  return body;
}

AnywhereControlPlane::Result<AnywhereControlPlane::Body> AnywhereControlPlane::reviewWindowStatusBody(
    const security::crypto::Ed25519PrivateKey& key, const protocol::Uuid& macCloudID) const {
  const auto requestID = randomData(16);
  const auto iat = unixNow();
  auto signature = key.sign(
      AnywhereCanonical::reviewWindowStatusMessage(macCloudID, requestID, static_cast<std::uint64_t>(iat)));
  if (!signature) return std::unexpected(Error(SigningFailed{}));
  // reviewWindow posts to the same function, and "status" marks this body as the query. The signed
  // message has its own label too, so a signature for one does not fit the other.
  return Body{{"device_id", lowerUuid(macCloudID)},
              {"status", true},
              {"request_id", protocol::base64URLEncode(requestID)},
              {"iat", iat},
              {"sig", protocol::base64URLEncode(*signature)}};
}

// --- Sending -----------------------------------------------------------------

AnywhereControlPlane::Result<platform::HttpsRequest> AnywhereControlPlane::functionRequest(
    const std::string& function, const std::optional<std::string>& bearer, const BodyBuilder& body) const {
  platform::HttpsRequest request;
  request.method = "POST";
  request.url = appendPathComponent(projectURL_, "functions/v1/" + function);
  request.timeout = writeLimit;
  request.headers.emplace_back("content-type", "application/json");
  request.headers.emplace_back("apikey", publishableKey_);
  // Presence and device requests come without a bearer and rest on the signature in the body.
  if (bearer) request.headers.emplace_back("authorization", "Bearer " + *bearer);
  // The body is built and signed here, each time this function runs, not when the caller hands
  // over the builder.
  auto built = body();
  if (!built) return std::unexpected(built.error());
  // Absent values are left out.
  Body written = json::object();
  // Drops nulls at the top level; a null inside a nested object would stay.
  for (auto& [name, value] : built->items())
    if (!value.is_null()) written[name] = value;
  request.body = written.dump();
  return request;
}

boost::asio::awaitable<AnywhereControlPlane::Result<AnywhereControlPlane::Sent>> AnywhereControlPlane::send(
    std::string label, bool retriesOnce, RequestBuilder build) const {
  auto& pool = connections ? *connections : ControlPlaneConnections::shared();
  auto request = build();
  if (!request) co_return std::unexpected(request.error());
  // The smaller limit wins: 15 s becomes 6 s. A request without a retry keeps its full time.
  if (retriesOnce) request->timeout = std::min(request->timeout, attemptLimit);
  // Read before sending, so that a failure is tied to the generation this attempt started on. Read
  // afterwards, it could already include another caller's renewal, and renew would then step a
  // second time for the same failure.
  const auto generation = pool.current();
  auto answer = co_await client_->send(std::move(*request));
  // Any HTTP answer ends the exchange, even a 500. The retry is for exchanges that brought no
  // answer.
  if (answer) co_return Sent{answer->status, std::move(answer->body)};
  if (!retriesOnce || !retriable(answer.error().kind)) co_return std::unexpected(Error(failure(Kind::network)));

  platform::Logger::anywhere().notice("control-plane %{public}s: connection failed; retrying once on a new connection",
                                      label);
  // The first request was moved into the client, so a new one is needed. It is built before the
  // renewal, so a signing failure leaves the shared generation as it was.
  auto again = build();
  if (!again) co_return std::unexpected(again.error());
  again->timeout = std::min(again->timeout, attemptLimit);
  pool.renew(generation);
  // Asks for a new connection on this request itself, whichever caller moved the generation on.
  again->freshConnection = true;
  auto retried = co_await client_->send(std::move(*again));
  // There is no third attempt, and the kind of the second failure is not kept.
  if (!retried) co_return std::unexpected(Error(failure(Kind::network)));
  co_return Sent{retried->status, std::move(retried->body)};
}

// Picks the result from the status first and uses the body's "error" code to refine some cases. It
// touches no object state, so it can be called without a client.
std::expected<nlohmann::json, Failure> AnywhereControlPlane::mapFunctionAnswer(int status, const std::string& bytes) {
  json object = json::object();
  if (status != 204) {
    // With exceptions off, bad JSON gives a discarded value, which is not an object. The result
    // then stays an empty object, so a 200 with an unreadable body counts as success here, and
    // callers must check the fields they need.
    auto parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_object()) object = std::move(parsed);
  }
  std::string code;
  if (auto it = object.find("error"); it != object.end() && it->is_string()) code = it->get<std::string>();
  switch (status) {
    case 200: return object;
    case 204: return json::object();
    case 400: return std::unexpected(failure(Kind::invalidRequest, code));
    case 401: return std::unexpected(failure(Kind::unauthenticated));
    case 403: return std::unexpected(failure(Kind::signatureInvalid));
    case 404:
      // Just a 404 that carries this code means the thing asked for was not found. Other 404s
      // become server(404).
      if (code == "not_found") return std::unexpected(failure(Kind::notFound));
      return std::unexpected(failure(Kind::server, {}, 404));
    case 409: {
      if (code == "device_registered_elsewhere") {
        auto device = object.find("device");
        // With another device name, or none, the answer falls through to conflict and keeps
        // "device_registered_elsewhere" as its text.
        if (device != object.end() && device->is_string() && (*device == "iphone" || *device == "mac"))
          return std::unexpected(failure(Kind::registeredElsewhere, device->get<std::string>()));
      }
      return std::unexpected(failure(Kind::conflict, code));
    }
    case 410: return std::unexpected(failure(Kind::challengeInvalid));
    case 425: return std::unexpected(failure(Kind::requestStale));
    case 429: return std::unexpected(failure(Kind::rateLimited));
    // Takes in other success codes as well: a 201 becomes server(201).
    default: return std::unexpected(failure(Kind::server, {}, status));
  }
}

boost::asio::awaitable<AnywhereControlPlane::Result<nlohmann::json>> AnywhereControlPlane::call(
    std::string function, std::optional<std::string> bearer, bool retriesOnce, BodyBuilder body) const {
  const auto started = std::chrono::steady_clock::now();
  auto sent = co_await send(function, retriesOnce,
                            [this, &function, &bearer, &body] { return functionRequest(function, bearer, body); });
  if (!sent) co_return std::unexpected(sent.error());
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // The time covers both attempts: one that times out at 6 s and a retry of 200 ms log about 6200
  // ms. Without an answer this line is not reached.
  platform::Logger::anywhere().info("control-plane %{public}s %{public}ld %{public}ldms", function, long(sent->status), long(elapsed));
  auto mapped = mapFunctionAnswer(sent->status, sent->body);
  if (!mapped) co_return std::unexpected(Error(mapped.error()));
  co_return std::move(*mapped);
}

boost::asio::awaitable<AnywhereControlPlane::Result<nlohmann::json>> AnywhereControlPlane::select(
    std::string table, std::string columns, std::vector<std::pair<std::string, std::string>> filters,
    std::string bearer) const {
  auto build = [&]() -> Result<platform::HttpsRequest> {
    platform::HttpsRequest request;
    request.method = "GET";
    request.timeout = writeLimit;
    std::string query;
    // The column list joins the filters just while the query is built, and pop_back takes it off
    // again. A retry runs this lambda a second time on the same vector, and without the removal
    // would send "select" twice.
    filters.emplace_back("select", columns);
    for (const auto& [name, value] : filters) {
      // The first pair gets "?" and later ones "&", so one filter gives the shape
      // "?id=...&select=...".
      query += query.empty() ? "?" : "&";
      query += platform::percentEncode(name) + "=" + platform::percentEncode(value);
    }
    filters.pop_back();
    request.url = appendPathComponent(projectURL_, "rest/v1/" + table) + query;
    request.headers.emplace_back("apikey", publishableKey_);
    request.headers.emplace_back("authorization", "Bearer " + bearer);
    return request;
  };
  // A read changes nothing on the backend, so repeating it is harmless and the retry is always
  // allowed.
  auto sent = co_await send("data-api " + table, true, build);
  if (!sent) co_return std::unexpected(sent.error());
  platform::Logger::anywhere().info("data-api %{public}s %{public}ld", table, long(sent->status));
  if (sent->status == 401) co_return std::unexpected(Error(failure(Kind::unauthenticated)));
  if (sent->status != 200) co_return std::unexpected(Error(failure(Kind::server, {}, sent->status)));
  auto parsed = json::parse(sent->body, nullptr, false);
  // Callers may use find on a row without checking its type. A body that is not JSON, not an array
  // or has a row of another type is reported as server(200).
  if (!parsed.is_array() || !std::all_of(parsed.begin(), parsed.end(), [](const json& row) { return row.is_object(); }))
    co_return std::unexpected(Error(failure(Kind::server, {}, 200)));
  co_return parsed;
}

// --- Requests ------------------------------------------------------------------

boost::asio::awaitable<AnywhereControlPlane::Result<AnywhereControlPlane::Presence>> AnywhereControlPlane::presence(
    protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key) const {
  auto answer = co_await call("anywhere-device", std::nullopt, true, [&]() {
    return deviceRequestBody(key, macCloudID, DeviceAction::presence, {});
  });
  if (!answer) co_return std::unexpected(answer.error());
  auto token = answer->find("presence_token");
  auto url = answer->find("relay_url");
  auto expires = integer(*answer, "expires_at");
  // All three fields must be there with the right type, and the relay URL must pass isValidURL.
  // Otherwise a 200 still ends as server(200), which also covers the empty object that
  // mapFunctionAnswer gives for an unreadable body.
  if (token == answer->end() || !token->is_string() || url == answer->end() || !url->is_string() ||
      !isValidURL(url->get<std::string>()) || !expires)
    co_return std::unexpected(Error(failure(Kind::server, {}, 200)));
  co_return Presence{token->get<std::string>(), url->get<std::string>(), *expires};
}

// Parameters are taken by value so that they live in the coroutine's frame, where the builder can
// reach them for a second signing. A lost connection does not tell whether the first attempt
// arrived, so the backend may receive the action twice, under two request ids.
boost::asio::awaitable<AnywhereControlPlane::Result<void>> AnywhereControlPlane::deviceRequest(
    protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key, DeviceAction action,
    protocol::Bytes target) const {
  auto answer = co_await call("anywhere-device", std::nullopt, true,
                              [&]() { return deviceRequestBody(key, macCloudID, action, target); });
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

// Decides in order: no row, no usable owner, another account's owner, then revocation. Ownership
// comes first, so a revoked row of another account gives notOwned, not revoked. A failed query is
// an error and never reads as notOwned.
boost::asio::awaitable<AnywhereControlPlane::Result<AnywhereControlPlane::RegistrationOwnership>>
AnywhereControlPlane::registrationOwnership(protocol::Uuid macCloudID, protocol::Bytes accountTag,
                                            std::string bearer) const {
  std::vector<std::pair<std::string, std::string>> filters;
  // "eq." is the data API's equality operator and belongs to the value, not to the name.
  filters.emplace_back("id", "eq." + lowerUuid(macCloudID));
  auto rows = co_await select("devices", "id,owner_id,revoked_at", std::move(filters), std::move(bearer));
  if (!rows) co_return std::unexpected(rows.error());
  if (rows->empty()) co_return RegistrationOwnership::notOwned;
  const auto& row = rows->front();
  auto owner = row.find("owner_id");
  if (owner == row.end() || !owner->is_string()) co_return RegistrationOwnership::notOwned;
  auto ownerID = protocol::Uuid::parse(owner->get<std::string>());
  // An empty tag means there is no account to compare with, so the row cannot count as this
  // account's.
  if (!ownerID || accountTag.empty()) co_return RegistrationOwnership::notOwned;
  // The row holds the owner's id, while the caller has a tag, so the tag is derived from the id
  // before comparing.
  if (account::accountTag(*ownerID) != accountTag) co_return RegistrationOwnership::notOwned;
  auto revoked = row.find("revoked_at");
  // A time in "revoked_at" arrives as a string; null or a missing column leaves the registration
  // owned.
  co_return revoked != row.end() && revoked->is_string() ? RegistrationOwnership::revoked
                                                         : RegistrationOwnership::owned;
}

boost::asio::awaitable<AnywhereControlPlane::Result<void>> AnywhereControlPlane::reviewWindow(
    protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key, protocol::Bytes secret, std::int64_t expiresAt,
    std::string bearer) const {
  // With one attempt, a network failure leaves open whether the backend acted on the request.
  auto answer = co_await call("anywhere-review-window", bearer, false,
                              [&]() { return reviewWindowBody(key, macCloudID, secret, expiresAt); });
  if (!answer) co_return std::unexpected(answer.error());
  co_return Result<void>{};
}

boost::asio::awaitable<AnywhereControlPlane::Result<std::optional<AnywhereControlPlane::ReviewWindowStatus>>>
AnywhereControlPlane::reviewWindowStatus(protocol::Uuid macCloudID, security::crypto::Ed25519PrivateKey key,
                                         std::string bearer) const {
  auto answer = co_await call("anywhere-review-window", bearer, true,
                              [&]() { return reviewWindowStatusBody(key, macCloudID); });
  if (!answer) co_return std::unexpected(answer.error());
  // Two levels of failure: an error means the call failed, while a success holding nothing means
  // the answer came but fromJSON could not read it.
  co_return ReviewWindowStatus::fromJSON(*answer);
}

}  // namespace anywhere
