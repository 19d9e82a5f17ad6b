#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>
#include <syslog.h>

#include "platform/log.hpp"

namespace platform {

namespace {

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

class JournalSink final : public LogSink {
 public:
  explicit JournalSink(LogLevel minimum) : minimum_(minimum) {}
  void write(const LogRecord& record) override {
    if (record.level < minimum_) return;
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priorityOf(record.level),
                    "SUBSYSTEM=%s", record.subsystem.c_str(), "CATEGORY=%s", record.category.c_str(), nullptr);
  }

 private:
  LogLevel minimum_;
};

}  // namespace

std::shared_ptr<LogSink> makeJournalLogSink(LogLevel minimum) { return std::make_shared<JournalSink>(minimum); }

}  // namespace platform
