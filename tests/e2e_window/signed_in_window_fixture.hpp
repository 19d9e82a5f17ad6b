#pragma once
// The window host signed in to the fake backend: the owner's session waits in
// the host's Keychain, as the window's sign-in leaves it, and the host starts
// from a bundle of its own whose settings name the backend and its assertion
// keys.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "e2e_account/configured_host.hpp"
#include "e2e_account/signed_in_owner.hpp"
#include "e2e_window/window_fixture.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/backend/fake_backend.hpp"

namespace e2e_window {

class SignedInWindowFixture : public WindowHostFixture {
 protected:
  void SetUp() override {
    WindowHostFixture::SetUp();
    if (HasFatalFailure()) return;
    owner_ = e2e_account::signInOwner(server_, keychain_);
    ASSERT_TRUE(owner_);
  }

  // The host program from `bundle_`, trusting the backend's authority and
  // those of `authorities_`.
  std::unique_ptr<e2e_input::HostChild> startConfigured() {
    const auto program = e2e_input::bundledProgram(bundle_, bundleSettings_);
    e2e_account::configureBundle(bundle_ / "Contents" / "Info.json", server_, assertions_, environment_);
    if (!authorities_.empty()) {
      const auto anchor = root_ / "authorities.pem";
      std::ofstream out(anchor);
      out << std::ifstream(server_.caFile()).rdbuf() << '\n';
      for (const auto& file : authorities_) out << std::ifstream(file).rdbuf() << '\n';
      environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = anchor.string();
    }
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                  root_ / "host.log");
  }

  // The browser: a program that notes each address the host hands it.
  void recordBrowser() {
    const auto browser = root_ / "browser.sh";
    std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_.string() << "'\n";
    std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
    environment_["MACTAVRIN_TEST_BROWSER"] = browser.string();
  }
  // The addresses the browser was handed, in order.
  std::vector<std::string> opened() const {
    std::vector<std::string> lines;
    std::ifstream in(opened_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  backend::FakeBackend server_{root_ / "backend"};
  backend::AccountAssertions assertions_;
  std::optional<e2e_account::OwnerSession> owner_;
  std::filesystem::path bundle_ = root_ / "MacTavrin.app";
  // The bundle's settings before the backend's are added.
  nlohmann::json bundleSettings_ = {{"CFBundleName", "MacTavrin"}};
  std::vector<std::filesystem::path> authorities_;
  std::filesystem::path opened_ = root_ / "opened.txt";
};

}  // namespace e2e_window
