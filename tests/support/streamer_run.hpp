#pragma once
// For streamers over the real capture and encoder: a phone that applied no
// input, and a wait for one of the streamer's operations. Header-only.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <chrono>
#include <future>
#include <memory>

#include "platform/executor.hpp"
#include "video/video_streamer.hpp"

namespace testsupport {

class NoInput final : public video::InputLedgerView {
 public:
  std::uint64_t appliedCount(const protocol::Uuid&) const override { return 0; }
  std::optional<video::PointerAnchor> anchor(const protocol::Uuid&) const override { return std::nullopt; }
};

// Runs `operation` on `executor`; false when it has not ended within `limit`.
inline bool runAndWait(const platform::Executor& executor, boost::asio::awaitable<void> operation,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  boost::asio::co_spawn(executor, std::move(operation), [done](std::exception_ptr) { done->set_value(); });
  return finished.wait_for(limit) == std::future_status::ready;
}

}  // namespace testsupport
