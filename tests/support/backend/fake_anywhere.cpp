/*
 * Plays the backend's link, device, review window and device list functions, checking Ed25519
 * signatures over byte messages it rebuilds from the JSON fields. A link request, or registerMac()
 * from the test, creates a registration, and the other routes look the Mac up by its cloud ID. One
 * State behind a mutex is shared by the routes and the test's setters and getters. Device and
 * review window bodies whose signature holds are kept for the test to read back.
 */
#include "support/backend/fake_anywhere.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace backend {

using json = nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Turns the URL alphabet into the standard one and restores the padding; text that already carries
// "=" is refused.
std::optional<Bytes> fromBase64URL(const std::string& text) {
  std::string standard = text;
  for (auto& c : standard) {
    if (c == '-') c = '+';
    else if (c == '_') c = '/';
    else if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  while (standard.size() % 4) standard.push_back('=');
  Bytes out(standard.size() / 4 * 3 + 3);
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(standard.data()), int(standard.size()));
  if (n < 0) return std::nullopt;
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ" becomes "QQ==", decodes to 3 bytes,
  // and less 2 leaves the single byte 0x41.
  n -= int(std::count(standard.end() - 2, standard.end(), '='));
  out.resize(std::size_t(n));
  return out;
}

// Reads hex digits in pairs and skips dashes between them; an odd digit at the end or a total
// other than 16 bytes gives nothing.
std::optional<Bytes> uuidBytes(const std::string& text) {
  Bytes out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '-') continue;
    if (i + 1 >= text.size()) return std::nullopt;
    out.push_back(std::uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    ++i;
  }
  if (out.size() != 16) return std::nullopt;
  return out;
}

void append(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }
void append(Bytes& out, const Bytes& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
// Big-endian, whatever the machine's order: 258 becomes six zero bytes, then 1 and 2.
void appendU64(Bytes& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(std::uint8_t(value >> shift));
}

// Ed25519 takes the whole message in one call and no separate digest, hence the null digest. A key
// of the wrong length gives no `pkey` and so counts as a failed signature.
bool verify(const Bytes& key, const Bytes& message, const Bytes& signature) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

Answer failure(int status, const std::string& code) { return Answer::json(status, {{"error", code}}); }

std::string randomUuidText() {
  Bytes raw(16);
  RAND_bytes(raw.data(), int(raw.size()));
  // Sets the version 4 and variant bits and keeps the other random ones: 0xAB becomes 0x4B here,
  // and 0xFF becomes 0xBF in the next line.
  raw[6] = std::uint8_t((raw[6] & 0x0F) | 0x40);
  raw[8] = std::uint8_t((raw[8] & 0x3F) | 0x80);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(digits[raw[i] >> 4]);
    out.push_back(digits[raw[i] & 15]);
  }
  return out;
}

}  // namespace

struct FakeAnywhere::State {
  FakeBackend* backend = nullptr;
  mutable std::mutex mutex;
  std::map<std::string, Registration> registrations;
  std::string relayURL = "wss://127.0.0.1:1/";
  std::function<std::string()> token = [] { return std::string("a.eyJhdWQiOiJ4In0.c"); };
  // By function name, in order of arrival.
  std::map<std::string, std::vector<json>> verified;
  std::optional<ReviewWindow> heldWindow;
  // Until the test sets these, a status request gets a fixed answer.
  std::optional<std::pair<bool, bool>> reviewFlags;

  // The registration and the request's common fields, or the refusal.
  std::optional<Answer> check(const json& body, const Bytes& message, const Registration& registration,
                              const std::string& function) {
    // The caller holds `mutex`, since an accepted body is stored here. An empty result means the
    // request may go on.
    auto sig = fromBase64URL(body.value("sig", ""));
    if (!sig || !verify(registration.anywhereKey, message, *sig)) return failure(403, "bad_signature");
    verified[function].push_back(body);
    return std::nullopt;
  }

  // The signed message is the label, a zero byte, the Mac's ID, the action byte, the request ID,
  // `iat` and the target key. Order and widths must match the signer's exactly, or each request
  // ends in bad_signature.
  Answer device(const Request& request) {
    std::lock_guard lock(mutex);
    auto body = request.json();
    auto found = registrations.find(body.value("device_id", ""));
    if (found == registrations.end()) return failure(404, "not_found");
    auto requestID = fromBase64URL(body.value("request_id", ""));
    // A missing `iat` reads as null here and is refused, so the conversion to an integer below
    // meets a number.
    if (!requestID || requestID->size() != 16 || !body["iat"].is_number_integer()) return failure(400, "bad_request");
    // The number, not the name, goes into the signed message.
    static const std::map<std::string, std::uint8_t> actions{{"presence", 1}, {"unlink", 2}, {"disable", 3}};
    auto action = actions.find(body.value("action", ""));
    if (action == actions.end()) return failure(400, "bad_action");
    // A request without a target is signed over 32 zero bytes in its place.
    Bytes target(32, 0);
    if (body.contains("target_identity_public_key")) {
      auto key = fromBase64URL(body.value("target_identity_public_key", ""));
      if (!key) return failure(400, "bad_target");
      target = *key;
    }
    Bytes message;
    append(message, std::string_view("MacTavrin-Anywhere-DeviceRequest-v1"));
    message.push_back(0);
    append(message, *uuidBytes(found->first));
    message.push_back(action->second);
    append(message, *requestID);
    appendU64(message, body["iat"].get<std::uint64_t>());
    append(message, target);
    if (auto refused = check(body, message, found->second, "anywhere-device")) return *refused;
    // Unlink and disable are recorded by check() and answered with an empty object; the
    // registration stays as it is.
    if (action->second != 1) return Answer::json(200, json::object());
    // The relay URL is the one stored with the registration, so setRelayURL() does not change it
    // for a Mac already linked.
    return Answer::json(200, {{"presence_token", token()}, {"relay_url", found->second.relayURL},
                              {"expires_at", 4102444800}});
  }

