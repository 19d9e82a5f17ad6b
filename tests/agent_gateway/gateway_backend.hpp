/*
 * Plays the backend for the gateway tests, with one small state shared by three routes. A test
 * fills accounts and calls install(). Registering then stores a key under a new Mac ID, a token
 * request is checked against that stored key, and a revoke removes it, so a token can be had only
 * between the two. Refused signatures are collected by route name for the test to read.
 */
#pragma once
// The gateway routes of the TLS fake: which account each access token
// belongs to and which key each Mac ID holds; every signature is checked
// from the bytes the fake rebuilds itself.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "agent/agent_gateway_control_plane.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/backend/fake_backend.hpp"

namespace gatewaytest {

using nlohmann::json;

// The backend's side: who each access token belongs to, and the keys
// registered under each Mac ID.
struct GatewayBackend {
  std::map<std::string, protocol::Uuid> accounts;
  std::map<protocol::Uuid, protocol::Bytes> registered;
  std::vector<std::string> badSignatures;
  // Read for each token answer, so a test can change it between two requests to set how long the
  // next token lasts.
  std::int64_t expiresAt = 1'900'000'000;

  // Gives nullopt for a field that is absent or not a string, and passes on what the decoder
  // returns otherwise. The contains() test must come first, since reading an absent key from a
  // const json object is undefined.
  static std::optional<protocol::Bytes> decode(const json& body, const char* key) {
    if (!body.contains(key) || !body[key].is_string()) return std::nullopt;
    return protocol::base64URLDecode(body[key].get<std::string>());
  }

  // The handlers keep a plain this, so the object must stay in place and outlive the server's use
  // of the routes.
  void install(backend::FakeBackend& server) {
    server.route("POST", "/functions/v1/agent-register", [this](const backend::Request& r) {
      auto account = accounts.find(r.bearer().value_or(""));
      if (account == accounts.end()) return backend::Answer::empty(401);
      auto body = r.json();
      auto key = decode(body, "agent_public_key");
      auto id = decode(body, "request_id");
      auto sig = decode(body, "sig");
      auto publicKey = key ? security::crypto::Ed25519PublicKey::fromRaw(*key) : std::nullopt;
      // The order matters: a public key implies that key holds a value, and id, sig and iat are
      // tested before verify() uses them. An absent iat reads as null and is refused as not a
      // number.
      if (!publicKey || !id || id->size() != 16 || !sig || !body["iat"].is_number_unsigned() ||
          !publicKey->verify(*sig, agent::registerCanonicalBytes(account->second, *key, *id,
                                                                 body["iat"].get<std::uint64_t>()))) {
        badSignatures.push_back("register");
        return backend::Answer::json(403, {{"error", "bad_signature"}});
      }
      // Each registration gets a fresh ID, so registering again adds an entry and leaves the
      // earlier one in place.
      auto macID = protocol::Uuid::random();
      registered[macID] = *key;
      return backend::Answer::json(200, {{"mac_id", macID.uuidString()}});
    });
    server.route("POST", "/functions/v1/agent-token", [this](const backend::Request& r) {
      if (!accounts.contains(r.bearer().value_or(""))) return backend::Answer::empty(401);
      auto body = r.json();
      auto macID = body["mac_id"].is_string() ? protocol::Uuid::parse(body["mac_id"].get<std::string>()) : std::nullopt;
      // An unknown Mac is answered before the signature is looked at, so it adds nothing to
      // badSignatures.
      if (!macID || !registered.contains(*macID)) return backend::Answer::empty(404);
      auto id = decode(body, "request_id");
      auto sig = decode(body, "sig");
      auto publicKey = security::crypto::Ed25519PublicKey::fromRaw(registered[*macID]);
      if (!id || !sig || !body["iat"].is_number_unsigned() ||
          !publicKey->verify(*sig, agent::tokenCanonicalBytes(*macID, *id, body["iat"].get<std::uint64_t>()))) {
        badSignatures.push_back("token");
        return backend::Answer::json(403, {{"error", "bad_signature"}});
      }
      return backend::Answer::json(200, {{"token", "gw-token-secret"}, {"expires_at", expiresAt}});
    });
    server.route("POST", "/rest/v1/rpc/agent_revoke_mac", [this](const backend::Request& r) {
      // An ID that is unreadable or not registered removes nothing and still gets 204, so a
      // repeated revoke succeeds.
      auto macID = protocol::Uuid::parse(r.json().value("p_mac_id", ""));
      if (macID) registered.erase(*macID);
      return backend::Answer::empty(204);
    });
  }
};

}  // namespace gatewaytest
