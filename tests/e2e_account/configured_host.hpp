#pragma once
// The host program with a backend configuration: an account signed in at
// the fake backend ahead of the start, and a bundle of its own whose
// settings name that backend.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "protocol/uuid.hpp"
#include "security/keychain/keychain_backend.hpp"
#include "support/backend/fake_backend.hpp"

namespace e2e_input {

// Adds the user and signs in as the window would: the session lands in
// `keychain`, where the host restores it at start. The account's id; none
// when the sign-in failed.
std::optional<protocol::Uuid> signInAt(backend::FakeBackend& server,
                                       const std::shared_ptr<security::KeychainBackend>& keychain,
                                       const std::string& email, const std::string& password);

// The host program linked into `bundle`/Contents/MacOS, beside an
// Info.json of `settings`; its path.
std::filesystem::path bundledProgram(const std::filesystem::path& bundle, const nlohmann::json& settings);

}  // namespace e2e_input
