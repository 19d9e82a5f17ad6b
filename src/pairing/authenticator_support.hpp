#pragma once
// The race between the Mac user's answer to a pairing request and the next
// event of the phone's link, and the failure mapping of the account checks.
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "pairing/pairing_failure.hpp"

namespace pairing {

struct PairingWait {
  enum class Kind { answer, link };
  Kind kind = Kind::link;
  bool accepted = false;  // for `answer`

  static PairingWait answer(bool accepted) { return {Kind::answer, accepted}; }
  static PairingWait link() { return {Kind::link, false}; }
  bool operator==(const PairingWait&) const = default;
};

// Resumes one suspended coroutine, once: the first resume wins, later ones
// do nothing. Callable from any thread; the coroutine resumes on its own
// executor.
class Once {
 public:
  using Handler = boost::asio::any_completion_handler<void(PairingWait)>;
  Once(Handler handler, boost::asio::any_io_executor executor)
      : continuation_(std::move(handler)), executor_(std::move(executor)) {}
  void resume(PairingWait value);

 private:
  std::mutex lock_;
  std::optional<Handler> continuation_;
  boost::asio::any_io_executor executor_;
};

// The first of `answer` and `link` to finish; both run as independent tasks
// on the caller's executor and the loser is left to end by itself. No time
// limit.
boost::asio::awaitable<PairingWait> firstOf(std::function<boost::asio::awaitable<bool>()> answer,
                                            std::function<boost::asio::awaitable<void>()> link);

}  // namespace pairing
