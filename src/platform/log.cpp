/*
 * Formats log messages and hands them to a replaceable set of sinks shared by the whole process. A
 * logger call first meets an atomic level floor, then is rendered once and passed to each sink
 * under a shared lock, while replacing the sinks takes the lock exclusively. Arguments not marked
 * public are masked during rendering, before a sink sees the text. A tally on top of the loggers
 * limits repeated lines and later reports how many it held back.
 */
#include "platform/log.hpp"

#include "platform/log_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace platform {

const char* describe(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::notice: return "notice";
    case LogLevel::error: return "error";
    case LogLevel::fault: return "fault";
  }
  // Reached only by a value outside the enumeration.
  return "notice";
}

namespace {

// Writes lines such as "12:34:56.045 [subsystem:Input] info: text" to standard error. The mutex
// guards the reused line buffer and the cached time stamp, because several threads may write at
// once under the registry's shared lock.
class StderrSink final : public LogSink {
 public:
  explicit StderrSink(LogLevel minimum) : minimum_(minimum) {}
  LogLevel minimum() const override { return minimum_; }
  void write(const LogRecord& record) override {
    // The registry's floor is the lowest minimum of all sinks, so a record meant for a more
    // talkative sink arrives here as well.
    if (record.level < minimum_) return;
    const auto seconds = std::chrono::system_clock::to_time_t(record.time);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(record.time.time_since_epoch()).count() % 1000;
    // One write per line so that lines of several threads do not mix; the
    // line is built under the lock in a buffer kept from line to line.
    std::lock_guard lock(mutex_);
    // The local time of a second is worked out once for all its lines.
    if (!stampValid_ || seconds != stampSecond_) {
      std::tm local{};
      ::localtime_r(&seconds, &local);
      stampLength_ = std::strftime(stamp_, sizeof stamp_, "%H:%M:%S", &local);
      stampSecond_ = seconds;
      stampValid_ = true;
    }
    auto& line = line_;
    line.clear();
    line.append(stamp_, stampLength_);
    // The digits are set by hand to spare a formatting call per line: 45 ms gives ".045 ". A time
    // before 1970 leaves a negative remainder, which this arithmetic can't express.
    if (millis >= 0) {
      const auto ms = static_cast<int>(millis);
      const char digits[] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10), char('0' + ms % 10), ' '};
      line.append(digits, sizeof digits);
    } else {
      char ms[8];
      std::snprintf(ms, sizeof ms, ".%03d ", static_cast<int>(millis));
      line += ms;
    }
    line += '[';
    line += record.subsystem;
    line += ':';
    line += record.category;
    line += "] ";
    line += describe(record.level);
    line += ": ";
    line += record.message;
    line += '\n';
    (void)!::write(STDERR_FILENO, line.data(), line.size());
    // A rare long line does not keep its buffer.
    if (line.capacity() > 4096) std::string().swap(line);
  }

 private:
  LogLevel minimum_;
  std::mutex mutex_;
  std::string line_;
  char stamp_[32] = {};
  std::size_t stampLength_ = 0;
  std::time_t stampSecond_ = 0;
  bool stampValid_ = false;
};

// Process-wide logging state: mutex guards sinks, while floor is atomic so that it can be read
// without the lock.
struct Registry {
  std::shared_mutex mutex;
  std::vector<std::shared_ptr<LogSink>> sinks{makeStderrLogSink()};
  // The lowest level any sink may keep; above fault while there is none.
  std::atomic<int> floor{static_cast<int>(LogLevel::info)};

  // Under the unique lock.
  void sinksChanged() {
    // Starting one above fault means that an empty list turns every level away. The comparison
    // relies on the levels' numeric values rising from debug to fault.
    int lowest = static_cast<int>(LogLevel::fault) + 1;
    for (const auto& sink : sinks)
      if (sink) lowest = std::min(lowest, static_cast<int>(sink->minimum()));
    floor.store(lowest, std::memory_order_relaxed);
  }
};

// Built on first use, so loggers also work while other static objects are still being initialised.
Registry& registry() {
  static Registry instance;
  return instance;
}

// The precision of a directive such as ".200s", or none.
std::size_t textPrecision(std::string_view directive) {
  // ".200s" gives 200 and ".s" gives 0; without a dot the result is npos, meaning no limit.
  const auto dot = directive.find('.');
  if (dot == std::string_view::npos) return std::string::npos;
  std::size_t precision = 0;
  // Capping after each digit, at 1048576, keeps a long run of digits from overflowing.
  for (std::size_t i = dot + 1; i < directive.size() && directive[i] >= '0' && directive[i] <= '9'; ++i)
    precision = std::min<std::size_t>(precision * 10 + static_cast<std::size_t>(directive[i] - '0'), 1u << 20);
  return precision;
}

