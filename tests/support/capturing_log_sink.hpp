#pragma once
// Records every log line of the process while it is alive, in place of the
// usual sinks; the default stderr sink comes back when it goes.
//
//   support::CapturingLogSink log;
//   ...
//   EXPECT_TRUE(log.contains("Network", platform::LogLevel::error, "Transport failed: "));
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.hpp"

namespace support {

class CapturingLogSink {
 public:
  CapturingLogSink();
  ~CapturingLogSink();
  CapturingLogSink(const CapturingLogSink&) = delete;
  CapturingLogSink& operator=(const CapturingLogSink&) = delete;

  std::vector<platform::LogRecord> records() const;
  std::vector<std::string> messages(std::string_view category) const;
  // A record of that category and level whose message starts with `prefix`.
  bool contains(std::string_view category, platform::LogLevel level, std::string_view prefix) const;
  void clear();
  // The capture's sink, to install beside others with setLogSinks.
  std::shared_ptr<platform::LogSink> sink() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace support
