#pragma once
// The signed-in window host with the fake agent runtime in its bundle, which
// can be set to work on a task of the owner's paired phone, and an update
// feed at a fake update host that can offer a signed 2.0 whose program only
// notes that it ran: the set-up under which an update waits for the task and
// the window asks before stopping it. Needs the test's BRENNIX_PATH and
// FAKE_AGENT_SCRIPT.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "agent/agent_device_authorizations.hpp"
#include "e2e_window/signed_in_window_fixture.hpp"
#include "e2e_window/window_accounts.hpp"
#include "platform/linux/update/linux_update_layer.hpp"
#include "platform/user_defaults.hpp"
#include "security/crypto.hpp"
#include "security/keychain/keychain_store.hpp"
#include "security/trusted_device_store.hpp"
#include "support/agent/fake_agent_runtime.hpp"
#include "support/backend/fake_billing.hpp"
#include "support/backend/fake_update_server.hpp"
#include "support/base64.hpp"
#include "support/tar_archive.hpp"
#include "support/wait_for.hpp"

namespace e2e_window {

// Now, as the agent runtime stamps its lines.
inline std::string agentStamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &utc);
  return text;
}

class AgentWindowFixture : public SignedInWindowFixture {
 protected:
  void SetUp() override {
    SignedInWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    billing_.setStatusForAnyToken(freeAccount());
    // The agent runtime: the built launcher with the fake runtime in its place.
    testsupport::installFakeAgentRuntime(bundle_, root_ / "records", BRENNIX_PATH, FAKE_AGENT_SCRIPT, environment_);
    // The bundle's settings as the build ships them, the backend's added.
    bundleSettings_ = testsupport::shippedBundleSettings(MACTAVRIN_PATH);
    ASSERT_TRUE(bundleSettings_.is_object());
  }

  // The running program is 1.0; the feed offers 2.0, signed with the key the
  // bundle names. No background check: only the owner's asks.
  void offerUpdate() {
    const auto signer = security::crypto::Ed25519PrivateKey::generate();
    const auto archive = testsupport::makeArchive(
        {{"Contents/MacOS/mactavrin", testsupport::ArchiveEntry::file,
          "#!/bin/sh\necho \"$0\" > '" + relaunched_.string() + "'\n", 0755},
         {"Contents/Info.json", testsupport::ArchiveEntry::file,
          nlohmann::json{{"CFBundleName", "MacTavrin"}, {"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "200"}}
              .dump(),
          0644}});
    const auto signature =
        signer.sign(protocol::ByteView(reinterpret_cast<const std::uint8_t*>(archive.data()), archive.size()));
    ASSERT_TRUE(signature);
    const nlohmann::json feed = {
        {"items",
         {{{"version", "200"},
           {"shortVersion", "2.0"},
           {"description", "<li>New</li>"},
           {"url", updateHost_.url(archivePath)},
           {"length", archive.size()},
           {"edSignature", testsupport::encodeBase64(std::string(signature->begin(), signature->end()))}}}}};
    updateHost_.serve(feedPath, {.body = feed.dump(), .contentType = "application/json"});
    updateHost_.serve(archivePath, {.body = archive});
    bundleSettings_["CFBundleShortVersionString"] = "1.0";
    bundleSettings_["CFBundleVersion"] = "100";
    bundleSettings_["MacTavrinUpdateFeedURL"] = updateHost_.url(feedPath);
    bundleSettings_["MacTavrinUpdatePublicEDKey"] =
        testsupport::encodeBase64(std::string(signer.publicKeyRaw().begin(), signer.publicKeyRaw().end()));
    authorities_.push_back(updateHost_.caFile());
    platform::UserDefaults defaults(std::filesystem::path(environment_.at("XDG_CONFIG_HOME")) / "MacTavrin" /
                                    "defaults.json");
    ASSERT_TRUE(defaults.setBoolean(platform::update::automaticChecksKey, false));
  }

  // A phone of the owner's account, paired before.
  void trustOwnersPhone() {
    security::TrustedDeviceStore store(
        security::KeychainStore(std::string(security::trustedDevicesService), std::nullopt, keychain_));
    security::PairedDeviceRecord record;
    record.id = ownersPhone_.deviceID;
    record.name = "Ana's phone";
    record.model = ownersPhone_.model;
    record.publicKey = ownersPhone_.key.publicKeyRaw();
    record.accountTag = owner_->tag;
    ASSERT_TRUE(store.save(record).has_value());
  }

  // Once the host has started the agent runtime: it works on a task of the
  // owner's phone, and goes on until told to stop.
  bool agentWorks() {
    if (!testsupport::waitFor([&] { return agentHeardCount("agent.permissions") > 0; }, std::chrono::seconds(40)))
      return false;
    const auto device = agent::agentDeviceID(ownersPhone_.key.publicKeyRaw());
    agentSays({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "received"}, {"device_id", device},
               {"goal", "tidy the downloads"}, {"ts", agentStamp()}});
    agentSays({{"type", "agent.activity"}, {"task_id", "t1"}, {"event", "acting"}, {"device_id", device},
               {"activity", "working"}, {"detail", "Open the Downloads folder"}, {"ts", agentStamp()}});
    return true;
  }

  std::size_t agentHeardCount(const std::string& type) const {
    return testsupport::fakeAgentHeardCount(root_ / "records", type);
  }
  // A line the fake agent runtime sends on its control connection next.
  void agentSays(const nlohmann::json& line) const {
    std::ofstream out(root_ / "records" / "control-script", std::ios::app);
    out << line.dump() << "\n";
  }
  // Whether the installed update's program has run: the host relaunched.
  bool relaunched() const { return std::filesystem::exists(relaunched_); }

  static constexpr const char* feedPath = "/appcast.json";
  static constexpr const char* archivePath = "/MacTavrin-2.0.tar.gz";

  backend::FakeBilling billing_{server_};
  backend::FakeUpdateServer updateHost_{root_ / "updates"};
  phone::TestPhone::Identity ownersPhone_;
  std::filesystem::path relaunched_ = root_ / "relaunched";
};

// The same, with the update on offer and the owner's phone paired from the start.
class AgentUpdateWindowFixture : public AgentWindowFixture {
 protected:
  void SetUp() override {
    AgentWindowFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(offerUpdate());
    ASSERT_NO_FATAL_FAILURE(trustOwnersPhone());
  }
};

}  // namespace e2e_window