// Appends one public argument of any kind, text included. The argument's stored kind decides the C
// type handed to snprintf and the directive only the look, so a mismatch between the two can't
// misread memory.
void appendNumber(std::string& out, std::string_view directive, const logdetail::Arg& arg) {
  // Rebuild a printf conversion from the directive's flags, width and precision,
  // with a length and conversion that match the argument's own type.
  std::string flags;
  for (char c : directive) {
    // Length letters such as l and z are dropped here, as are any others. "5.2f" leaves "5.2", and
    // "lld" leaves nothing, to which "ll" is added again below.
    if ((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == ' ' || c == '#') flags += c;
  }
  char conversion = directive.empty() ? 'd' : directive.back();
  char buffer[128];
  int written = 0;
  switch (arg.kind) {
    case logdetail::Arg::Kind::real: {
      // A conversion that doesn't suit a real number falls back to g, so a double logged with %d
      // still prints its value.
      char c = (conversion == 'f' || conversion == 'F' || conversion == 'e' || conversion == 'E' ||
                conversion == 'g' || conversion == 'G' || conversion == 'a' || conversion == 'A')
                   ? conversion
                   : 'g';
      std::string f = "%" + flags + c;
      written = std::snprintf(buffer, sizeof buffer, f.c_str(), arg.realValue);
      break;
    }
    case logdetail::Arg::Kind::signedInt: {
      // A single character goes through the same escaping as text, because it could be a control
      // character.
      if (conversion == 'c') {
        const char c = static_cast<char>(arg.signedValue);
        appendLogSafe(out, std::string_view(&c, 1));
        return;
      }
      // A signed 255 with "x" becomes "%llx" and prints ff; "i" and unsuitable conversions become
      // d.
      char c = (conversion == 'x' || conversion == 'X' || conversion == 'o' || conversion == 'u') ? conversion : 'd';
      std::string f = "%" + flags + "ll" + c;
      written = std::snprintf(buffer, sizeof buffer, f.c_str(), static_cast<long long>(arg.signedValue));
      break;
    }
    case logdetail::Arg::Kind::unsignedInt: {
      char c = (conversion == 'x' || conversion == 'X' || conversion == 'o') ? conversion : 'u';
      std::string f = "%" + flags + "ll" + c;
      written = std::snprintf(buffer, sizeof buffer, f.c_str(), static_cast<unsigned long long>(arg.unsignedValue));
      break;
    }
    case logdetail::Arg::Kind::boolean:
      // With an integer conversion a boolean prints as 1 or 0, otherwise as true or false.
      out += arg.unsignedValue ? (conversion == 'd' || conversion == 'i' || conversion == 'u' ? "1" : "true")
                               : (conversion == 'd' || conversion == 'i' || conversion == 'u' ? "0" : "false");
      return;
    case logdetail::Arg::Kind::text:
      // Text is where a peer's words get in: a name, a message, an error;
      // its precision bounds what it takes of the line, escapes included.
      appendLogSafe(out, arg.text, textPrecision(directive));
      return;
  }
  // snprintf returns the length it would have needed, so a wide field can exceed the buffer; at
  // most 127 characters are taken, and a negative error result adds nothing.
  if (written > 0) out.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof buffer - 1));
}

}  // namespace

std::shared_ptr<LogSink> makeStderrLogSink(LogLevel minimum) { return std::make_shared<StderrSink>(minimum); }

// Waits for writes in progress, so once it returns the old sinks get no more records. A sink must
// not call this from its write(), where the calling thread already holds the lock shared.
void setLogSinks(std::vector<std::shared_ptr<LogSink>> sinks) {
  auto& r = registry();
  std::unique_lock lock(r.mutex);
  r.sinks = std::move(sinks);
  // Must follow the assignment under the same lock, or the floor would describe the old sinks.
  r.sinksChanged();
}