  // A phone registers the Mac it linked, with the Mac's signed answer: both
  // signatures must cover the link message of both sides' keys.
  Answer registerLink(const Request& request) {
    auto user = backend->bearerUserInRoute(request);
    if (!user) return failure(401, "unauthenticated");
    std::lock_guard lock(mutex);
    auto body = request.json();
    // The phone's user, known from the bearer, must be the owner named in the body; that owner
    // also goes into the signed message.
    if (!body.is_object() || body.value("owner_id", "") != *user) return failure(403, "not_owner");
    std::map<std::string, Bytes> field;
    for (const char* name : {"nonce", "mac_identity_public_key", "mac_anywhere_public_key", "phone_identity_public_key",
                             "phone_anywhere_public_key", "identity_sig", "anywhere_sig"}) {
      auto value = fromBase64URL(body.value(name, ""));
      if (!value) return failure(400, "bad_request");
      field[name] = *value;
    }
    auto owner = uuidBytes(*user);
    auto mac = uuidBytes(body.value("mac_device_id", ""));
    auto phone = uuidBytes(body.value("phone_device_id", ""));
    if (!owner || !mac || !phone) return failure(400, "bad_request");
    Bytes message;
    append(message, std::string_view("MacTavrin-Anywhere-Link-v1"));
    message.push_back(0);
    append(message, *owner);
    append(message, field["nonce"]);
    append(message, *mac);
    append(message, field["mac_identity_public_key"]);
    append(message, field["mac_anywhere_public_key"]);
    append(message, *phone);
    append(message, field["phone_identity_public_key"]);
    append(message, field["phone_anywhere_public_key"]);
    message.push_back(0);
    message.push_back(2);
    // The last byte tells the two signatures apart: 1 for the identity key, 2 for the Anywhere
    // key. Neither signature can therefore stand in for the other.
    message.push_back(1);
    if (!verify(field["mac_identity_public_key"], message, field["identity_sig"])) return failure(403, "bad_signature");
    message.back() = 2;
    if (!verify(field["mac_anywhere_public_key"], message, field["anywhere_sig"])) return failure(403, "bad_signature");
    // Each accepted link gets a fresh cloud ID, so linking the same Mac twice leaves two
    // registrations.
    Registration registration{randomUuidText(), field["mac_anywhere_public_key"], *user, relayURL, false};
    registrations[registration.macCloudID] = registration;
    return Answer::json(200, {{"mac_cloud_id", registration.macCloudID}, {"relay_url", registration.relayURL}});
  }

  // Serves two requests with different signed messages: with `status` true it reports the review
  // state, otherwise it sets or clears the held window.
  Answer reviewWindow(const Request& request) {
    std::lock_guard lock(mutex);
    auto body = request.json();
    auto found = registrations.find(body.value("device_id", ""));
    if (found == registrations.end()) return failure(404, "not_found");
    if (!request.bearer()) return failure(401, "unauthenticated");
    auto requestID = fromBase64URL(body.value("request_id", ""));
    if (!requestID || requestID->size() != 16 || !body["iat"].is_number_integer()) return failure(400, "bad_request");
    Bytes message;
    if (body.value("status", false)) {
      append(message, std::string_view("MacTavrin-Anywhere-ReviewWindowStatus-v1"));
      message.push_back(0);
      append(message, *uuidBytes(found->first));
      append(message, *requestID);
      appendU64(message, body["iat"].get<std::uint64_t>());
      if (auto refused = check(body, message, found->second, "anywhere-review-window")) return *refused;
      // This fixed answer names a window whether or not one is held.
      if (!reviewFlags)
        return Answer::json(200, {{"review_account", false}, {"review_mac", true}, {"window", {{"expires_at", 1900000000}}}});
      json answer{{"review_account", reviewFlags->first}, {"review_mac", reviewFlags->second}};
      // With flags set, the window appears only while one is held, and its secret is not sent
      // back.
      if (heldWindow) answer["window"] = {{"expires_at", heldWindow->expiresAt}};
      return Answer::json(200, answer);
    }
    // Clearing a window sends no secret and is signed over 32 zero bytes instead.
    Bytes secret(32, 0);
    if (body.contains("window_secret")) secret = fromBase64URL(body.value("window_secret", "")).value_or(Bytes{});
    append(message, std::string_view("MacTavrin-Anywhere-ReviewWindow-v1"));
    message.push_back(0);
    append(message, *uuidBytes(found->first));
    append(message, secret);
    // Here the secret and expiry come between the Mac's ID and the request ID, unlike in the
    // status message; a missing expiry is signed as 0.
    appendU64(message, body.value("expires_at", std::uint64_t{0}));
    append(message, *requestID);
    appendU64(message, body["iat"].get<std::uint64_t>());
    if (auto refused = check(body, message, found->second, "anywhere-review-window")) return *refused;
    // Reached only after the signature held, so a refused request leaves the earlier window in
    // place.
    if (body.contains("window_secret")) heldWindow = ReviewWindow{secret, body.value("expires_at", std::uint64_t{0})};
    else heldWindow.reset();
    return Answer::empty(204);
  }

