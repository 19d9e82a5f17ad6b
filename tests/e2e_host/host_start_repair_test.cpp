// What a crash left behind is mended by the next start of the host program:
// the binding of a phone whose forget was cut short goes, the temporaries
// of every store go, and a stored date out of any calendar's range is refused
// without harm.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "account/remote_access_bindings.hpp"
#include "e2e_input/host_fixture.hpp"
#include "platform/file_io.hpp"
#include "support/phone/test_phone.hpp"

namespace {

namespace fs = std::filesystem;

using HostStart = e2e_input::HostFixture;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST_F(HostStart, ABindingWithoutATrustedPhoneAndTheStoresTemporariesAreGoneOnceItListens) {
  phone::TestPhone::Identity identity;
  ASSERT_TRUE(trust(identity));
  const auto forgotten = protocol::Uuid::random();
  const auto hostData = root_ / "data" / "dev.tavrin.brennix.host";
  const auto bindingsFile = hostData / "remote-access.json";
  account::RemoteAccessBindings::Contents planted;
  planted.devices[identity.deviceID] = protocol::Bytes(16, 1);
  planted.devices[forgotten] = protocol::Bytes(16, 1);
  planted.claimants.insert(forgotten);
  writeText(bindingsFile, account::RemoteAccessBindings::encode(planted));

  const fs::path temporaries[] = {
      hostData / ".LiveActivities.json.tmp-Ab12Cd",
      hostData / ".remote-access.json.tmp-Ab12Cd",
      hostData / "PeerProfiles" / ".0B3F8C1E-0000-4000-8000-000000000001.json.tmp-Ab12Cd",
      root_ / "home" / "Library" / "Application Support" / "Brennix" / ".paired-devices.json.tmp-Ab12Cd",
  };
  for (const auto& path : temporaries) writeText(path, R"({"devices":{},"version":1})");
  // A profile whose date no calendar holds.
  writeText(hostData / "PeerProfiles" / (identity.deviceID.uuidString() + ".json"),
            R"({"name":"Ann's phone","updatedAt":1e300})");

  auto phone = startAndAuthenticate();
  ASSERT_TRUE(phone) << log();

  account::RemoteAccessBindings::Contents expected;
  expected.devices[identity.deviceID] = protocol::Bytes(16, 1);
  EXPECT_EQ(account::RemoteAccessBindings::loadFile(bindingsFile), expected)
      << protocol::toString(platform::readFile(bindingsFile).value_or(protocol::Bytes{})) << "\n"
      << log();
  for (const auto& path : temporaries) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(stopsCleanly()) << log();
}

}  // namespace
