// The lines the host writes on the agent's stdin, over a real pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include "agent/agent_private_channel.hpp"
#include "protocol/payloads/base64url.hpp"
#include "support/memory_keychain.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

// The tests run AgentPrivateChannel and AgentHostPipe against a real pipe and compare the exact
// lines that arrive. The channel holds the token and the account as state: what is set before a
// pipe is attached goes out on attaching, and a later change goes out at once. Reading drains the
// pipe, so each check sees only the lines written since the one before. Where a memory key is
// involved, its master comes from the fixture's in-memory Keychain.
const auto account = *protocol::Uuid::parse("3F2504E0-4F89-11D3-9A0C-0305E82C3301");

// The write end is handed to AgentHostPipe; this class itself closes only the read end.
class Pipe {
 public:
  Pipe() {
    int fds[2];
    // O_NONBLOCK applies to both ends: reading stops once the pipe is drained, and a write to a
    // full pipe fails instead of hanging the test.
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    read_ = fds[0];
    pipe = std::make_shared<agent::AgentHostPipe>(fds[1]);
  }
  ~Pipe() { closeReader(); }
  // Every complete line written so far.
  std::vector<std::string> lines() {
    char buffer[65536];
    for (;;) {
      ssize_t n = read_ >= 0 ? ::read(read_, buffer, sizeof buffer) : -1;
      // Zero means that the writer has closed; -1 means an empty pipe or a reader already closed.
      // Both end the draining.
      if (n <= 0) break;
      pending_.append(buffer, std::size_t(n));
    }
    std::vector<std::string> out;
    std::size_t at;
    // An unfinished last line stays in pending_ and is completed by a later call.
    while ((at = pending_.find('\n')) != std::string::npos) {
      out.push_back(pending_.substr(0, at));
      pending_.erase(0, at + 1);
    }
    return out;
  }
  void closeReader() {
    if (read_ >= 0) ::close(read_);
    // With -1 here the destructor can't close the same number again, which by then might belong to
    // another file.
    read_ = -1;
  }
  std::shared_ptr<agent::AgentHostPipe> pipe;

 private:
  int read_ = -1;
  std::string pending_;
};

struct Fixture {
  std::shared_ptr<testsupport::MemoryKeychain> keychain = std::make_shared<testsupport::MemoryKeychain>();
  security::KeychainStore store{"dev.tavrin.agent.memory", std::nullopt, keychain};
  std::shared_ptr<agent::KeychainAgentMemoryMasters> masters = std::make_shared<agent::KeychainAgentMemoryMasters>(store);
};

TEST(PrivateChannel, AttachingSendsTheCredentialThenTheMemoryKey) {
  Fixture f;
  agent::AgentPrivateChannel channel(true, f.masters);
  int sent = 0;
  channel.onTokenSent = [&] { ++sent; };
  // The quote inside the token makes the expected line depend on JSON escaping.
  channel.setGatewayToken(agent::AgentGatewayToken{"tok\"en", 1700000000});
  channel.setAccount(account);
  EXPECT_EQ(sent, 0) << "nothing is written without a pipe";

  Pipe pipe;
  channel.attach(pipe.pipe);
  auto lines = pipe.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], R"({"expires_at":1700000000,"token":"tok\"en","type":"gateway.credential"})");
  // No step here saved a key: the channel's use of the masters made these 32 bytes and kept them,
  // and the line carries the same bytes in base64.
  auto key = f.store.read("memory-3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  ASSERT_TRUE(key && *key && (*key)->size() == 32);
  EXPECT_EQ(lines[1], R"({"account":"3f2504e0-4f89-11d3-9a0c-0305e82c3301","key":")" + protocol::base64Encode(**key) +
                          R"(","type":"memory.key"})");
  EXPECT_EQ(sent, 1);

  // The same account again writes nothing; signing out writes the clear line.
  channel.setAccount(account);
  EXPECT_TRUE(pipe.lines().empty());
  channel.setAccount(std::nullopt);
  EXPECT_EQ(pipe.lines(), std::vector<std::string>{R"({"clear":true,"type":"memory.key"})"});
  channel.setGatewayToken(std::nullopt);
  EXPECT_EQ(pipe.lines(), std::vector<std::string>{R"({"clear":true,"type":"gateway.credential"})"});
  EXPECT_EQ(sent, 1) << "a clear line is no token";

  // A relaunch gets the current state first.
  channel.detach();
  Pipe next;
  channel.attach(next.pipe);
  // The token and the account are both unset by now, so the new pipe gets two clear lines, not
  // silence, with the credential's still first.
  EXPECT_EQ(next.lines(), (std::vector<std::string>{R"({"clear":true,"type":"gateway.credential"})",
                                                     R"({"clear":true,"type":"memory.key"})"}));
}

