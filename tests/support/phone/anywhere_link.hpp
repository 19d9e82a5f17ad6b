#pragma once
// The phone's side of linking a Mac for Anywhere use: the request over an
// authenticated control session, checking the Mac's signed answer, the
// phone's own account and registration of the Mac at the backend, the
// commit, and the Anywhere switch.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "protocol/payloads/anywhere.hpp"
#include "support/phone/test_phone.hpp"

namespace phone {

struct AnywhereLinkAttempt {
  protocol::AnywhereLinkRequestPayload request;
  std::optional<protocol::AnywhereLinkResponsePayload> response;
  std::optional<protocol::AnywhereLinkRefusedPayload::Reason> refused;
};

// Sends a request with a fresh nonce and `phoneAnywhereKey`'s public key and
// reads sealed messages until the Mac answers or refuses (others are read
// past); neither is set when nothing came in time.
AnywhereLinkAttempt requestAnywhereLink(TestPhone& phone, const protocol::Uuid& owner,
                                        const security::crypto::Ed25519PrivateKey& phoneAnywhereKey,
                                        std::chrono::milliseconds timeout = 10s);

// The bytes both of the Mac's signatures cover, built on the phone's side:
// the label and 0x00, the owner, the nonce, each side (identifier, identity
// key, Anywhere key), then 0x00 0x02.
Bytes anywhereLinkMessage(const protocol::Uuid& owner, ByteView nonce, const protocol::Uuid& macID,
                          ByteView macIdentityKey, ByteView macAnywhereKey, const protocol::Uuid& phoneID,
                          ByteView phoneIdentityKey, ByteView phoneAnywhereKey);
// Both signatures of the answer: the identity one with the key the phone
// paired with (role byte 1), the Anywhere one with the key in the answer
// (role byte 2).
bool verifyAnywhereLink(const AnywhereLinkAttempt& attempt, const KnownMac& mac, const TestPhone::Identity& phone);

bool commitAnywhereLink(TestPhone& phone, const protocol::Uuid& macCloudID, const std::string& relayURL);
bool sendAnywherePreference(TestPhone& phone, bool on);

// The backend as the phone's app knows it: its host ("127.0.0.1:<port>"),
// the one authority it trusts here, and the app's publishable key.
struct PhoneBackend {
  std::string host;
  std::filesystem::path caFile;
  std::string apiKey;
};

// The phone's own sign-in to its account.
struct PhoneAccount {
  std::string accessToken;
  protocol::Uuid userID;
};
std::optional<PhoneAccount> signInAtBackend(const PhoneBackend& backend, const std::string& email,
                                            const std::string& password);

// The phone registers the Mac it linked: the backend checks the Mac's
// signatures and gives the Mac's cloud identifier and relay address.
struct AnywhereRegistration {
  protocol::Uuid macCloudID;
  std::string relayURL;
};
std::optional<AnywhereRegistration> registerMacAtBackend(const PhoneBackend& backend, const PhoneAccount& account,
                                                         const AnywhereLinkAttempt& attempt, const KnownMac& mac,
                                                         const TestPhone::Identity& phone);

}  // namespace phone