namespace logdetail {

// Walks the format once, copying plain text and replacing each directive by the next argument.
// With "%{public}s took %d ms" and the arguments "scan" and 12 the result is "scan took <private>
// ms", since a directive without the public modifier is masked whatever its type.
std::string render(std::string_view format, const Arg* args, std::size_t count) {
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone percent sign at the very end is copied as it is, which also makes reading format[i +
    // 1] below valid.
    if (c != '%' || i + 1 >= format.size()) {
      out += c;
      continue;
    }
    if (format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool isPublic = false;
    if (format[j] == '{') {
      auto close = format.find('}', j);
      // Without a closing brace the rest of the format is printed literally instead of being
      // dropped.
      if (close == std::string_view::npos) {
        out.append(format.substr(i));
        break;
      }
      // Several comma-separated modifiers may share the braces.
      std::string_view modifiers = format.substr(j + 1, close - j - 1);
      isPublic = modifiers == "public" || modifiers.starts_with("public,") ||
                 modifiers.find(",public") != std::string_view::npos;
      j = close + 1;
    }
    std::size_t specStart = j;
    while (j < format.size() && !isConversion(format[j])) ++j;
    // No conversion letter follows, so the unfinished directive is printed as written and
    // rendering ends.
    if (j >= format.size()) {
      out.append(format.substr(i));
      break;
    }
    // Runs from after the braces up to and including the conversion letter, for instance ".200s".
    std::string_view directive = format.substr(specStart, j - specStart + 1);
    // When the arguments run out, the directive prints nothing. A masked argument is still
    // consumed, so that later directives keep their own.
    if (next < count) {
      if (isPublic) {
        appendNumber(out, directive, args[next]);
      } else {
        out += "<private>";
      }
      ++next;
    }
    i = j;
  }
  return out;
}

}  // namespace logdetail

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

// The floor is read without the lock, so a call that races with setLogSinks() may still go by the
// old value; the sink list itself is read under the lock.
void Logger::write(LogLevel level, std::string_view format, const logdetail::Arg* args, std::size_t count) const {
  auto& r = registry();
  // Most debug lines go nowhere: they are dropped before any formatting.
  if (static_cast<int>(level) < r.floor.load(std::memory_order_relaxed)) return;
  std::shared_lock lock(r.mutex);
  if (r.sinks.empty()) return;
  LogRecord record{subsystem_, category_, level, logdetail::render(format, args, count),
                   std::chrono::system_clock::now()};
  // Sinks run on the caller's thread with the shared lock held, so a slow sink delays both the
  // caller and any replacement of the sinks.
  for (const auto& sink : r.sinks) sink->write(record);
}

LogTally::LogTally(const Logger& logger, LogLevel level, std::string what, std::size_t budget,
                   std::chrono::seconds interval, Now now)
    : logger_(logger),
      level_(level),
      what_(std::move(what)),
      budget_(budget),
      interval_(interval),
      now_(now ? std::move(now) : Now([] { return std::chrono::steady_clock::now(); })) {}

// Reports what is still counted, so the logger must be usable until the tally is gone.
LogTally::~LogTally() { flush(); }

// Tells the caller whether to log this occurrence itself. With a budget of 2, five calls within
// one interval give true, true and then three times false; the first call after the interval
// reports "3 more" and starts a new window with true.
bool LogTally::admit() {
  std::uint64_t passed = 0;
  bool alone = false;
  {
    std::lock_guard lock(mutex_);
    const auto now = now_();
    // There is no timer: a window ends only when a later call notices that its time is up, or
    // through flush().
    if (!running_ || now - started_ >= interval_) {
      passed = counted_;
      running_ = true;
      started_ = now;
      logged_ = 0;
      counted_ = 0;
    }
    if (logged_ < budget_) {
      ++logged_;
      alone = true;
    } else {
      ++counted_;
    }
  }
  // Reported after the lock is released, so that formatting and sink output don't hold up other
  // threads using the tally.
  if (passed > 0) report(passed);
  return alone;
}

// Takes the count and closes the window in one locked step, so an occurrence isn't reported twice;
// the next admit() starts with a full budget.
void LogTally::flush() {
  std::uint64_t count = 0;
  {
    std::lock_guard lock(mutex_);
    count = counted_;
    counted_ = 0;
    logged_ = 0;
    running_ = false;
  }
  if (count > 0) report(count);
}

// Reads only members that stay fixed after construction, so it needs no lock.
void LogTally::report(std::uint64_t count) const {
  const auto seconds = static_cast<long long>(interval_.count());
  const auto n = static_cast<unsigned long long>(count);
  switch (level_) {
    case LogLevel::debug: logger_.debug("%{public}llu more %{public}s in the last %{public}lld s", n, what_, seconds); break;
    case LogLevel::info: logger_.info("%{public}llu more %{public}s in the last %{public}lld s", n, what_, seconds); break;
    case LogLevel::notice: logger_.notice("%{public}llu more %{public}s in the last %{public}lld s", n, what_, seconds); break;
    case LogLevel::error: logger_.error("%{public}llu more %{public}s in the last %{public}lld s", n, what_, seconds); break;
    case LogLevel::fault: logger_.fault("%{public}llu more %{public}s in the last %{public}lld s", n, what_, seconds); break;
  }
}

Logger makeLogger(std::string category) { return Logger(std::string(logSubsystem), std::move(category)); }

// Defines one accessor per category. The function-local static is built on the first call,
// thread-safely, and every caller gets the same logger.
#define HOST_SHARED_LOGGER(name, category)      \
  const Logger& Logger::name() {                \
    static const Logger logger = makeLogger(category); \
    return logger;                              \
  }
HOST_SHARED_LOGGER(network, "Network")
HOST_SHARED_LOGGER(discovery, "Discovery")
HOST_SHARED_LOGGER(pairing, "Pairing")
HOST_SHARED_LOGGER(security, "Security")
HOST_SHARED_LOGGER(capture, "Capture")
HOST_SHARED_LOGGER(encoder, "Encoder")
HOST_SHARED_LOGGER(input, "Input")
HOST_SHARED_LOGGER(session, "Session")
HOST_SHARED_LOGGER(anywhere, "Anywhere")
HOST_SHARED_LOGGER(power, "Power")
#undef HOST_SHARED_LOGGER

}  // namespace platform
