#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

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

// Runs `write` with the process's stderr going to a pipe; what reached it.
template <typename Write>
std::string capturedStderr(Write write) {
  int pipe[2];
  EXPECT_EQ(::pipe(pipe), 0);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe[1], STDERR_FILENO);
  write();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  return out;
}

std::string localStamp(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::system_clock::to_time_t(time);
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  char ms[8];
  std::snprintf(ms, sizeof ms, ".%03d", static_cast<int>(millis));
  return std::string(stamp) + ms;
}

TEST(Log, StderrLinesCarryTheLocalTimeOriginAndLevel) {
  auto sink = platform::makeStderrLogSink(LogLevel::info);
  using std::chrono::system_clock;
  // Lines within one second and across seconds, each with its own stamp.
  const auto base = system_clock::from_time_t(1'800'000'000);
  const std::vector<system_clock::time_point> times = {
      base + std::chrono::milliseconds(7),  base + std::chrono::milliseconds(999),
      base + std::chrono::milliseconds(1000), base + std::chrono::milliseconds(3'650'042),
      base + std::chrono::milliseconds(1000)};
  std::string expected;
  const auto out = capturedStderr([&] {
    for (std::size_t i = 0; i < times.size(); ++i) {
      platform::LogRecord record{"com.sorvell", "Session", i % 2 ? LogLevel::notice : LogLevel::info,
                                 "line " + std::to_string(i), times[i]};
      sink->write(record);
      expected += localStamp(times[i]) + " [com.sorvell:Session] " + platform::describe(record.level) + ": line " +
                  std::to_string(i) + "\n";
    }
    // Below the sink's level: nothing.
    sink->write({"com.sorvell", "Session", LogLevel::debug, "hidden", base});
    // A long line is written whole.
    sink->write({"com.sorvell", "Session", LogLevel::error, std::string(10'000, 'x'), base});
  });
  expected += localStamp(base) + " [com.sorvell:Session] error: " + std::string(10'000, 'x') + "\n";
  EXPECT_EQ(out, expected);
}

TEST(Log, ALevelNoSinkKeepsIsDroppedAndOneThatSomeSinkKeepsReachesIt) {
  support::CapturingLogSink log;  // keeps every level
  const auto& input = platform::Logger::input();
  auto strict = platform::makeStderrLogSink(LogLevel::error);
  platform::setLogSinks({log.sink(), strict});
  const auto out = capturedStderr([&] {
    input.debug("kept by the capture %{public}s", std::string("only"));
    platform::setLogSinks({strict});
    input.debug("dropped %{public}d", 1);
    input.notice("dropped too");
    input.error("shown %{public}d", 2);
  });
  ASSERT_EQ(log.messages("Input").size(), 1u);
  EXPECT_EQ(log.messages("Input")[0], "kept by the capture only");
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_NE(out.find("[com.sorvell:Input] error: shown 2\n"), std::string::npos);
  platform::setLogSinks({});
  input.fault("to no sink");
}

TEST(Log, DirectivesAreCountedAtCompileTime) {
  static_assert(platform::logdetail::countDirectives("a %{public}s b %d %%") == 2);
  static_assert(platform::logdetail::countDirectives("%lld %5.1f %{public}llu") == 3);
  static_assert(platform::logdetail::countDirectives("broken %") == -1);
  static_assert(platform::logdetail::countDirectives("broken %{public") == -1);
}

}  // namespace
