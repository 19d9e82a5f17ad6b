#pragma once
// Ends every live link of a phone the owner forgot: tells it first (bounded
// by a time limit), then closes the links one after another.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <vector>

#include "platform/timers.hpp"

namespace pairing {

namespace ForgottenDeviceLinks {

using Operation = std::function<boost::asio::awaitable<void>()>;

inline constexpr std::chrono::seconds noticeTimeLimit{2};

// Returns when the last close has finished. Notices still in flight at the
// limit keep running beside the closes.
boost::asio::awaitable<void> closeAll(std::vector<Operation> notices, std::vector<Operation> closes,
                                      platform::ContinuousClock::duration limit, platform::Timers& timers);

// Returns when `operation` has finished or `limit` has passed; the operation
// is not cancelled at the limit.
boost::asio::awaitable<void> waitAtMost(platform::ContinuousClock::duration limit, Operation operation,
                                        platform::Timers& timers);

}  // namespace ForgottenDeviceLinks

}  // namespace pairing
