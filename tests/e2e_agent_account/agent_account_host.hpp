#pragma once
// The host program in a bundle of its own with the real launcher and the
// fake runtime, signed in to the fake backend (which registers the Mac's
// agent key), on a display of its own with its window closed, and one
// trusted phone of the owner's account that authenticates with an account
// assertion of a chosen lifetime.
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "e2e_account/signed_in_owner.hpp"
#include "e2e_input/host_fixture.hpp"
#include "support/backend/account_assertions.hpp"
#include "support/backend/fake_agent_gateway.hpp"
#include "support/backend/fake_backend.hpp"
#include "support/phone/test_phone.hpp"
#include "support/xvfb.hpp"

namespace e2e_agent_account {

class AgentAccountHost : public e2e_input::HostFixture {
 protected:
  AgentAccountHost();
  void SetUp() override;
  void TearDown() override;

  // The copy of the host in the bundle, started; the first start (or a
  // start after a kill) waits until it is signed in and its agent is ready.
  void startHost();
  // SIGKILL to the host, and the end of the launcher and runtime it left.
  void killHostAndAgent();
  bool logShows(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(15));

  // The phone, authenticated for the owner's account with an assertion
  // that ends `lifetime` from now, once its first status arrived.
  std::unique_ptr<phone::TestPhone> connectPhone(std::chrono::seconds lifetime);
  // A phone's task for the agent.
  static bool sendTask(phone::TestPhone& phone, const std::string& task, const std::string& goal);
  // True once the phone hears that the agent acts for it: the agent's first
  // lines of its task have reached the host.
  static bool untilAgentActs(phone::TestPhone& phone);
  // A line the fake runtime sends on its control connection.
  void script(const nlohmann::json& line);
  // Every line the host sent the current runtime on its socket.
  std::vector<nlohmann::json> agentLines() const;
  // The agent's id of the phone.
  std::string phoneAgentID() const;

  backend::FakeBackend server{root_ / "backend"};
  backend::AccountAssertions assertions;
  backend::FakeAgentGateway gateway{server};
  std::optional<e2e_account::OwnerSession> owner;
  phone::TestPhone::Identity ada;
  std::optional<phone::KnownMac> mac;
  std::uint16_t port = 0;
  testsupport::Xvfb xvfb;
  std::filesystem::path bundle = root_ / "MacTavrin.app";
  std::filesystem::path records = root_ / "records";

 private:
  std::string runtimePid_;
};

}  // namespace e2e_agent_account
