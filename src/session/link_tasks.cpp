#include "session/link_tasks.hpp"

namespace session {

namespace asio = boost::asio;

asio::awaitable<void> sendIgnoringFailure(std::shared_ptr<security::SecureChannel> channel,
                                          protocol::ProtocolMessage message) {
  auto send = channel->send(std::move(message));
  auto result = co_await std::move(send);
  (void)result;
}

asio::awaitable<void> closeLink(std::shared_ptr<protocol::FrameLink> link) {
  auto close = link->close();
  co_await std::move(close);
}

}  // namespace session
