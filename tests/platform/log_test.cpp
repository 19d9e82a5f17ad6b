#include <gtest/gtest.h>

#include <string>

#include "platform/log.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using platform::LogLevel;

TEST(Log, OnlyArgumentsMarkedPublicAreShown) {
  support::CapturingLogSink log;
  const auto& network = platform::Logger::network();
  std::string secret = "hunter2";
  network.error("Transport failed: %{public}s", std::string("Connection reset by peer"));
  network.info("peer %s sent %d bytes", secret, 42);
  network.notice("%{public}d of %{public}u, %{public}.2f%%, %{public}s", -3, 7u, 12.345, true);
  network.debug("mixed %{private}s %{public}@ %{ public }s", secret, "shown", secret);
  network.fault("no arguments 100%%");
  auto messages = log.messages("Network");
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "Transport failed: Connection reset by peer");
  EXPECT_EQ(messages[1], "peer <private> sent <private> bytes");
  EXPECT_EQ(messages[2], "-3 of 7, 12.35%, true");
  EXPECT_EQ(messages[3], "mixed <private> shown <private>");
  EXPECT_EQ(messages[4], "no arguments 100%");
  for (const auto& record : log.records()) EXPECT_EQ(record.message.find("hunter2"), std::string::npos);
  EXPECT_TRUE(log.contains("Network", LogLevel::error, "Transport failed: "));
}

TEST(Log, SharedLoggersUseTheirCategoryUnderOneSubsystem) {
  struct Case {
    const platform::Logger& logger;
    const char* category;
  };
  const Case cases[] = {
      {platform::Logger::network(), "Network"},   {platform::Logger::discovery(), "Discovery"},
      {platform::Logger::pairing(), "Pairing"},   {platform::Logger::security(), "Security"},
      {platform::Logger::capture(), "Capture"},   {platform::Logger::encoder(), "Encoder"},
      {platform::Logger::input(), "Input"},       {platform::Logger::session(), "Session"},
      {platform::Logger::anywhere(), "Anywhere"}, {platform::Logger::power(), "Power"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.logger.subsystem(), "com.sorvell");
    EXPECT_EQ(c.logger.category(), c.category);
  }
  EXPECT_EQ(&platform::Logger::network(), &platform::Logger::network());
  auto billing = platform::makeLogger("billing");
  EXPECT_EQ(billing.subsystem(), "com.sorvell");
  EXPECT_EQ(billing.category(), "billing");
}

TEST(Log, DirectivesAreCountedAtCompileTime) {
  static_assert(platform::logdetail::countDirectives("a %{public}s b %d %%") == 2);
  static_assert(platform::logdetail::countDirectives("%lld %5.1f %{public}llu") == 3);
  static_assert(platform::logdetail::countDirectives("broken %") == -1);
  static_assert(platform::logdetail::countDirectives("broken %{public") == -1);
}

}  // namespace
