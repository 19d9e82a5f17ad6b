#pragma once
// The journal sink of log.hpp with what it hands the journal in view: each
// record's fields ("NAME=value") go to `send`, which answers as
// sd_journal_sendv does.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/log.hpp"

namespace platform {

using JournalSend = std::function<int(const std::vector<std::string>& fields)>;
std::shared_ptr<LogSink> makeJournalLogSink(LogLevel minimum, JournalSend send);

}  // namespace platform
