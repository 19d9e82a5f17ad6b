#pragma once
// Tests only, until Anywhere's lifecycle gives the host its presence: with
// MACTAVRIN_TEST_RELAY_URL (wss://), MACTAVRIN_TEST_RELAY_TOKEN (a presence
// token), MACTAVRIN_TEST_RELAY_KEY (the Anywhere key's 32-byte seed, hex)
// and MACTAVRIN_TEST_TRUST_ANCHOR (the relay's test authority, PEM) all set,
// and the host in its loopback test mode, the host keeps one presence
// connection at that relay and hands every relayed link it accepts to the
// session's incoming connections.
#include <functional>
#include <memory>

#include "platform/executor.hpp"
#include "protocol/transport/frame_link.hpp"

namespace host {

// None unless every setting is there and valid.
platform::TaskHandle startTestRelay(platform::Executor host,
                                    std::function<void(std::shared_ptr<protocol::FrameLink>)> acceptRelayLink);

}  // namespace host
