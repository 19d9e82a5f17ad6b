#pragma once
// Opens portal sessions on a thread of its own, one at a time, so that the
// owner's dialog (up to two minutes) never holds up the host thread. The
// outcome and the restore token the open left behind reach the host thread
// through its executor. Host thread only.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/executor.hpp"
#include "platform/linux/wayland/portal_session.hpp"

namespace platform::wayland {

class PortalSessionOpener {
 public:
  using Outcome = std::expected<std::unique_ptr<PortalSession>, PortalError>;
  using Done = std::function<void(Outcome, const MemoryRestoreTokenStore& tokens)>;

  PortalSessionOpener(platform::Executor host, PortalSession::Options options);
  // Stops a pending open's wait and joins its thread; its outcome is dropped.
  ~PortalSessionOpener();
  PortalSessionOpener(const PortalSessionOpener&) = delete;
  PortalSessionOpener& operator=(const PortalSessionOpener&) = delete;

  // Starts an open offering `token`; false (and nothing started) while an
  // earlier open has not answered yet.
  bool open(std::optional<std::string> token, Done done);
  bool opening() const { return opening_; }

 private:
  platform::Executor host_;
  PortalSession::Options options_;
  bool opening_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  std::jthread thread_;
};

}  // namespace platform::wayland
