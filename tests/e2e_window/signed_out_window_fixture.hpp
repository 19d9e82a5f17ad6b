#pragma once
// The window host configured for the fake backend and signed out: it opens
// on the sign-in screen, and the backend mails the codes the tests type.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_account/configured_host.hpp"
#include "e2e_window/window_fixture.hpp"
#include "support/backend/fake_backend.hpp"

namespace e2e_window {

class SignedOutWindowFixture : public WindowHostFixture {
 protected:
  // The host program in a bundle of its own whose settings name the fake
  // backend, trusting the backend's authority.
  std::unique_ptr<e2e_input::HostChild> startSignedOut() {
    const auto program = e2e_input::bundledProgram(
        bundle_, {{"CFBundleName", "MacTavrin"},
                  {"MacTavrinSupabaseHost", server_.host()},
                  {"MacTavrinSupabasePublishableKey", backend::FakeBackend::publishableKey}});
    environment_["MACTAVRIN_TEST_TRUST_ANCHOR"] = server_.caFile().string();
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{program.string()}, environment_,
                                                  root_ / "host.log");
  }

  // The sign-in screen as it first shows, with both of its ways in.
  static bool signInShown(const nlohmann::json& t) {
    return t["visible"] == true && item(t, "Continue with email", buttonRole) &&
           item(t, "Continue with Google", buttonRole);
  }

  backend::FakeBackend server_{root_ / "backend"};
  std::filesystem::path bundle_ = root_ / "MacTavrin.app";
};

}  // namespace e2e_window
