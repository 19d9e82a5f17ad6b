#pragma once
// Delayed calls for the input objects on an Asio executor (the host thread).
#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <map>
#include <memory>

#include "input/key_repeat.hpp"

namespace platform::x11input {

class AsioInputScheduler final : public input::InputScheduler {
 public:
  explicit AsioInputScheduler(boost::asio::any_io_executor executor);
  ~AsioInputScheduler() override;

  std::uint64_t callAfter(std::uint64_t delayNanos, std::function<void()> fn) override;
  void cancel(std::uint64_t call) override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace platform::x11input
