#pragma once
// The words every step of the composition root is written in. A step takes
// one struct of what it needs and returns one struct of what it built. In a
// needs struct a plain reference is a piece built before the step; a const
// reference to a holder (`const Later<T>&` and the like) is a piece read
// only when it is asked for, which may be built after the step or gone at
// the end; `ended` is the root's flag that the application is ending.
#include <memory>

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

// The host's start and end, as the log shows them.
const platform::Logger& lifecycle();

}  // namespace host
