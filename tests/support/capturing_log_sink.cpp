/*
 * Swaps the process's log sinks for one that appends each record to a vector under its mutex. The
 * queries work on a copy taken under that lock, so logging may go on in other threads meanwhile.
 */
#include "support/capturing_log_sink.hpp"

namespace support {

class CapturingLogSink::Sink final : public platform::LogSink {
 public:
  void write(const platform::LogRecord& record) override {
    std::lock_guard lock(mutex);
    records.push_back(record);
  }
  mutable std::mutex mutex;
  std::vector<platform::LogRecord> records;
};

CapturingLogSink::CapturingLogSink() : sink_(std::make_shared<Sink>()) {
  platform::setLogSinks({sink_});
}

// Installs a fresh stderr sink as the only one; sinks that were set before the capture are not put
// back.
CapturingLogSink::~CapturingLogSink() { platform::setLogSinks({platform::makeStderrLogSink()}); }

std::vector<platform::LogRecord> CapturingLogSink::records() const {
  std::lock_guard lock(sink_->mutex);
  return sink_->records;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
  std::vector<std::string> out;
  // Walks a copy, so the sink's lock is already free while messages are compared.
  for (const auto& r : records())
    if (r.category == category) out.push_back(r.message);
  return out;
}

bool CapturingLogSink::contains(std::string_view category, platform::LogLevel level, std::string_view prefix) const {
  for (const auto& r : records())
    if (r.category == category && r.level == level && std::string_view(r.message).starts_with(prefix)) return true;
  return false;
}

std::shared_ptr<platform::LogSink> CapturingLogSink::sink() const { return sink_; }

void CapturingLogSink::clear() {
  std::lock_guard lock(sink_->mutex);
  sink_->records.clear();
}

}  // namespace support
