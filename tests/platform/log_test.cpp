/*
 * Follows a log call from its format string to the sinks: arguments are shown or hidden, outside
 * text is escaped and clipped, and the record goes to each sink that keeps its level. Output is
 * observed through a capturing sink, through a pipe put in place of stderr, and through a callback
 * that receives the journal's fields. The sink list is shared by all loggers, so a test that
 * replaces it changes where later calls go until it is set again.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/journal_fields.hpp"
#include "support/capturing_log_sink.hpp"

namespace {

using platform::LogLevel;

TEST(Log, OnlyArgumentsMarkedPublicAreShown) {
  support::CapturingLogSink log;
  const auto& network = platform::Logger::network();
  std::string secret = "hunter2";
  network.error("Transport failed: %{public}s", std::string("Connection reset by peer"));
  // Without a marking an argument is hidden whatever its type, the number as well as the string.
  network.info("peer %s sent %d bytes", secret, 42);
  network.notice("%{public}d of %{public}u, %{public}.2f%%, %{public}s", -3, 7u, 12.345, true);
  // The marking has to match exactly: with spaces inside the braces it does not count as public,
  // and the value stays hidden. A comma-separated list such as {public,name} does count.
  network.debug("mixed %{private}s %{public}@ %{ public }s", secret, "shown", secret);
  network.fault("no arguments 100%%");
  auto messages = log.messages("Network");
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], "Transport failed: Connection reset by peer");
  EXPECT_EQ(messages[1], "peer <private> sent <private> bytes");
  EXPECT_EQ(messages[2], "-3 of 7, 12.35%, true");
  EXPECT_EQ(messages[3], "mixed <private> shown <private>");
  EXPECT_EQ(messages[4], "no arguments 100%");
  // Looks at every stored record, so the secret must not turn up under another category either.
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
  // Each call returns the same object, which is what lets the table above hold references.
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
  // Keeps the real stderr so that it can be put back after the call.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(pipe[1], STDERR_FILENO);
  // Nothing reads the pipe until this returns, so the output has to fit the pipe's buffer (64 KiB
  // by default on Linux) or the write would block for good. The longest output here is a little
  // over 10,000 bytes.
  write();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(pipe[1]);
  std::string out;
  char buffer[4096];
  // The loop ends when read returns 0, which needs every write end closed first: restoring stderr
  // drops one, closing pipe[1] the other.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe[0]);
  return out;
}

// Builds the expected stamp in the machine's own time zone, so the test holds in any zone. A time
// 3,650,042 ms after base shows a clock 1 h 0 min 50 s later, with ".042" behind it.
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
  // The first two share a second, the third starts the next one, the fourth is an hour on, and the
  // last goes back to the third's time. A stamp reused from the previous line would be wrong
  // there.
  const std::vector<system_clock::time_point> times = {
      base + std::chrono::milliseconds(7),  base + std::chrono::milliseconds(999),
      base + std::chrono::milliseconds(1000), base + std::chrono::milliseconds(3'650'042),
      base + std::chrono::milliseconds(1000)};
  std::string expected;
  const auto out = capturedStderr([&] {
    for (std::size_t i = 0; i < times.size(); ++i) {
      // The record is built by hand and given straight to the sink, because a logger call offers
      // no way here to choose the time.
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
  // Added after the capture, to match the order of writing: the long line comes last, and the
  // hidden debug line adds nothing.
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
    // From here the capturing sink is off the list, so its count stays at one and only the error
    // level still has a taker.
    platform::setLogSinks({strict});
    input.debug("dropped %{public}d", 1);
    input.notice("dropped too");
    input.error("shown %{public}d", 2);
  });
  ASSERT_EQ(log.messages("Input").size(), 1u);
  EXPECT_EQ(log.messages("Input")[0], "kept by the capture only");
  EXPECT_EQ(out.find("dropped"), std::string::npos);
  EXPECT_NE(out.find("[com.sorvell:Input] error: shown 2\n"), std::string::npos);
  // An empty list is allowed; the fault that follows simply goes nowhere.
  platform::setLogSinks({});
  input.fault("to no sink");
}

// Whatever a peer puts into a field the host logs (a phone's name, a
// backend's, keyring's or agent's text, a peer's error) is one line of the
// log's own, escaped, on stderr and in the journal alike.
TEST(Log, HostileTextIsOneEscapedLineOnStderrAndInTheJournal) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a forged line with terminal controls", "Ada\n00:00:00.000 [com.sorvell:forged] fault: INJECTED\x1b[2J\x07",
       "Ada\\x0a00:00:00.000 [com.sorvell:forged] fault: INJECTED\\x1b[2J\\x07"},
      {"carriage return, tab and NUL", std::string("a\r\tb\0c", 6), "a\\x0d\\x09b\\x00c"},
      // C1 controls by code point: "\x85" is a stray byte of that value.
      {"DEL and C1 controls", "x\x7f\u0085\u009b" "31m", "x\\x7f\\u0085\\u009b" "31m"},
      {"line and paragraph separators", "Ada\u2028forged\u2029line", "Ada\\u2028forged\\u2029line"},
      {"invalid UTF-8", "\xff\xfe ok \xc0\xaf \xed\xa0\x80 \xe2\x82", "\\xff\\xfe ok \\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},
      {"bidi controls", "Ada\u202e\u2066gpj.exe\u2069\u200e\u200f\u061c\u202a\u202b\u202c\u202d\u2067\u2068",
       "Ada\\u202e\\u2066gpj.exe\\u2069\\u200e\\u200f\\u061c\\u202a\\u202b\\u202c\\u202d\\u2067\\u2068"},
      // Written out, an escape does not read as the character it names.
      {"backslashes", "Ada\\x0a \\u2028 \\", "Ada\\\\x0a \\\\u2028 \\\\"},
      {"ordinary text", "Ada's phone — Zoë 📱 %s %n", "Ada's phone — Zoë 📱 %s %n"},
      {"zero-width characters", "A\u200bda \U0001F468\u200d\U0001F469 \u200c\u2060\u2064\ufeff",
       "A\u200bda \U0001F468\u200d\U0001F469 \u200c\u2060\u2064\ufeff"},
  };
  // The directives by which outside text reaches a line.
  struct Field {
    // before and after are the fixed parts of the format as they appear in the finished message,
    // around the escaped text.
    const char* what;
    std::function<void(const platform::Logger&, const std::string&)> log;
    std::string before, after;
  };
  const std::vector<Field> fields = {
      {"a name", [](const platform::Logger& l, const std::string& t) { l.notice("Paired with %{public}s", t); },
       "Paired with ", ""},
      {"an object's text", [](const platform::Logger& l, const std::string& t) { l.error("failed: %{public}@ (%{public}d)", t, 3); },
       "failed: ", " (3)"},
      {"a text among modifiers", [](const platform::Logger& l, const std::string& t) { l.info("%{public,name}s", t); }, "", ""},
      {"a string view", [](const platform::Logger& l, const std::string& t) { l.fault("peer: %{public}s.", std::string_view(t)); },
       "peer: ", "."},
  };
  std::vector<std::vector<std::string>> sent;
  // The callback receives the entry's fields in place of the journal. The checks rely on their
  // order: message at 0, subsystem at 2, category at 3.
  auto journal = platform::makeJournalLogSink(LogLevel::info, [&](const std::vector<std::string>& f) {
    sent.push_back(f);
    return 0;
  });
  // The four formats log at info or above, so both sinks get every line.
  platform::setLogSinks({platform::makeStderrLogSink(LogLevel::info), journal});
  const auto logger = platform::makeLogger("Hostile");
  for (const auto& field : fields) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(field.what) + ", " + c.what);
      sent.clear();
      const auto out = capturedStderr([&] { field.log(logger, c.text); });
      const auto shown = field.before + c.shown + field.after;
      // The one newline is the line's own ending; a break let through from the text would make it
      // two. Being fatal, this also guarantees that out is not empty before end() - 1 is used
      // below.
      ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
      EXPECT_NE(out.find(" [com.sorvell:Hostile] "), std::string::npos) << out;
      EXPECT_TRUE(out.ends_with(": " + shown + "\n")) << out;
      // Leaves out the final newline. The cast matters where char is signed: the bytes of "ë"
      // would be negative and count as control characters.
      EXPECT_EQ(std::count_if(out.begin(), out.end() - 1, [](char b) { return static_cast<unsigned char>(b) < 0x20; }), 0);
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0][0], "MESSAGE=" + shown);
      EXPECT_EQ(sent[0][2], "SUBSYSTEM=com.sorvell");
      EXPECT_EQ(sent[0][3], "CATEGORY=Hostile");
    }
  }
  // A character conversion is shown escaped too.
  const auto out = capturedStderr([&] { logger.notice("key %{public}c", '\n'); });
  EXPECT_TRUE(out.ends_with("notice: key \\x0a\n")) << out;
  // The journal callback refers to the local sent, so its sink has to leave the shared list before
  // this test returns.
  platform::setLogSinks({platform::makeStderrLogSink(LogLevel::info)});
}

// A text's precision bounds what it takes of the line, escapes included,
// without cutting a character or an escape in two.
TEST(Log, ClippedTextEndsOnAWholeCharacter) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  // The limit of 200 counts bytes after escaping. Each newline takes four, so 50 of the 100 fit.
  // The é needs two bytes after 199, the bidi escape six after 198 and the doubled backslash two
  // after 199; none fits, so each is dropped whole and the result may be shorter than 200.
  const std::vector<Case> cases = {
      {"plain text", std::string(300, 'x'), std::string(200, 'x')},
      {"line breaks", std::string(100, '\n'), [] {
         std::string escapes;
         for (int i = 0; i < 50; ++i) escapes += "\\x0a";
         return escapes;
       }()},
      {"a character one over", std::string(199, 'x') + "\u00e9", std::string(199, 'x')},
      {"a bidi escape over", std::string(198, 'x') + "\u202e", std::string(198, 'x')},
      {"a doubled backslash over", std::string(199, 'x') + "\\", std::string(199, 'x')},
  };
  support::CapturingLogSink log;
  const auto logger = platform::makeLogger("Clipped");
  for (const auto& c : cases) {
    logger.notice("%{public}.200s", c.text);
    EXPECT_EQ(log.messages("Clipped").back(), c.shown) << c.what;
  }
}

TEST(Log, DirectivesAreCountedAtCompileTime) {
  // These checks run while compiling. "%%" is not a directive and takes no argument, so the count
  // here is 2.
  static_assert(platform::logdetail::countDirectives("a %{public}s b %d %%") == 2);
  static_assert(platform::logdetail::countDirectives("%lld %5.1f %{public}llu") == 3);
  // A directive cut off by the end of the format gives -1, which cannot be mistaken for a format
  // without arguments.
  static_assert(platform::logdetail::countDirectives("broken %") == -1);
  static_assert(platform::logdetail::countDirectives("broken %{public") == -1);
}

}  // namespace
