/*
 * Checks the file that holds which account each phone is bound to and which phones have sent a
 * claim: its exact text, its mode, what loading accepts and what happens when a save fails.
 * Changes go through the fixture's `bindings` with its lock held, and the results are read back
 * with RemoteAccessBindings::loadFile() or as plain text. The last test goes through the authority
 * instead, which drops the entries of phones that are no longer trusted.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "platform/file_io.hpp"
#include "remote_access_fixture.hpp"
#include "support/text_file.hpp"

namespace accounttest {
namespace {

using account::RemoteAccessBindings;
using protocol::Uuid;

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Replaces any earlier content. The stream is a temporary, so the text is flushed and the file
  // closed before the caller loads it.
  std::ofstream(path) << text;
}

// The three ids ascend in this order, which fixes their order in the expected text.
const auto phone1 = *Uuid::parse("11111111-AAAA-4BBB-8CCC-000000000001");
const auto phone2 = *Uuid::parse("22222222-AAAA-4BBB-8CCC-000000000002");
const auto phone3 = *Uuid::parse("33333333-AAAA-4BBB-8CCC-000000000003");
const protocol::Bytes tag16(16, 0xab);
// tag16 in Base64: five groups of three bytes give "q6ur" each, and the sixteenth byte gives
// "qw==".
const std::string tag16Text = "q6urq6urq6urq6urq6urqw==";

TEST_F(RemoteAccessFixture, TheFileIsWrittenExactlyAtomicallyAndPrivately) {
  makeAuthority();
  {
    // The tests hold this lock around each direct change or save. The inner scope releases it
    // before the reads that follow.
    std::lock_guard guard(bindings->lock());
    ASSERT_TRUE(bindings->bind({phone2, phone1}, tag16));
    // Claimants go out in ascending order whatever order they joined in.
    for (const auto& id : {phone3, phone1, phone2}) bindings->addClaimant(id);
    // The claimants joined after bind() had saved, so it takes another save to write them.
    ASSERT_TRUE(bindings->save());
  }
  EXPECT_EQ(testsupport::readText(file),
            "{\"version\":1,\"devices\":{\"11111111-AAAA-4BBB-8CCC-000000000001\":\"" + tag16Text +
                "\",\"22222222-AAAA-4BBB-8CCC-000000000002\":\"" + tag16Text +
                "\"},\"claims\":[\"11111111-AAAA-4BBB-8CCC-000000000001\",\"22222222-AAAA-4BBB-8CCC-000000000002\","
                "\"33333333-AAAA-4BBB-8CCC-000000000003\"]}");
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // A save replaces the file rather than writing into it.
  const auto inode = info.st_ino;
  {
    std::lock_guard guard(bindings->lock());
    // phone3 has a claim but no binding. unbind() still removes the claim and saves, as the new
    // inode and the reloaded claimants show.
    ASSERT_TRUE(bindings->unbind(phone3));
  }
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_NE(info.st_ino, inode);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  // Read back: the same bindings.
  auto loaded = RemoteAccessBindings::loadFile(file);
  for (const auto& phone : {phone1, phone2, phone3}) {
    const auto stored = loaded.devices.find(phone);
    EXPECT_EQ(stored == loaded.devices.end() ? std::nullopt : std::optional(stored->second), bindings->tag(phone));
    EXPECT_EQ(loaded.claimants.contains(phone), bindings->isClaimant(phone));
  }
  EXPECT_EQ(loaded.devices.size(), 2u);
  EXPECT_EQ(loaded.claimants, (std::set<Uuid>{phone1, phone2}));
}

TEST_F(RemoteAccessFixture, LoadingKeepsGoodMembersAndDropsTheRest) {
  struct Case {
    const char* name;
    std::string text;
    std::map<Uuid, protocol::Bytes> devices;
    std::set<Uuid> claimants;
  };
  const std::string lower = "11111111-aaaa-4bbb-8ccc-000000000001";
  // A bad member costs only itself: of three tags with 15, 17 and 16 bytes just the last stays,
  // and "x" among the claims does not take its neighbour with it. A missing version or broken JSON
  // leaves nothing, even where a member looks good.
  const Case cases[] = {
      {"lower-case name, no claims", "{\"version\":1,\"devices\":{\"" + lower + "\":\"" + tag16Text + "\"}}",
       {{phone1, tag16}}, {}},
      {"15 and 17 bytes dropped",
       "{\"version\":1,\"devices\":{\"" + phone1.uuidString() + "\":\"q6urq6urq6urq6urq6ur\",\"" + phone2.uuidString() +
           "\":\"q6urq6urq6urq6urq6urq6s=\",\"" + phone3.uuidString() + "\":\"" + tag16Text + "\"}}",
       {{phone3, tag16}}, {}},
      {"version 2, null claims, a name that is no UUID",
       "{\"version\":2,\"devices\":{\"phone\":\"" + tag16Text + "\"},\"claims\":null}", {}, {}},
      {"claims with a bad entry", "{\"version\":1,\"devices\":{},\"claims\":[\"x\",\"" + lower + "\"]}", {}, {phone1}},
      {"no version", "{\"devices\":{\"" + lower + "\":\"" + tag16Text + "\"}}", {}, {}},
      {"not Base64", "{\"version\":1,\"devices\":{\"" + lower + "\":\"***\"}}", {}, {}},
      {"claims not all text", "{\"version\":1,\"devices\":{},\"claims\":[1]}", {}, {}},
      {"not JSON", "{\"version\":1,", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(file, c.text);
    auto loaded = RemoteAccessBindings::loadFile(file);
    EXPECT_EQ(loaded.devices, c.devices);
    EXPECT_EQ(loaded.claimants, c.claimants);
  }
  // The next save writes the lower-case member back in upper case.
  write(file, cases[0].text);
  makeAuthority();
  {
    std::lock_guard guard(bindings->lock());
    // Binding no phone still saves, which is enough to rewrite the loaded member.
    ASSERT_TRUE(bindings->bind({}, tag16));
  }
  // With no claimants the "claims" member is left out altogether.
  EXPECT_EQ(testsupport::readText(file), "{\"version\":1,\"devices\":{\"" + phone1.uuidString() + "\":\"" + tag16Text + "\"}}");
}

TEST_F(RemoteAccessFixture, AFailedSaveIsReportedAndTheBindingsStayInMemory) {
  support::CapturingLogSink log;
  // A file where the folder should be.
  std::ofstream(folder / "dev.tavrin.brennix.host") << "x";
  makeAuthority();
  {
    std::lock_guard guard(bindings->lock());
    // bind() changes the memory first and then saves, so the error tells of the file and not of
    // the binding.
    auto saved = bindings->bind({phone1}, tag16);
    EXPECT_FALSE(saved);
  }
  EXPECT_EQ(bindings->tag(phone1), tag16);
  EXPECT_TRUE(log.contains("remote-access", platform::LogLevel::error,
                           "remote access: couldn't save the phones' account bindings"));
  // Once the folder can be made, the next save writes everything.
  std::filesystem::remove(folder / "dev.tavrin.brennix.host");
  {
    std::lock_guard guard(bindings->lock());
    EXPECT_TRUE(bindings->bind({phone2}, tag16));
  }
  // Only phone2 was passed to the second bind(), so the count of 2 shows that phone1 was kept and
  // written along with it.
  EXPECT_EQ(RemoteAccessBindings::loadFile(file).devices.size(), 2u);
}

// A forget cut short leaves its phone's binding and claim behind; at start
// the bindings follow the trusted list, unless that list came back empty.
TEST_F(RemoteAccessFixture, BindingsFollowTheTrustedListAtStart) {
  struct Case {
    const char* what;
    std::set<Uuid> trusted;
    std::set<Uuid> bound;
    std::set<Uuid> claiming;
  };
  const Case cases[] = {
      {"a phone no longer trusted loses binding and claim", {phone1, phone2}, {phone1, phone2}, {phone2}},
      {"all trusted: nothing changes", {phone1, phone2, phone3}, {phone1, phone2, phone3}, {phone2, phone3}},
      {"an empty list may be an unreadable one: nothing goes", {}, {phone1, phone2, phone3}, {phone2, phone3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts without a file, so the new authority loads nothing from the case before.
    std::filesystem::remove(file);
    makeAuthority();
    {
      std::lock_guard guard(bindings->lock());
      ASSERT_TRUE(bindings->bind({phone1, phone2, phone3}, tag16));
      for (const auto& id : {phone2, phone3}) bindings->addClaimant(id);
      ASSERT_TRUE(bindings->save());
    }
    authority->retainOnly(c.trusted);
    // Read from the file and not from memory: what was dropped has to stay dropped after the next
    // start.
    const auto stored = RemoteAccessBindings::loadFile(file);
    std::set<Uuid> bound, claiming;
    for (const auto& [id, tag] : stored.devices) bound.insert(id);
    EXPECT_EQ(bound, c.bound);
    EXPECT_EQ(stored.claimants, c.claiming);
  }
}

}  // namespace
}  // namespace accounttest
