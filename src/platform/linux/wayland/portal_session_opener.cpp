/*
 * Runs a blocking portal open on a worker thread and posts its outcome back to the host executor.
 * opening_ is touched only on the host thread, so it needs no lock. A posted completion holds a
 * weak reference to alive_, which tells it whether the opener still exists.
 */
#include "platform/linux/wayland/portal_session_opener.hpp"

#include <boost/asio/post.hpp>

namespace platform::wayland {

PortalSessionOpener::PortalSessionOpener(platform::Executor host, PortalSession::Options options)
    : host_(std::move(host)), options_(std::move(options)) {}

PortalSessionOpener::~PortalSessionOpener() {
  // A completion already posted then finds alive_ expired and returns before it touches the
  // opener.
  alive_.reset();
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

bool PortalSessionOpener::open(std::optional<std::string> token, Done done) {
  if (opening_) return false;
  opening_ = true;
  // The previous open has handed over its outcome, so its thread is ending.
  if (thread_.joinable()) thread_.join();
  thread_ = std::jthread([this, token = std::move(token), done = std::move(done),
                          alive = std::weak_ptr<int>(alive_)](std::stop_token stop) mutable {
    platform::setCurrentThreadName("portal-open");
    auto tokens = std::make_shared<MemoryRestoreTokenStore>(std::move(token));
    PortalSession::Options options = options_;
    options.stop = stop;
    auto outcome = std::make_shared<Outcome>(PortalSession::open(*tokens, options));
    if (stop.stop_requested()) return;
    boost::asio::post(host_, [this, alive, outcome, tokens, done = std::move(done)] {
      if (!alive.lock()) return;
      // Cleared before the callback, so that done can itself start the next open.
      opening_ = false;
      done(std::move(*outcome), *tokens);
    });
  });
  return true;
}

}  // namespace platform::wayland