TEST(PrivateChannel, WithoutAccountMemoryNoMemoryKeyIsEverWritten) {
  Fixture f;
  agent::AgentPrivateChannel channel(false, f.masters);
  Pipe pipe;
  channel.attach(pipe.pipe);
  channel.setAccount(account);
  channel.setAccount(std::nullopt);
  // This one line comes from attaching; setting and unsetting the account adds none.
  EXPECT_EQ(pipe.lines(), std::vector<std::string>{R"({"clear":true,"type":"gateway.credential"})"});
  // Not even a master key was made for the account.
  EXPECT_EQ(f.keychain->itemCount(), 0u);
}

TEST(PrivateChannel, AnUnusableMasterKeyIsReplacedByTheClearLine) {
  Fixture f;
  // One byte short of the 32 that a master key has, stored under the name the channel will look
  // up.
  ASSERT_TRUE(f.store.save(protocol::Bytes(31, 7), "memory-3f2504e0-4f89-11d3-9a0c-0305e82c3301"));
  support::CapturingLogSink log;
  agent::AgentPrivateChannel channel(true, f.masters);
  channel.setAccount(account);
  Pipe pipe;
  channel.attach(pipe.pipe);
  auto lines = pipe.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], R"({"clear":true,"type":"memory.key"})");
  EXPECT_TRUE(log.contains("private-channel", platform::LogLevel::error, "memory key unavailable: "));
}

TEST(PrivateChannel, ALineThatDoesNotFitOrAGoneReaderIsDroppedAndLoggedWithoutTheSecret) {
  support::CapturingLogSink log;
  Fixture f;
  agent::AgentPrivateChannel channel(false, f.masters);
  int sent = 0;
  channel.onTokenSent = [&] { ++sent; };
  Pipe pipe;
  channel.attach(pipe.pipe);
  (void)pipe.lines();
  // The token alone is 4096 characters, so the JSON around it takes the line over the limit.
  // Nothing is written, not even a part of it.
  channel.setGatewayToken(agent::AgentGatewayToken{std::string(4096, 'x'), 1});
  EXPECT_TRUE(pipe.lines().empty());
  EXPECT_TRUE(log.contains("private-channel", platform::LogLevel::error,
                           "gateway token not delivered (the agent's pipe is closed or full)"));

  // The agent is gone: the write fails, and no SIGPIPE ends this process,
  // whose disposition of SIGPIPE is the default.
  auto previous = std::signal(SIGPIPE, SIG_DFL);
  pipe.closeReader();
  log.clear();
  channel.setGatewayToken(agent::AgentGatewayToken{"secret-token", 2});
  std::signal(SIGPIPE, previous);
  EXPECT_TRUE(log.contains("private-channel", platform::LogLevel::error, "gateway token not delivered"));
  // The callback counts delivered tokens, so neither the oversized line nor the failed write
  // raises it.
  EXPECT_EQ(sent, 0);
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("secret-token"), std::string::npos);
}

TEST(PrivateChannel, HostPipeLinesStopAtFourKilobytesAndClosingTwiceIsHarmless) {
  char out[agent::AgentHostPipe::maxLineBytes];
  std::size_t length = 0;
  // {"t":"…"}\n is 9 bytes around the text.
  EXPECT_TRUE(agent::AgentHostPipe::serialise({{"t", std::string(4096 - 9, 'a')}}, out, length));
  EXPECT_EQ(length, 4096u);
  // One more character of text: 4088 + 9 = 4097 bytes, one over the limit.
  EXPECT_FALSE(agent::AgentHostPipe::serialise({{"t", std::string(4096 - 8, 'a')}}, out, length));
  EXPECT_TRUE(agent::AgentHostPipe::serialise({{"c", std::string("\x01\n")}}, out, length));
  // A newline inside a value is escaped to two characters, so the only raw newline is the one that
  // ends the line.
  EXPECT_EQ(std::string(out, length), "{\"c\":\"\\u0001\\n\"}\n");

  Pipe pipe;
  pipe.pipe->close();
  pipe.pipe->close();
  EXPECT_FALSE(pipe.pipe->write({{"a", true}}));
}

TEST(PrivateChannel, AccountMemoryIsOnForTrueOrExactlyYES) {
  using Texts = std::map<std::string, std::string, std::less<>>;
  struct Case {
    platform::BundleSettings settings;
    bool enabled;
  };
  // The setting comes as a real boolean (second argument) or as text (first). Text is compared
  // with its case, so "yes" leaves the memory off, as does a missing entry.
  const Case cases[] = {
      {platform::BundleSettings({}, {{"MacTavrinAccountMemory", true}}), true},
      {platform::BundleSettings({}, {{"MacTavrinAccountMemory", false}}), false},
      {platform::BundleSettings(Texts{{"MacTavrinAccountMemory", "YES"}}), true},
      {platform::BundleSettings(Texts{{"MacTavrinAccountMemory", "yes"}}), false},
      {platform::BundleSettings(Texts{{"MacTavrinAccountMemory", "true"}}), false},
      {platform::BundleSettings(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(agent::accountMemoryEnabled(c.settings), c.enabled);
}

}  // namespace
