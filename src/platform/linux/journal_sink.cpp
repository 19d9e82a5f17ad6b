#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "platform/journal_fields.hpp"

namespace platform {

namespace {

constexpr const char* journalSocket = "/run/systemd/journal/socket";

int priorityOf(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return LOG_DEBUG;
    case LogLevel::info: return LOG_INFO;
    case LogLevel::notice: return LOG_NOTICE;
    case LogLevel::error: return LOG_ERR;
    case LogLevel::fault: return LOG_CRIT;
  }
  return LOG_NOTICE;
}

bool journalListening() {
  struct stat info{};
  return ::stat(journalSocket, &info) == 0 && S_ISSOCK(info.st_mode);
}

int sendToJournal(const std::vector<std::string>& fields) {
  std::vector<iovec> vectors;
  vectors.reserve(fields.size());
  for (const auto& field : fields) vectors.push_back({const_cast<char*>(field.data()), field.size()});
  return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size()));
}

// One datagram per record, built from ready fields: no format string is
// parsed (a message may hold any text, '%' included) and nothing is sent
// twice. Without a journal socket the sink does nothing; once the journal
// refuses a record for a reason that lasts (it went away), it stops trying.
class JournalSink final : public LogSink {
 public:
  JournalSink(LogLevel minimum, JournalSend send)
      : minimum_(minimum), send_(std::move(send)), enabled_(static_cast<bool>(send_)) {}
  LogLevel minimum() const override { return minimum_; }
  void write(const LogRecord& record) override {
    if (record.level < minimum_ || !enabled_.load(std::memory_order_relaxed)) return;
    const std::vector<std::string> fields{"MESSAGE=" + record.message,
                                          "PRIORITY=" + std::to_string(priorityOf(record.level)),
                                          "SUBSYSTEM=" + record.subsystem, "CATEGORY=" + record.category};
    const int result = send_(fields);
    if (result == -ENOENT || result == -ECONNREFUSED || result == -ENOTCONN || result == -EACCES ||
        result == -EPERM)
      enabled_.store(false, std::memory_order_relaxed);
  }

 private:
  LogLevel minimum_;
  JournalSend send_;
  std::atomic<bool> enabled_;
};

}  // namespace

std::shared_ptr<LogSink> makeJournalLogSink(LogLevel minimum) {
  return makeJournalLogSink(minimum, journalListening() ? JournalSend(sendToJournal) : JournalSend());
}

std::shared_ptr<LogSink> makeJournalLogSink(LogLevel minimum, JournalSend send) {
  return std::make_shared<JournalSink>(minimum, std::move(send));
}

}  // namespace platform
