#pragma once
// The unified log: loggers by subsystem and category, five levels, and a
// privacy rule that is safe by default. Format strings use the log's own
// directives: every argument prints as "<private>" unless its directive says
// public.
//
//   platform::Logger::network().error("Transport failed: %{public}s", text);
//   log.info("peer %s connected", name);          // "peer <private> connected"
//   log.info("%{public}d of %{public}d", n, total);
//
// A directive is '%', an optional {public} or {private}, then printf flags,
// width, precision and length, then the conversion letter (d i u x X f g e
// s c p @). "%%" prints '%'. A public text is escaped (platform/log_text.hpp), its precision ("%{public}.200s") the
// most bytes it takes, escapes included. Directives are counted at compile time. Arguments: text, numbers, bool.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace platform {

enum class LogLevel { debug, info, notice, error, fault };
const char* describe(LogLevel level);

struct LogRecord {
  std::string subsystem;
  std::string category;
  LogLevel level = LogLevel::notice;
  std::string message;  // already redacted
  std::chrono::system_clock::time_point time;
};

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void write(const LogRecord& record) = 0;
  // The lowest level the sink may keep: a record below the lowest of every
  // sink is not even formatted. Read when the sink is added.
  virtual LogLevel minimum() const { return LogLevel::debug; }
};

// Where records go. Every process starts with one stderr sink at info level.
void setLogSinks(std::vector<std::shared_ptr<LogSink>> sinks);

std::shared_ptr<LogSink> makeStderrLogSink(LogLevel minimum = LogLevel::info);
// The systemd journal, with the fields SUBSYSTEM and CATEGORY beside MESSAGE
// and PRIORITY.
// Without a journal socket it drops every record without trying.
std::shared_ptr<LogSink> makeJournalLogSink(LogLevel minimum = LogLevel::info);

namespace logdetail {

constexpr bool isConversion(char c) {
  switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'f': case 'F': case 'e': case 'E':
    case 'g': case 'G': case 'a': case 'A': case 's': case 'c': case 'p': case '@':
      return true;
    default:
      return false;
  }
}

// The number of argument directives, or -1 when the format is malformed.
constexpr int countDirectives(std::string_view format) {
  int count = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    if (++i >= format.size()) return -1;
    if (format[i] == '%') continue;
    if (format[i] == '{') {
      auto close = format.find('}', i);
      if (close == std::string_view::npos) return -1;
      i = close + 1;
    }
    while (i < format.size() && !isConversion(format[i])) {
      char c = format[i];
      bool allowed = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == ' ' || c == '#' ||
                     c == 'l' || c == 'h' || c == 'z' || c == 'j' || c == 't' || c == 'q';
      if (!allowed) return -1;
      ++i;
    }
    if (i >= format.size()) return -1;
    ++count;
  }
  return count;
}

struct Arg {
  enum class Kind { text, signedInt, unsignedInt, real, boolean };
  Kind kind = Kind::text;
  std::string_view text;
  std::int64_t signedValue = 0;
  std::uint64_t unsignedValue = 0;
  double realValue = 0;
};

template <typename T>
Arg makeArg(const T& value) {
  using D = std::remove_cvref_t<T>;
  Arg arg;
  if constexpr (std::is_same_v<D, bool>) {
    arg.kind = Arg::Kind::boolean;
    arg.unsignedValue = value ? 1 : 0;
  } else if constexpr (std::is_same_v<D, char>) {
    arg.kind = Arg::Kind::signedInt;
    arg.signedValue = value;
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    arg.kind = Arg::Kind::signedInt;
    arg.signedValue = value;
  } else if constexpr (std::is_integral_v<D>) {
    arg.kind = Arg::Kind::unsignedInt;
    arg.unsignedValue = value;
  } else if constexpr (std::is_enum_v<D>) {
    arg.kind = Arg::Kind::signedInt;
    arg.signedValue = static_cast<std::int64_t>(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    arg.kind = Arg::Kind::real;
    arg.realValue = static_cast<double>(value);
  } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
    arg.text = value ? std::string_view(value) : std::string_view("(null)");
  } else if constexpr (std::is_convertible_v<const D&, std::string_view>) {
    arg.text = std::string_view(value);
  } else {
    static_assert(sizeof(D) == 0, "log arguments are text, integers, floating point or bool");
  }
  return arg;
}

