#pragma once
// The words every step of the composition root is written in. A step takes
// one struct of what it needs and returns one struct of what it built. In a
// needs struct a plain reference is a piece built before the step; a const
// reference to a holder (`const Later<T>&` and the like) is a piece read
// only when it is asked for, which may be built after the step or gone at
// the end; `ended` is the root's flag that the application is ending.
#include <memory>
#include <utility>

#include "platform/executor.hpp"

namespace platform {
class SystemTimers;
class Logger;
}  // namespace platform

namespace host {

using Executor = platform::Executor;
using Timers = platform::SystemTimers;
template <typename T>
using Later = std::unique_ptr<T>;
template <typename T>
using Shared = std::shared_ptr<T>;

// Ends a step's result at once and leaves it empty: its pieces go in the
// reverse of their order in it, as when it goes out of scope.
template <typename Built>
void endWhole(Built& built) {
  [[maybe_unused]] Built gone = std::move(built);
}

// The host's start and end, as the log shows them.
const platform::Logger& lifecycle();

}  // namespace host
