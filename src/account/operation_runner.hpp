#pragma once
// One backend operation at a time for a sign-in flow, and a generation that
// makes every answer arriving after the user moved on harmless. The flow
// that owns the runner may go away at any time: a finished task then does
// nothing. Host thread only.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "account/account_model.hpp"
#include "platform/executor.hpp"

namespace account {

class OperationRunner {
 public:
  using Body = std::function<boost::asio::awaitable<AuthResult<void>>()>;
  using Log = std::function<void(const std::string&)>;

  OperationRunner(platform::Executor executor, Log log);
  ~OperationRunner();
  OperationRunner(const OperationRunner&) = delete;
  OperationRunner& operator=(const OperationRunner&) = delete;

  bool isRunning() const;
  // The caller has logged step + ":start". On the end, when nothing was
  // cancelled meanwhile: step + ":ok" or step + ":" + the failure's case
  // name, then the handler.
  void perform(std::string step, Body body, std::function<void()> onSuccess,
               std::function<void(AuthFailure)> onFailure);
  // A new generation; the running task is cancelled and forgotten.
  void cancel();

  struct State;

 private:
  platform::Executor executor_;
  std::shared_ptr<State> state_;
};

}  // namespace account
