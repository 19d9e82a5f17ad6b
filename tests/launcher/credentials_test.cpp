// Provider keys: the import text, the Keychain items, the hand-over.
#include <gtest/gtest.h>

#include "launcher/provider_credentials.hpp"
#include "support/memory_keychain.hpp"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Fails every add after the first `allowed` ones.
class FailingKeychain final : public security::KeychainBackend {
 public:
  explicit FailingKeychain(int allowed) : allowed_(allowed) {}
  security::KeychainStatus add(const security::KeychainQuery& q) override {
    // The count drops on every call, after the comparison. With allowed at 1 the first add sees 1
    // and passes, the second sees 0 and fails, and so does each later one.
    if (allowed_-- <= 0) return -25308;
    return inner_.add(q);
  }
  security::KeychainStatus copyMatching(const security::KeychainQuery& q, security::KeychainResult& r) override {
    return inner_.copyMatching(q, r);
  }
  // Reads, updates and removes are passed through, so a test can still look at what was stored
  // before the failure.
  security::KeychainStatus update(const security::KeychainQuery& q, const security::KeychainChanges& c) override {
    return inner_.update(q, c);
  }
  security::KeychainStatus remove(const security::KeychainQuery& q) override { return inner_.remove(q); }

 private:
  int allowed_;
  testsupport::MemoryKeychain inner_;
};

security::KeychainStore store(std::shared_ptr<security::KeychainBackend> backend) {
  return security::KeychainStore("dev.tavrin.brennix.credentials", std::nullopt, std::move(backend));
}

TEST(ProviderCredentials, TheImportTextIsReadLineByLine) {
  // Lines end at \n, \r\n, a lone \r, U+2028 and U+0085. The comment, the "export" line, the
  // lower-case name, the line without "=" and the empty quoted value must yield nothing. The first
  // "=" splits a line, so "quoted=value" keeps its own. Spaces around name and value go, as do
  // U+00A0 and U+3000 around the name, but the tab before "tab" stays in the value.
  const std::string input =
      "  # ANTHROPIC_API_KEY=commented\n"
      "export OPENROUTER_API_KEY=skipped\n"
      "anthropic_api_key=lower\n"
      "ANTHROPIC_API_KEY = \"quoted=value\" \r\n"
      "ELEVENLABS_API_KEY='single'\r"
      "OPENROUTER_API_KEY=\ttab\u2028"
      "NOVALUE\u0085"
      "OPENROUTER_API_KEY=''\n"
      "\u00a0OPENROUTER_API_KEY\u3000= second\n";
  // Pairs come in input order and a repeated name is kept twice; the parser does not pick a
  // winner.
  EXPECT_EQ(launcher::parseCredentialImport(protocol::asBytes(input)),
            (Pairs{{"ANTHROPIC_API_KEY", "quoted=value"}, {"ELEVENLABS_API_KEY", "single"},
                   {"OPENROUTER_API_KEY", "\ttab"}, {"OPENROUTER_API_KEY", "second"}}));
  // The byte 0xFF is never valid UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literals are
  // split because "b" would otherwise be read as part of the hex escape.
  EXPECT_EQ(launcher::parseCredentialImport(protocol::asBytes("ANTHROPIC_API_KEY=a\xff" "b\n")),
            (Pairs{{"ANTHROPIC_API_KEY", "a\xef\xbf\xbd" "b"}}));
}

TEST(ProviderCredentials, ImportStoresReplacesAndReports) {
  auto keychain = std::make_shared<testsupport::MemoryKeychain>();
  auto s = store(keychain);
  // ANTHROPIC_API_KEY stands between two lines for the same name, which shows two things: the
  // report is sorted and names a key once per line stored, and the later value, "two", replaces
  // the earlier one.
  auto result = launcher::importCredentials(
      false, s, protocol::asBytes("OPENROUTER_API_KEY=one\nANTHROPIC_API_KEY=a\nOPENROUTER_API_KEY=two\n"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standardOutput,
            "Brennix: stored in the Keychain: ANTHROPIC_API_KEY, OPENROUTER_API_KEY, OPENROUTER_API_KEY\n");
  EXPECT_EQ(result.standardError, "");
  EXPECT_EQ(launcher::readCredential(s, "OPENROUTER_API_KEY"), protocol::toBytes("two"));

  // Nothing to store counts as a failure, status 1, although the report line is still printed with
  // an empty list.
  result = launcher::importCredentials(false, s, {});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardOutput, "Brennix: stored in the Keychain: \n");

  // With true as the first argument the import is refused before storing, so the value from the
  // first import must still be there.
  result = launcher::importCredentials(true, s, protocol::asBytes("OPENROUTER_API_KEY=x\n"));
  EXPECT_EQ(result.status, 64);
  EXPECT_EQ(result.standardError,
            "Brennix: this app uses MacTavrin's account access; provider keys are not imported\n");
  EXPECT_EQ(launcher::readCredential(s, "OPENROUTER_API_KEY"), protocol::toBytes("two"));
}

TEST(ProviderCredentials, AFailedStoreEndsTheImportAtOnce) {
  auto backend = std::make_shared<FailingKeychain>(1);
  auto s = store(backend);
  // The keychain allows one add: the first key is stored, the second fails, and the third must not
  // be tried.
  auto result = launcher::importCredentials(
      false, s, protocol::asBytes("ANTHROPIC_API_KEY=a\nELEVENLABS_API_KEY=b\nOPENROUTER_API_KEY=c\n"));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardError, "Brennix: could not store ELEVENLABS_API_KEY (status -25308)\n");
  // No success line is printed, even though one key was stored. That key also stays: a failed
  // import is not rolled back.
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(launcher::readCredential(s, "ANTHROPIC_API_KEY"), protocol::toBytes("a"));
  EXPECT_FALSE(launcher::readCredential(s, "OPENROUTER_API_KEY"));
}

TEST(ProviderCredentials, KeysAreHandedInAscendingOrderExceptOnesThatWouldForgeLines) {
  auto keychain = std::make_shared<testsupport::MemoryKeychain>();
  auto s = store(keychain);
  // Stored in descending order, so the ascending payload cannot come from insertion order. The
  // empty value is still handed over, as "ANTHROPIC_API_KEY=".
  ASSERT_EQ(launcher::storeCredential(s, "OPENROUTER_API_KEY", protocol::asBytes("o")), 0);
  ASSERT_EQ(launcher::storeCredential(s, "ANTHROPIC_API_KEY", {}), 0);
  auto over = launcher::collectKeys(false, s);
  EXPECT_EQ(protocol::toString(over.payload), "ANTHROPIC_API_KEY=\nOPENROUTER_API_KEY=o\n");
  EXPECT_EQ(over.handed, (std::vector<std::string>{"ANTHROPIC_API_KEY", "OPENROUTER_API_KEY"}));

  // Written out as NAME=value, this value would put a line "--channel" of its own into the
  // payload, the same text as the marker that ends the keys on the runtime's input. The whole key
  // is left out, not just its second line.
  ASSERT_EQ(launcher::storeCredential(s, "ELEVENLABS_API_KEY", protocol::asBytes("e\n--channel")), 0);
  over = launcher::collectKeys(false, s);
  EXPECT_EQ(over.handed, (std::vector<std::string>{"ANTHROPIC_API_KEY", "OPENROUTER_API_KEY"}));

  over = launcher::collectKeys(true, s);
  EXPECT_TRUE(over.payload.empty());
  EXPECT_TRUE(over.handed.empty());
}

}  // namespace
