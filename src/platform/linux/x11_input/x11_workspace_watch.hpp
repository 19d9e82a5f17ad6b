#pragma once
// Applications starting, quitting and coming to the front, as the window
// manager announces them: property changes of `_NET_CLIENT_LIST` and
// `_NET_ACTIVE_WINDOW` on the root window. Own X connection, read on the
// host executor.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/executor.hpp"

namespace platform::x11input {

class X11WorkspaceWatch {
 public:
  // `changed` runs on `executor` once per batch of changes. None when the
  // display (like $DISPLAY) cannot be opened.
  static std::unique_ptr<X11WorkspaceWatch> open(Executor executor, std::function<void()> changed,
                                                 const std::optional<std::string>& name = std::nullopt);
  ~X11WorkspaceWatch();
  X11WorkspaceWatch(const X11WorkspaceWatch&) = delete;
  X11WorkspaceWatch& operator=(const X11WorkspaceWatch&) = delete;

  struct State;

 private:
  explicit X11WorkspaceWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace platform::x11input
