#pragma once
// Serial work without a strand where one thread runs the context anyway.
#include "platform/executor.hpp"

namespace platform {

// True when `executor`'s context is a HostRuntime's: one thread runs it, so
// work on it is serial without a strand.
bool runsOnOneThread(const Executor& executor);

// What serialises work on `executor`: the executor itself when one thread
// runs its context, else a strand over it. Dispatch, post and bound handlers
// behave alike on both.
Executor makeSerial(const Executor& executor);

}  // namespace platform
