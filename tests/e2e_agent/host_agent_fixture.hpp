#pragma once
// The host program with its agent, from a copy of the host's bundle: the real
// launcher with the fake runtime in the runtime's place, or the fake in the
// launcher's place; what the fake hears and does is recorded in records/.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "agent/agent_device_authorizations.hpp"
#include "e2e_input/host_fixture.hpp"
#include "support/phone/test_phone.hpp"
#include "support/text_file.hpp"
#include "support/wait_for.hpp"

namespace e2e_agent {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testsupport::readText;

class HostAgent : public e2e_input::HostFixture {
 protected:
  HostAgent() {
    bundle = root_ / "MacTavrin.app";
    helper = bundle / "Contents/Helpers/MacTavrin Agent.app";
    fs::create_directories(bundle / "Contents/MacOS");
    fs::create_directories(helper / "Contents/MacOS");
    fs::create_directories(root_ / "records");
    // Copies: both programs find their bundles from their own executables.
    fs::copy_file(MACTAVRIN_PATH, bundle / "Contents/MacOS/mactavrin");
    fs::copy_file(HOST_INFO_PATH, bundle / "Contents/Info.json");
    environment_["FAKE_AGENT_DIR"] = (root_ / "records").string();
    environment_["FAKE_AGENT_MODE"] = "serve";
  }

  void realLauncherWithFakeRuntime() {
    fs::copy_file(BRENNIX_PATH, helper / "Contents/MacOS/Brennix");
    fs::create_directories(helper / "Contents/Resources/python/bin");
    fs::copy_file(FAKE_AGENT_SCRIPT, helper / "Contents/Resources/python/bin/python3.12");
  }
  void fakeLauncher() { fs::copy_file(FAKE_AGENT_SCRIPT, helper / "Contents/MacOS/Brennix"); }

  std::unique_ptr<e2e_input::HostChild> startCopy() {
    return std::make_unique<e2e_input::HostChild>(std::vector<std::string>{(bundle / "Contents/MacOS/mactavrin").string()},
                                                  environment_, root_ / "host.log");
  }
  // The first start record of a process whose argv[0] ends with `program`.
  std::optional<nlohmann::json> started(const std::string& program, std::chrono::milliseconds limit = 15s) {
    std::optional<nlohmann::json> found;
    testsupport::waitFor([&] {
      for (const auto& entry : fs::directory_iterator(root_ / "records")) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        auto record = nlohmann::json::parse(in, nullptr, false);
        if (record.is_discarded()) continue;
        if (record["argv"][0].get<std::string>().ends_with(program)) found = record;
      }
      return found.has_value();
    }, limit);
    return found;
  }
  static std::string pidOf(const fs::path& records, const std::string& kind) {
    for (const auto& entry : fs::directory_iterator(records)) {
      auto name = entry.path().filename().string();
      if (name.starts_with(kind)) return name.substr(kind.size(), name.find('.') - kind.size());
    }
    return {};
  }
  // With the real launcher and the fake runtime: trusts `ada`, starts the
  // host, waits until the agent's control channel asks for its permissions
  // and authenticates Ada's phone; none, the failure reported, when a step
  // fails. `agentPid` is then the runtime's process.
  std::unique_ptr<phone::TestPhone> startWithAdaOnceTheAgentAsks(const phone::TestPhone::Identity& ada,
                                                                  std::string& agentPid) {
    realLauncherWithFakeRuntime();
    const auto mac = macIdentity();
    if (!mac || !trust(ada)) {
      ADD_FAILURE() << "no Mac identity, or Ada not trusted";
      return nullptr;
    }
    const auto port = listenOnFreePort();
    host_ = startCopy();
    if (!testsupport::waitFor([&] { return log().find("Agent ready in") != std::string::npos; }, 15s)) {
      ADD_FAILURE() << "the agent was never ready\n" << log();
      return nullptr;
    }
    const auto records = root_ / "records";
    agentPid = pidOf(records, "start-");
    // The control connection asks for the agent's permissions.
    if (!testsupport::waitFor(
            [&] {
              return readText(records / ("socket-" + agentPid + ".log")).find("agent.permissions") != std::string::npos;
            },
            10s)) {
      ADD_FAILURE() << "the agent never asked for its permissions\n" << log();
      return nullptr;
    }
    auto phone = connectWhenListening(port, ada);
    if (!phone || !phone->authenticateSession(*mac).authenticated()) {
      ADD_FAILURE() << "Ada's phone was not authenticated\n" << log();
      return nullptr;
    }
    return phone;
  }
  std::map<std::string, std::string> authorizedNames() {
    std::map<std::string, std::string> names;
    auto file = agent::AgentDeviceAuthorizations::decode(
        readText(root_ / "home/Library/Application Support/Brennix/paired-devices.json"));
    if (!file) return names;
    for (const auto& [id, entry] : file->devices) names[id] = entry.name;
    return names;
  }

  fs::path bundle;
  fs::path helper;
};

}  // namespace e2e_agent
