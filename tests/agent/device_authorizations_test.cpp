// The agent's authorizations file: what each operation writes, and when it
// writes nothing at all.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "agent/agent_device_authorizations.hpp"
#include "protocol/bytes.hpp"
#include "security/crypto.hpp"
#include "support/capturing_log_sink.hpp"
#include "support/settled_file.hpp"

namespace {

namespace fs = std::filesystem;
using agent::AgentDeviceAuthorizations;

// The key is 32 copies of one byte, so equal numbers give the same device identifier, while the
// record's own id is random on every call. Times count seconds from 2001-01-01 UTC; the default is
// 2025-03-01T10:20:30Z.
security::PairedDeviceRecord phone(std::string name, std::uint8_t key, double pairedAt = 762517230) {
  security::PairedDeviceRecord record;
  record.id = protocol::Uuid::random();
  record.name = std::move(name);
  record.publicKey = protocol::Bytes(32, key);
  record.pairedAt = pairedAt;
  return record;
}

class Authorizations : public ::testing::Test {
 protected:
  Authorizations() {
    char name[] = "/tmp/agent-auth-XXXXXX";
    root = ::mkdtemp(name);
    // The folders are not created here, so the first save has to make them.
    file = root / "Library" / "Application Support" / "Brennix" / "paired-devices.json";
  }
  ~Authorizations() override { fs::remove_all(root); }

  std::string text() const {
    std::ifstream in(file);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  }
  // A write shows as a new inode: the file is always renamed into place.
  ino_t inode() const {
    // A missing file gives 0, so creating or removing the file shows as a change too.
    struct stat info{};
    return ::stat(file.c_str(), &info) == 0 ? info.st_ino : 0;
  }
  // Once the file's last change is past the kernel's timestamp tick, a read
  // of it is kept until it changes again.
  bool settled() const { return testsupport::settledFile(file); }
  mode_t mode(const fs::path& path) const {
    struct stat info{};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
  }

