#pragma once
// One presence connection at the relay and the relayed links made from its
// offers. A faulty or hostile relay could offer sessions without end: each
// offer would open a socket and sign an accept. So an offer is dialled only
// while fewer than `maxWaiting` relayed links are still connecting or
// waiting to be authenticated; the rest are dropped.
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "anywhere/relay_client.hpp"
#include "anywhere/relay_frame_link.hpp"
#include "anywhere/relay_socket.hpp"
#include "platform/executor.hpp"
#include "security/crypto.hpp"

namespace anywhere {

struct RelayOfferService {
  platform::Executor executor;
  RelaySocketFactory sockets;
  std::string relayURL;  // the relay's base address
  std::string token;     // the presence token
  security::crypto::Ed25519PrivateKey key;
  // Each admitted link, as soon as it is made (it connects by itself).
  std::function<void(std::shared_ptr<RelayFrameLink>)> onLink;
  std::size_t maxWaiting = 4;
  std::chrono::milliseconds presenceLimit{15'000};
  std::chrono::milliseconds acceptLimit{10'000};
};

// Opens the presence socket, runs the handshake and serves offers until
// the connection ends; the reason it ended.
boost::asio::awaitable<RelayClient::Failure> servePresenceOnce(std::shared_ptr<RelayOfferService> service);

// The connect step of a relayed link for `offer`: an accept socket at the
// relay and the accept handshake within the limit.
RelayFrameLink::Connect acceptStep(std::shared_ptr<RelayOfferService> service, RelayClient::Incoming offer,
                                   std::string audience);

}  // namespace anywhere