std::string render(std::string_view format, const Arg* args, std::size_t count);

}  // namespace logdetail

template <typename... Args>
struct LogFormat {
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  consteval LogFormat(const S& text) : text(text) {
    if (logdetail::countDirectives(this->text) != static_cast<int>(sizeof...(Args)))
      throw "log format: directives and arguments do not match";
  }
  std::string_view text;
};

class Logger {
 public:
  Logger(std::string subsystem, std::string category);

  template <typename... A>
  void debug(LogFormat<std::type_identity_t<A>...> format, const A&... args) const {
    log(LogLevel::debug, format.text, args...);
  }
  template <typename... A>
  void info(LogFormat<std::type_identity_t<A>...> format, const A&... args) const {
    log(LogLevel::info, format.text, args...);
  }
  // The log's default level.
  template <typename... A>
  void notice(LogFormat<std::type_identity_t<A>...> format, const A&... args) const {
    log(LogLevel::notice, format.text, args...);
  }
  template <typename... A>
  void error(LogFormat<std::type_identity_t<A>...> format, const A&... args) const {
    log(LogLevel::error, format.text, args...);
  }
  template <typename... A>
  void fault(LogFormat<std::type_identity_t<A>...> format, const A&... args) const {
    log(LogLevel::fault, format.text, args...);
  }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

  // The shared loggers of subsystem "com.sorvell", each made on first use.
  static const Logger& network();
  static const Logger& discovery();
  static const Logger& pairing();
  static const Logger& security();
  static const Logger& capture();
  static const Logger& encoder();
  static const Logger& input();
  static const Logger& session();
  static const Logger& anywhere();
  static const Logger& power();

 private:
  template <typename... A>
  void log(LogLevel level, std::string_view format, const A&... args) const {
    if constexpr (sizeof...(A) == 0) {
      write(level, format, nullptr, 0);
    } else {
      const logdetail::Arg list[] = {logdetail::makeArg(args)...};
      write(level, format, list, sizeof...(A));
    }
  }
  void write(LogLevel level, std::string_view format, const logdetail::Arg* args, std::size_t count) const;

  std::string subsystem_;
  std::string category_;
};

inline constexpr std::string_view logSubsystem = "com.sorvell";

// Keeps a line that a peer can make the host repeat at will from flooding
// the log (and the journal's rate limit from dropping the lines that
// matter): the first `budget` occurrences of each interval are logged as they
// come; the rest are only counted, and the count is logged, as "<N> more
// <what> in the last <interval> s", with the first occurrence after the
// interval or at flush(). From any thread.
class LogTally {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  LogTally(const Logger& logger, LogLevel level, std::string what, std::size_t budget,
           std::chrono::seconds interval = std::chrono::seconds(10), Now now = {});
  ~LogTally();
  LogTally(const LogTally&) = delete;
  LogTally& operator=(const LogTally&) = delete;

  // True when this occurrence is to be logged on its own; otherwise it has
  // been counted.
  bool admit();
  // Logs the count kept so far, if any, and starts a new interval.
  void flush();

 private:
  void report(std::uint64_t count) const;

  const Logger& logger_;
  LogLevel level_;
  std::string what_;
  std::size_t budget_;
  std::chrono::seconds interval_;
  Now now_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point started_{};
  bool running_ = false;
  std::size_t logged_ = 0;
  std::uint64_t counted_ = 0;
};

// A logger for "com.sorvell" and the given category.
Logger makeLogger(std::string category);

}  // namespace platform
