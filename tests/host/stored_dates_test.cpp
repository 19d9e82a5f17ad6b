// Dates read back from files and peers are numbers anyone could have
// written: one out of every calendar's range is refused, never converted.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "agent/agent_device_authorizations.hpp"
#include "files/peer_profile_store.hpp"
#include "live_activity/registration_file.hpp"
#include "platform/clock.hpp"
#include "platform/file_io.hpp"
#include "protocol/uuid.hpp"
#include "security/paired_device_record.hpp"

namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path root;
  TempFolder() {
    char pattern[] = "/tmp/stored-dates-XXXXXX";
    // mkdtemp() fills in the X's and creates the folder, so each object has a folder of its own.
    root = ::mkdtemp(pattern);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
};

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // Truncating lets a test rewrite the same path in a loop without remains of a longer text. The
  // file is closed at the end of the statement, so a load that follows reads it complete.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Numbers as a file may spell them: far out of range both ways, the largest
// double, and integers that do not fit in 64 bits or sit at their edges.
const char* const hostileJSONNumbers[] = {
    "1e300", "-1e300", "1.7976931348623157e308", "-1.7976931348623157e308", "18446744073709551615",
    "-9223372036854775808", "9223372036854775807", "123456789012345678901234567890", "8000000001",
};

TEST(StoredDates, TheOneConversionRefusesWhatNoCalendarHolds) {
  // NaN needs a case of its own because it compares false with any bound, so a plain "greater than
  // the limit" test would let it through. The last value lies one percent past the limit.
  const double hostile[] = {1e300,
                            -1e300,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::lowest(),
                            1.8446744073709552e19,
                            -9.223372036854775808e18,
                            platform::referenceDateLimitSeconds * 1.01};
  for (double seconds : hostile) EXPECT_FALSE(platform::fromReferenceDate(seconds)) << seconds;

  // Dates in range keep their whole seconds exactly, either side of 2001.
  const double kept[] = {0, 1, -1, 788918400.5, -978307200, platform::referenceDateLimitSeconds,
                         -platform::referenceDateLimitSeconds};
  for (double seconds : kept) {
    const auto date = platform::fromReferenceDate(seconds);
    ASSERT_TRUE(date) << seconds;
    // Compared with a tolerance, as the value passes through the clock's own representation and
    // back to a double.
    EXPECT_NEAR(platform::secondsSinceReferenceDate(*date), seconds, 1e-6);
  }
}

TEST(StoredDates, APeerProfileWithAnOutOfRangeDateIsSkippedAndTheOthersLoad) {
  // Each spelling gets a new folder with one good and one bad profile, so a loader that gave up at
  // the first bad file would lose the good one in some directory orders.
  for (const char* number : hostileJSONNumbers) {
    SCOPED_TRACE(number);
    TempFolder folder;
    const auto good = protocol::Uuid::random();
    const auto bad = protocol::Uuid::random();
    writeText(folder.root / (good.uuidString() + ".json"), R"({"name":"Ann's phone","updatedAt":788918400})");
    // The number is spliced in without quotes, so the parser meets exactly this spelling,
    // including those too large for a 64-bit integer.
    writeText(folder.root / (bad.uuidString() + ".json"),
              std::string(R"({"name":"Bob's phone","updatedAt":)") + number + "}");
    files::PeerProfileStore store(folder.root);
    store.loadAll();
    // Entries are found by the identifier that forms the file's name; the JSON holds none.
    EXPECT_TRUE(store.entries().contains(good));
    EXPECT_FALSE(store.entries().contains(bad));
    // The damaged file is left for the owner's next save to replace.
    EXPECT_TRUE(fs::exists(folder.root / (bad.uuidString() + ".json")));
  }
}

TEST(StoredDates, ALiveActivityRegistrationWithAnOutOfRangeDateIsNotRestored) {
  TempFolder folder;
  const auto path = folder.root / "LiveActivities.json";
  live_activity::LiveActivityRegistrationFile file(path);
  live_activity::SavedRegistration saved;
  saved.device = protocol::Uuid::random();
  saved.taskID = "task-1";
  saved.token = protocol::Bytes{1, 2, 3, 4};
  saved.bundleID = "dev.tavrin.phone";
  saved.sentAt = 1.7e9;
  saved.since = *platform::fromReferenceDate(788918400);
  file.save({saved});
  // Shows that the file loads with its proper date. Without this, the empty results below could
  // come from any other fault in the record.
  ASSERT_EQ(file.load().size(), 1u);
  const auto bytes = platform::readFile(path);
  ASSERT_TRUE(bytes);
  const std::string text(bytes->begin(), bytes->end());
  // Cuts out the value between the key and the next comma or brace. The rest of the record stays
  // as save() wrote it, so only the date can be the cause of a refusal.
  const auto at = text.find("\"since\":");
  ASSERT_NE(at, std::string::npos);
  const auto end = text.find_first_of(",}", at);
  for (const char* number : hostileJSONNumbers) {
    SCOPED_TRACE(number);
    // Built from the untouched original text in each pass, so no replacement carries over into the
    // next.
    writeText(path, text.substr(0, at) + "\"since\":" + number + text.substr(end));
    EXPECT_TRUE(file.load().empty());
  }
}

// Unlike the stores above, the list does not drop the device: it keeps the entry and shows the
// start of 1970 for a time that cannot be converted.
TEST(StoredDates, TheAgentsListGetsAFixedDateForAPairingTimeOutOfRange) {
  security::PairedDeviceRecord record;
  record.id = protocol::Uuid::random();
  record.name = "Ann's phone";
  record.publicKey = protocol::Bytes(32, 7);
  const double hostile[] = {1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(), 1.8446744073709552e19};
  for (double seconds : hostile) {
    record.pairedAt = seconds;
    EXPECT_EQ(agent::AgentDeviceAuthorizations::entryFor(record).pairedAt, "1970-01-01T00:00:00Z") << seconds;
  }
  // 788918400 seconds are 9131 days of 86400 seconds, which is 25 years with 6 leap days, counted
  // from the start of 2001. That gives the first day of 2026.
  record.pairedAt = 788918400;
  EXPECT_EQ(agent::AgentDeviceAuthorizations::entryFor(record).pairedAt, "2026-01-01T00:00:00Z");
}

}  // namespace
