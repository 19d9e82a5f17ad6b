/*
 * Runs the phone's half of linking over two channels: sealed messages on an already authenticated
 * TestPhone, and JSON POSTs to the backend through libcurl. requestAnywhereLink keeps the request
 * and the answer together in one attempt; verifyAnywhereLink and registerMacAtBackend both read
 * from it, so they use the nonce, owner and key that were really sent. Registration also needs the
 * token from signInAtBackend, and its result holds the two values that commitAnywhereLink passes
 * to the Mac.
 */
#include "support/phone/anywhere_link.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "protocol/payloads/base64url.hpp"
#include "protocol/random.hpp"

namespace phone {

using protocol::ProtocolMessage;
using json = nlohmann::json;

namespace {

// Spells identifiers in lower case for the registration body. The lambda takes unsigned char
// because std::tolower is undefined for negative char values.
std::string lowerUuid(const protocol::Uuid& id) {
  auto text = id.uuidString();
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

void append(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

// libcurl may hand over one answer in several pieces, so each is appended. Returning anything but
// the full size * count would make curl abort the transfer.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// One POST with a JSON body; the status and the parsed answer (none when the
// exchange failed or the answer is not JSON).
struct Reply {
  // Stays 0 when no HTTP response was received.
  long status = 0;
  json body;
};
// An HTTP error with a JSON body still yields a Reply, so callers must test the status themselves.
// `backend.host` is placed directly after the scheme and may therefore carry a port.
std::optional<Reply> post(const PhoneBackend& backend, const std::string& path, const json& body,
                          const std::optional<std::string>& bearer) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::nullopt;
  const auto url = "https://" + backend.host + path;
  const auto text = body.dump();
  std::string answer;
  // A null list is the empty list: the first append creates it. curl_slist_append copies its
  // string, so the temporaries built below may die at once.
  curl_slist* headers = nullptr;
  headers = curl_slist_append(headers, "content-type: application/json");
  headers = curl_slist_append(headers, ("apikey: " + backend.apiKey).c_str());
  if (bearer) headers = curl_slist_append(headers, ("authorization: Bearer " + *bearer).c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // curl keeps only this pointer and does not copy the body, so `text` must live until the
  // transfer is done. Setting it also turns the request into a POST.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(text.size()));
  curl_easy_setopt(curl, CURLOPT_CAINFO, backend.caFile.c_str());
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 10'000L);
  // Keeps curl from using signals for its timeouts, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
  const auto result = curl_easy_perform(curl);
  Reply reply;
  // The status must be read before the cleanup frees the handle. `result` is tested only after
  // both frees, so a failed transfer releases them too.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (result != CURLE_OK) return std::nullopt;
  // With exceptions turned off, bad input gives a discarded value instead of a throw. An empty
  // answer counts as bad input, so even a 200 without a body ends as nullopt.
  reply.body = json::parse(answer, nullptr, false);
  if (reply.body.is_discarded()) return std::nullopt;
  return reply;
}

}  // namespace

// A failed send returns the same shape as a timeout, with neither `response` nor `refused` set.
// The request is filled in either way.
AnywhereLinkAttempt requestAnywhereLink(TestPhone& phone, const protocol::Uuid& owner,
                                        const security::crypto::Ed25519PrivateKey& phoneAnywhereKey,
                                        std::chrono::milliseconds timeout) {
  AnywhereLinkAttempt attempt;
  const auto nonce = protocol::randomBytes();
  attempt.request = {Bytes(nonce.begin(), nonce.end()), owner, phoneAnywhereKey.publicKeyRaw()};
  if (!phone.sendSealed(ProtocolMessage::anywhereLinkRequest(attempt.request))) return attempt;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Waiting in 200 ms slices lets the loop look at the deadline and the connection between reads.
  // An empty result is simply retried, so without the closed test a dead connection would spin
  // here until the deadline.
  while (std::chrono::steady_clock::now() < deadline && !phone.isClosed()) {
    auto message = phone.receiveSealed(std::chrono::milliseconds(200));
    if (!message) continue;
    if (const auto* response = message->payloadAs<protocol::AnywhereLinkResponsePayload>()) {
      attempt.response = *response;
      break;
    }
    if (const auto* refusal = message->payloadAs<protocol::AnywhereLinkRefusedPayload>()) {
      attempt.refused = refusal->reason;
      break;
    }
  }
  return attempt;
}

// The fields carry no lengths, so their order and widths are the whole format, and one byte of
// difference makes both signatures fail. The label has 26 characters and the zero byte follows it,
// so the owner starts at offset 27.
Bytes anywhereLinkMessage(const protocol::Uuid& owner, ByteView nonce, const protocol::Uuid& macID,
                          ByteView macIdentityKey, ByteView macAnywhereKey, const protocol::Uuid& phoneID,
                          ByteView phoneIdentityKey, ByteView phoneAnywhereKey) {
  constexpr std::string_view label = "MacTavrin-Anywhere-Link-v1";
  Bytes out(label.begin(), label.end());
  out.push_back(0);
  append(out, owner.bytes);
  append(out, nonce);
  append(out, macID.bytes);
  append(out, macIdentityKey);
  append(out, macAnywhereKey);
  append(out, phoneID.bytes);
  append(out, phoneIdentityKey);
  append(out, phoneAnywhereKey);
  out.push_back(0);
  out.push_back(2);
  return out;
}

// Returns false when there is no answer or when either raw key cannot be parsed, before any
// signature is looked at.
bool verifyAnywhereLink(const AnywhereLinkAttempt& attempt, const KnownMac& mac, const TestPhone::Identity& phone) {
  if (!attempt.response) return false;
  const auto& response = *attempt.response;
  // The identity key comes from the known Mac and not from the answer, so an answer cannot vouch
  // for itself with a key it brought along.
  auto identityKey = security::crypto::Ed25519PublicKey::fromRaw(mac.identityKey);
  auto anywhereKey = security::crypto::Ed25519PublicKey::fromRaw(response.macAnywhereKey);
  if (!identityKey || !anywhereKey) return false;
  // Owner, nonce and phone key are taken from the request, so an answer made for another nonce
  // does not verify.
  auto message = anywhereLinkMessage(attempt.request.ownerID, attempt.request.nonce, mac.id, mac.identityKey,
                                     response.macAnywhereKey, phone.deviceID, phone.key.publicKeyRaw(),
                                     attempt.request.phoneAnywhereKey);
  // The two signed messages differ only in this last byte: one ends 00 02 01, the other 00 02 02.
  // A signature made for one role therefore cannot pass for the other.
  message.push_back(1);
  if (!identityKey->verify(response.identitySignature, message)) return false;
  message.back() = 2;
  return anywhereKey->verify(response.anywhereSignature, message);
}

// True means that the sealed message was written to the socket; no reply is awaited.
bool commitAnywhereLink(TestPhone& phone, const protocol::Uuid& macCloudID, const std::string& relayURL) {
  return phone.sendSealed(ProtocolMessage::anywhereLinkCommitted({macCloudID, relayURL}));
}

bool sendAnywherePreference(TestPhone& phone, bool on) {
  return phone.sendSealed(ProtocolMessage::anywherePreference({on}));
}

// No bearer is sent, as the token is what this call obtains. Anything but a 200 with a string
// token and a parsable user identifier gives nullopt.
std::optional<PhoneAccount> signInAtBackend(const PhoneBackend& backend, const std::string& email,
                                            const std::string& password) {
  auto reply = post(backend, "/auth/v1/token?grant_type=password", {{"email", email}, {"password", password}},
                    std::nullopt);
  if (!reply || reply->status != 200 || !reply->body.is_object()) return std::nullopt;
  // The json() default turns a missing key into null, and a value of the wrong type comes back
  // unchanged, so the type tests below handle both without an exception.
  const auto token = reply->body.value("access_token", json());
  const auto user = reply->body.value("user", json::object());
  // The order matters: value() throws on anything that is not an object, so is_object() has to
  // come first. This line also proves that "id" exists before it is indexed below.
  if (!token.is_string() || !user.is_object() || !user.value("id", json()).is_string()) return std::nullopt;
  auto id = protocol::Uuid::parse(user["id"].get<std::string>());
  if (!id) return std::nullopt;
  return PhoneAccount{token.get<std::string>(), *id};
}

// Sends the fields that the Mac signed together with both signatures, so each value must be the
// one used in anywhereLinkMessage. Identifiers travel as lower-case text, binary values as
// base64url.
std::optional<AnywhereRegistration> registerMacAtBackend(const PhoneBackend& backend, const PhoneAccount& account,
                                                         const AnywhereLinkAttempt& attempt, const KnownMac& mac,
                                                         const TestPhone::Identity& phone) {
  if (!attempt.response) return std::nullopt;
  const json body{
      {"owner_id", lowerUuid(attempt.request.ownerID)},
      {"nonce", protocol::base64URLEncode(attempt.request.nonce)},
      {"mac_device_id", lowerUuid(mac.id)},
      {"mac_identity_public_key", protocol::base64URLEncode(mac.identityKey)},
      {"mac_anywhere_public_key", protocol::base64URLEncode(attempt.response->macAnywhereKey)},
      {"phone_device_id", lowerUuid(phone.deviceID)},
      {"phone_identity_public_key", protocol::base64URLEncode(phone.key.publicKeyRaw())},
      {"phone_anywhere_public_key", protocol::base64URLEncode(attempt.request.phoneAnywhereKey)},
      {"identity_sig", protocol::base64URLEncode(attempt.response->identitySignature)},
      {"anywhere_sig", protocol::base64URLEncode(attempt.response->anywhereSignature)},
  };
  auto reply = post(backend, "/functions/v1/anywhere-register", body, account.accessToken);
  if (!reply || reply->status != 200 || !reply->body.is_object()) return std::nullopt;
  const auto id = reply->body.value("mac_cloud_id", json());
  const auto relay = reply->body.value("relay_url", json());
  if (!id.is_string() || !relay.is_string()) return std::nullopt;
  auto macCloudID = protocol::Uuid::parse(id.get<std::string>());
  if (!macCloudID) return std::nullopt;
  return AnywhereRegistration{*macCloudID, relay.get<std::string>()};
}

}  // namespace phone
