#pragma once
// What the whole-host tests of a signed-in Mac share: the owner's session,
// signed in once against the fake backend and left in the host's Keychain
// (as the window's sign-in would), and the bundle settings that name the
// fake backend, its assertion keys and its test authority.
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "protocol/bytes.hpp"
#include "security/keychain/file_keychain.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/backend/fake_backend.hpp"

namespace e2e_account {

struct OwnerSession {
  std::string userID;       // lower-case UUID text
  protocol::Bytes tag;      // the account tag phones claim
  std::string accessToken;  // the bearer the host's backend calls carry
};

// Adds the user to `server` and signs it in; none when that failed.
std::optional<OwnerSession> signInOwner(backend::FakeBackend& server,
                                        const std::shared_ptr<security::KeychainBackend>& keychain,
                                        const std::string& email = "owner@example.com",
                                        const std::string& password = "correct horse battery");

// Adds the backend's settings to the bundle's Info.json (made when missing)
// and the test authority to `environment`.
void configureBundle(const std::filesystem::path& info, backend::FakeBackend& server,
                     const backend::AccountAssertions& assertions, std::map<std::string, std::string>& environment);

}  // namespace e2e_account
