#include "ui/window_relays.hpp"

namespace ui {

boost::asio::awaitable<void> runReviewOpen(std::shared_ptr<ReviewRelay> relay, int days,
                                           std::function<void(bool)> done) {
  bool opened = false;
  if (relay->scene.open) {
    auto opening = relay->scene.open(days);
    opened = co_await std::move(opening);
  }
  done(opened);
}

boost::asio::awaitable<void> runReviewClose(std::shared_ptr<ReviewRelay> relay, std::function<void()> done) {
  if (relay->scene.close) {
    auto closing = relay->scene.close();
    co_await std::move(closing);
  }
  done();
}

}  // namespace ui