  fs::path root;
  fs::path file;
};

TEST_F(Authorizations, IdentifiersAreTheLowerCaseDigestOfThePhoneKey) {
  const protocol::Bytes key(32, 1);
  const auto id = agent::agentDeviceID(key);
  // Four characters of "svl:" and 64 hex digits for the 32 bytes of the SHA-256 digest.
  EXPECT_EQ(id.size(), 68u);
  EXPECT_EQ(id, "svl:" + protocol::hexString(security::crypto::sha256(key)));
  // 0x0a must keep its leading zero, or different digests could be spelled alike.
  EXPECT_EQ(agent::sha256Hex(protocol::Bytes{0x0a, 0xff, 0x00}), "0aff00");
  // The fraction is cut off, not rounded: 30.9 seconds stay 30.
  EXPECT_EQ(agent::internetDateTime(762517230.9), "2025-03-01T10:20:30Z");
}

TEST_F(Authorizations, TheFileHasItsFormatPermissionsAndSortedKeys) {
  fs::create_directories(file.parent_path());
  // Starts wide open so that the 0700 checked below can only come from the save.
  fs::permissions(file.parent_path(), fs::perms::all);
  AgentDeviceAuthorizations auth(file);
  EXPECT_FALSE(fs::exists(file)) << "creating touches no file";
  auto a = phone("Ada's phone", 1);
  auth.upsert(a);
  const auto id = agent::agentDeviceID(a.publicKey);
  // Compares the whole text, so indentation, key order and the final newline are all part of the
  // format.
  EXPECT_EQ(text(), "{\n  \"devices\": {\n    \"" + id +
                        "\": {\n      \"name\": \"Ada's phone\",\n      \"paired_at\": \"2025-03-01T10:20:30Z\"\n    }\n  },\n"
                        "  \"version\": 1\n}\n");
  EXPECT_EQ(mode(file), 0600u);
  EXPECT_EQ(mode(file.parent_path()), 0700u) << "a folder that existed is narrowed too";
  // No temporary file stays behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Authorizations, EachOperationWritesOnlyWhatChanged) {
  AgentDeviceAuthorizations auth(file);
  auto a = phone("A", 1);
  auto b = phone("B", 2);
  auth.upsert(a);
  auto renamed = a;
  renamed.name = "A again";

  // The steps run in order on one file, each starting from what the one before left; moving one
  // changes what the later ones should expect.
  struct Step {
    const char* what;
    std::function<void()> run;
    bool writes;
    std::vector<std::string> names;  // afterwards, in identifier order
  };
  // Entries are read back in order of their digests, which the key bytes 1 and 2 don't reveal, so
  // the expected order is computed.
  auto idOrder = [&](std::vector<security::PairedDeviceRecord> records) {
    std::sort(records.begin(), records.end(), [](const auto& x, const auto& y) {
      return agent::agentDeviceID(x.publicKey) < agent::agentDeviceID(y.publicKey);
    });
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    return names;
  };
  // Upsert overwrites the name of a phone already there, while authorize leaves it alone. Records
  // a and renamed share a key and so are one entry: in {a, b, renamed} the last one wins, giving
  // "A again" as the file already says, and nothing is written. For the same reason, revoking a's
  // key removes the renamed phone.
  std::vector<Step> steps{
      {"upsert, same name and time", [&] { auth.upsert(a); }, false, {"A"}},
      {"authorize a phone already there, another name", [&] { auth.authorize(renamed); }, false, {"A"}},
      {"upsert with a new name", [&] { auth.upsert(renamed); }, true, {"A again"}},
      {"authorize a new phone", [&] { auth.authorize(b); }, true, idOrder({renamed, b})},
      {"revoke an unknown key", [&] { auth.revoke(protocol::Bytes(32, 9)); }, false, idOrder({renamed, b})},
      {"replace with the same phones", [&] { auth.replaceAll({b, renamed}); }, false, idOrder({renamed, b})},
      {"replace with a later duplicate", [&] { auth.replaceAll({a, b, renamed}); }, false, idOrder({renamed, b})},
      {"revoke one", [&] { auth.revoke(b.publicKey); }, true, {"A again"}},
      {"revoke the last", [&] { auth.revoke(a.publicKey); }, true, {}},
      {"replace with nothing on an empty file", [&] { auth.replaceAll({}); }, false, {}},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = inode();
    step.run();
    EXPECT_EQ(inode() != before, step.writes);
    std::vector<std::string> names;
    for (const auto& [id, entry] : auth.read()) names.push_back(entry.name);
    EXPECT_EQ(names, step.names);
  }
  // Revoking the last phone leaves a file with an empty object; it does not delete the file.
  EXPECT_NE(text().find("\"devices\": {}"), std::string::npos) << text();
}

// The decoded devices are kept while the file is unchanged; any other
// writer's change, in place or by a new file, is read.
TEST_F(Authorizations, AnotherWritersChangeIsReadAtOnce) {
  AgentDeviceAuthorizations auth(file);
  auth.upsert(phone("A", 1));
  ASSERT_TRUE(settled());
  // The first read of the settled file can fill the kept copy and the second can be served from
  // it, so the edit below meets a copy that is already in use.
  ASSERT_EQ(auth.read().begin()->second.name, "A");
  ASSERT_EQ(auth.read().begin()->second.name, "A");

  auto edited = text();
  // Three characters for three, so the size can't give the edit away.
  edited.replace(edited.find("\"A\""), 3, "\"Z\"");
  {
    // Opening for both reading and writing neither truncates nor replaces the file. The block
    // closes the stream, so the edit is on disk before the next read.
    std::fstream in(file, std::ios::in | std::ios::out);  // same size, same inode
    in << edited;
  }
  EXPECT_EQ(auth.read().begin()->second.name, "Z");

  ASSERT_TRUE(settled());
  ASSERT_EQ(auth.read().begin()->second.name, "Z");
  const auto other = root / "other.json";
  std::ofstream(other) << R"({"devices":{"svl:x":{"name":"Y","paired_at":"2025-03-01T10:20:30Z"}},"version":1})";
  // The rename brings in a different inode, the other way a file can change.
  fs::rename(other, file);
  ASSERT_EQ(auth.read().size(), 1u);
  EXPECT_EQ(auth.read().begin()->second.name, "Y");
  fs::remove(file);
  EXPECT_TRUE(auth.read().empty());
}

// Authorizing a phone already there writes nothing, however often; the
// entry another writer removed meanwhile is added back at once.
TEST_F(Authorizations, AuthorizingAgainWritesNothingUntilTheFileLosesThePhone) {
  AgentDeviceAuthorizations auth(file);
  auto a = phone("A", 1);
  auth.authorize(a);
  ASSERT_TRUE(settled());
  // Loads the phone into the kept copy, so the repeated calls below are tried against it.
  ASSERT_EQ(auth.read().size(), 1u);
  const auto written = inode();
  for (int i = 0; i < 3; ++i) auth.authorize(a);
  EXPECT_EQ(inode(), written);

  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // Each change takes the phone out of the file behind the object's back; a kept copy trusted too
  // long would make authorize skip the write.
  const Case cases[] = {
      {"emptied in place", [&] {
         std::ofstream(file, std::ios::trunc) << R"({"devices":{},"version":1})";
       }},
      {"replaced by another file", [&] {
         const auto other = root / "other.json";
         std::ofstream(other) << R"({"devices":{"svl:x":{"name":"Y","paired_at":"2025-03-01T10:20:30Z"}},"version":1})";
         fs::rename(other, file);
       }},
      {"removed", [&] { fs::remove(file); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Puts the phone back after the previous case; settling and reading then renew the kept copy
    // before the next change.
    auth.authorize(a);
    ASSERT_TRUE(settled());
    ASSERT_TRUE(auth.read().contains(agent::agentDeviceID(a.publicKey)));
    c.change();
    auth.authorize(a);
    EXPECT_TRUE(auth.read().contains(agent::agentDeviceID(a.publicKey)));
    // Looks at the file itself, since read alone could be answered from memory.
    EXPECT_NE(text().find("\"A\""), std::string::npos);
  }
}

TEST_F(Authorizations, AnUnreadableOrForeignFileCountsAsEmpty) {
  fs::create_directories(file.parent_path());
  struct Case {
    const char* name;
    std::string content;
  };
  auto a = phone("A", 1);
  // One bad entry is enough to discard the whole file, just as a wrong version or broken JSON
  // does.
  for (const auto& c : {Case{"version 2", R"({"devices":{},"version":2})"}, Case{"not JSON", "{"},
                        Case{"no version", R"({"devices":{}})"},
                        Case{"an entry without its time", R"({"devices":{"svl:x":{"name":"n"}},"version":1})"}}) {
    SCOPED_TRACE(c.name);
    // Truncates what the previous case left, including the phone it authorized.
    std::ofstream(file) << c.content;
    AgentDeviceAuthorizations auth(file);
    EXPECT_TRUE(auth.read().empty());
    const auto before = inode();
    auth.revoke(a.publicKey);
    EXPECT_EQ(inode(), before) << "nothing removed, nothing written";
    // The first real addition replaces the foreign content with a version 1 file holding this
    // phone alone.
    auth.authorize(a);
    ASSERT_EQ(auth.read().size(), 1u);
    EXPECT_NE(text().find("\"version\": 1"), std::string::npos);
  }
}

TEST_F(Authorizations, AFailedSaveIsLoggedAndLeavesTheOldFile) {
  support::CapturingLogSink log;
  AgentDeviceAuthorizations auth(file);
  auth.upsert(phone("A", 1));
  const auto before = text();
  // A folder where the file should be makes the rename fail.
  AgentDeviceAuthorizations blocked(root / "blocked" / "paired-devices.json");
  // Made after the object but before the save, so the temporary file can be written and only the
  // final rename fails.
  fs::create_directories(root / "blocked" / "paired-devices.json");
  // The failure must not escape as an exception; the caller learns of it only through the log.
  blocked.upsert(phone("B", 2));
  EXPECT_TRUE(log.contains("AgentAuthorization", platform::LogLevel::error, "Couldn't save agent authorizations: "));
  // The one entry left is the folder that blocks the rename.
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "blocked"), fs::directory_iterator()), 1)
      << "the temporary file is removed";
  EXPECT_EQ(text(), before);
}

}  // namespace
