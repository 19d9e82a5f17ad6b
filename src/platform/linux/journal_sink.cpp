#define SD_JOURNAL_SUPPRESS_LOCATION
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "platform/log.hpp"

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

// One datagram per record, built from ready fields: no format string is
// parsed (a message may hold any text, '%' included) and nothing is sent
// twice. Without a journal socket the sink does nothing; once the journal
// refuses a record for a reason that lasts (it went away), it stops trying.
class JournalSink final : public LogSink {
 public:
  explicit JournalSink(LogLevel minimum) : minimum_(minimum), enabled_(journalListening()) {}
  LogLevel minimum() const override { return minimum_; }
  void write(const LogRecord& record) override {
    if (record.level < minimum_ || !enabled_.load(std::memory_order_relaxed)) return;
    const std::string message = "MESSAGE=" + record.message;
    const std::string priority = "PRIORITY=" + std::to_string(priorityOf(record.level));
    const std::string subsystem = "SUBSYSTEM=" + record.subsystem;
    const std::string category = "CATEGORY=" + record.category;
    iovec fields[] = {{const_cast<char*>(message.data()), message.size()},
                      {const_cast<char*>(priority.data()), priority.size()},
                      {const_cast<char*>(subsystem.data()), subsystem.size()},
                      {const_cast<char*>(category.data()), category.size()}};
    const int result = sd_journal_sendv(fields, 4);
    if (result == -ENOENT || result == -ECONNREFUSED || result == -ENOTCONN || result == -EACCES ||
        result == -EPERM)
      enabled_.store(false, std::memory_order_relaxed);
  }

 private:
  LogLevel minimum_;
  std::atomic<bool> enabled_;
};

}  // namespace

std::shared_ptr<LogSink> makeJournalLogSink(LogLevel minimum) { return std::make_shared<JournalSink>(minimum); }

}  // namespace platform