  Answer devices(const Request& request) {
    std::lock_guard lock(mutex);
    if (!request.bearer()) return failure(401, "unauthenticated");
    auto id = request.queryValue("id").value_or("");
    // Holds the client to the exact query: `id` comes first and the three columns stand in this
    // order.
    if (request.query.find("id=") != 0 || request.queryValue("select") != std::optional<std::string>("id,owner_id,revoked_at"))
      return failure(400, "bad_query");
    json rows = json::array();
    // The filter "eq.abc" looks up "abc". An unknown ID, or another kind of filter, gives an empty
    // list with status 200, not an error.
    if (id.starts_with("eq.")) {
      if (auto found = registrations.find(id.substr(3)); found != registrations.end()) {
        json row{{"id", found->first}, {"owner_id", found->second.ownerID}, {"revoked_at", nullptr}};
        if (found->second.revoked) row["revoked_at"] = "2026-01-01T00:00:00Z";
        rows.push_back(row);
      }
    }
    return Answer::json(200, rows);
  }
};

FakeAnywhere::FakeAnywhere(FakeBackend& backend) : state_(std::make_shared<State>()) {
  state_->backend = &backend;
  // Each route holds its own reference to the state, which therefore outlives this object if the
  // backend does. The state points back to the backend without owning it.
  backend.route("POST", "/functions/v1/anywhere-register", [s = state_](const Request& r) { return s->registerLink(r); });
  backend.route("POST", "/functions/v1/anywhere-device", [s = state_](const Request& r) { return s->device(r); });
  backend.route("POST", "/functions/v1/anywhere-review-window",
                [s = state_](const Request& r) { return s->reviewWindow(r); });
  backend.route("GET", "/rest/v1/devices", [s = state_](const Request& r) { return s->devices(r); });
}

void FakeAnywhere::registerMac(Registration registration) {
  std::lock_guard lock(state_->mutex);
  // Copied first, because the registration is moved into the map under this key. An entry with the
  // same ID is replaced.
  auto id = registration.macCloudID;
  state_->registrations[id] = std::move(registration);
}

void FakeAnywhere::setRelayURL(std::string url) {
  std::lock_guard lock(state_->mutex);
  // Applies to Macs linked from now on.
  state_->relayURL = std::move(url);
}

std::vector<FakeAnywhere::Registration> FakeAnywhere::registrations() const {
  std::lock_guard lock(state_->mutex);
  std::vector<Registration> out;
  // In order of cloud ID, not of linking.
  for (const auto& [id, registration] : state_->registrations) out.push_back(registration);
  return out;
}

// `issue` runs while the state's mutex is held, so it must not call back into this object, which
// would deadlock.
void FakeAnywhere::setPresenceToken(std::function<std::string()> issue) {
  std::lock_guard lock(state_->mutex);
  state_->token = std::move(issue);
}

// Filled under "anywhere-device" and "anywhere-review-window"; link requests are not recorded, and
// another name gives an empty list.
std::vector<json> FakeAnywhere::verifiedBodies(const std::string& function) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->verified.find(function);
  return it == state_->verified.end() ? std::vector<json>{} : it->second;
}

std::optional<FakeAnywhere::ReviewWindow> FakeAnywhere::reviewWindow() const {
  std::lock_guard lock(state_->mutex);
  return state_->heldWindow;
}

// Also switches status answers from the fixed window to the one really held.
void FakeAnywhere::setReviewFlags(bool reviewAccount, bool reviewMac) {
  std::lock_guard lock(state_->mutex);
  state_->reviewFlags = std::pair{reviewAccount, reviewMac};
}

// Forgets the window without a request from the Mac, as if the backend had lost it; the recorded
// bodies stay.
void FakeAnywhere::dropReviewWindow() {
  std::lock_guard lock(state_->mutex);
  state_->heldWindow.reset();
}

}  // namespace backend
