#pragma once
// The completion of one send, shared by the link that completes it and the
// caller who may wait on it.
#include <boost/asio/awaitable.hpp>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "protocol/not_connected.hpp"

namespace protocol {

struct SendError {
  std::variant<NotConnected, std::error_code> cause;
  bool operator==(const SendError&) const = default;
  std::string description() const;
};

using SendOutcome = std::expected<void, SendError>;

class SendReceipt {
 public:
  SendReceipt();
  ~SendReceipt();
  SendReceipt(const SendReceipt&) = delete;
  SendReceipt& operator=(const SendReceipt&) = delete;

  static std::shared_ptr<SendReceipt> completedWith(std::optional<SendError> error);

  // Called once by the link that made the receipt; no error means success.
  // The waiter resumes through its executor, never inside the call.
  void complete(std::optional<SendError> error = std::nullopt);
  // The same, but a waiter whose executor runs on the calling thread
  // resumes inside the call: for a link's writer that holds no lock and
  // whose caller expects to see the waiter run.
  void completeHere(std::optional<SendError> error = std::nullopt);
  // Returns when the send has succeeded or failed. The outcome stays, so a
  // later wait answers the same at once. A cancelled wait ends with
  // operation_aborted. One waiter at a time.
  boost::asio::awaitable<SendOutcome> wait();
  bool isCompleted() const;

  struct State;

 private:
  void finish(std::optional<SendError> error, bool here);
  std::shared_ptr<State> state_;
};

}  // namespace protocol
