// The host program signed in to the fake backend on a desktop whose keyring
// (gnome-keyring on a private session bus) runs: the secrets that were in
// files before move into the keyring at the start, the host works from
// there (a trusted phone comes in, the account's session is restored), and
// the identity the host makes lives there too; no item stays in a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "account/account_auth_service.hpp"
#include "e2e_account/configured_host.hpp"
#include "e2e_input/host_fixture.hpp"
#include "platform/linux/secret_service/secret_service_keychain.hpp"
#include "security/identity.hpp"
#include "security/keychain/keychain_store.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/phone/test_phone.hpp"
#include "support/private_bus.hpp"
#include "support/test_keyring.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KeyringHost : public e2e_input::HostFixture {
 protected:
  backend::FakeBackend server{root_ / "backend"};
  testsupport::PrivateBus bus;
  testsupport::TestKeyring keyring{bus, root_ / "keyring"};

  std::unique_ptr<e2e_input::HostChild> startConfigured() {
    const nlohmann::json info = {
        {"CFBundleName", "MacTavrin"},
        {"MacTavrinSupabaseHost", server.host()},
        {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey},
    };
    const auto program = e2e_input::bundledProgram(root_ / "MacTavrin.app", info);
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server.caFile().string();
    environment_["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                  root_ / "host.log");
  }

  bool logShows(const std::string& text, std::chrono::milliseconds limit = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(KeyringHost, TheSecretsMoveIntoTheKeyringAndTheHostWorksFromThere) {
  ASSERT_TRUE(keyring.running());
  // Signed in and paired while the secrets were in files.
  ASSERT_TRUE(e2e_input::signInAt(server, keychain_, "owner@example.com", "correct horse battery"));
  phone::TestPhone::Identity ours;
  ASSERT_TRUE(trust(ours));
  ASSERT_FALSE(keychain_->allItems().empty());

  const auto port = listenOnFreePort();
  host_ = startConfigured();
  ASSERT_TRUE(logShows("into the desktop's keyring")) << log();
  ASSERT_TRUE(logShows("remote access: signed in")) << log();

  // The test reads the keyring as the host does.
  bus.exportEnvironment();
  std::shared_ptr<security::KeychainBackend> desktop = platform::secret_service::SecretServiceKeychain::connect();
  ASSERT_TRUE(desktop);
  security::KeychainIdentityItemStore identities(
      security::KeychainStore(std::string(security::identityService), std::nullopt, desktop));
  const auto identity = security::LocalIdentity::load(identities);
  ASSERT_TRUE(identity) << log();
  const auto tokens =
      security::KeychainStore(std::string(account::accountKeychainService), std::nullopt, desktop).accounts();
  ASSERT_TRUE(tokens);
  EXPECT_FALSE(tokens->empty());

  // The trusted phone, known only from the keyring now, comes in with the
  // identity found there.
  auto phone = connectWhenListening(port, ours);
  ASSERT_TRUE(phone) << log();
  auto exchange = phone->authenticateSession(phone::KnownMac{identity->deviceID, identity->publicKey()});
  ASSERT_TRUE(exchange.authenticated()) << exchange.reason() << "\n" << log();

  EXPECT_TRUE(stopsCleanly()) << log();
  // Nothing secret is left in a file, and nothing secret reached the log.
  EXPECT_TRUE(keychain_->allItems().empty());
  const auto text = log();
  security::KeychainStore tokenStore(std::string(account::accountKeychainService), std::nullopt, desktop);
  for (const auto& name : *tokens) {
    const auto value = tokenStore.read(name);
    ASSERT_TRUE(value && *value) << name;
    const auto stored = nlohmann::json::parse((*value)->begin(), (*value)->end(), nullptr, false);
    std::vector<std::string> secrets;
    if (stored.is_object()) {
      for (const auto& [key, field] : stored.items())
        if (field.is_string() && field.get<std::string>().size() >= 16) secrets.push_back(field.get<std::string>());
    } else {
      secrets.emplace_back((*value)->begin(), (*value)->end());
    }
    for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << name;
  }
}

}  // namespace
