/*
 * Signs an account in and hands back only its parsed id, and lays out a bundle that holds the
 * program and its settings.
 */
#include "e2e_account/configured_host.hpp"

#include <fstream>

#include "e2e_account/signed_in_owner.hpp"

namespace e2e_input {

namespace fs = std::filesystem;

std::optional<protocol::Uuid> signInAt(backend::FakeBackend& server,
                                       const std::shared_ptr<security::KeychainBackend>& keychain,
                                       const std::string& email, const std::string& password) {
  const auto owner = e2e_account::signInOwner(server, keychain, email, password);
  if (!owner) return std::nullopt;
  return protocol::Uuid::parse(owner->userID);
}

fs::path bundledProgram(const fs::path& bundle, const nlohmann::json& settings) {
  fs::create_directories(bundle / "Contents" / "MacOS");
  const auto program = bundle / "Contents" / "MacOS" / "mactavrin";
  std::error_code error;
  // A hard link cannot cross file systems, for instance; the error code keeps such a failure from
  // throwing, and the copy takes over.
  fs::create_hard_link(MACTAVRIN_PATH, program, error);
  if (error) fs::copy_file(MACTAVRIN_PATH, program, fs::copy_options::overwrite_existing);
  std::ofstream(bundle / "Contents" / "Info.json") << settings.dump();
  return program;
}

}  // namespace e2e_input
