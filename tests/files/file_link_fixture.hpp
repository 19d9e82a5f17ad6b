#pragma once
// A file link with both ends' sessions: the phone's side seals what it sends
// and opens what the computer sent, on virtual time.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <optional>
#include <vector>

#include "protocol/random.hpp"
#include "security/secure_session.hpp"
#include "support/fake_frame_link.hpp"
#include "support/virtual_time.hpp"

namespace filestest {

inline protocol::Bytes randomKey() {
  auto bytes = protocol::randomBytes();
  return protocol::Bytes(bytes.begin(), bytes.end());
}

struct FileLinkEnds {
  explicit FileLinkEnds(protocol::LinkClass linkClass = protocol::LinkClass::lan)
      : link(std::make_shared<support::FakeFrameLink>(linkClass)) {
    auto a = randomKey();
    auto b = randomKey();
    phone = security::SecureSession(security::crypto::SymmetricKey(a), security::crypto::SymmetricKey(b));
    mac = security::SecureSession(security::crypto::SymmetricKey(b), security::crypto::SymmetricKey(a));
  }

  // The phone sends one sealed message.
  void deliver(const protocol::ProtocolMessage& message) {
    auto sealed = phone.seal(message.encodedBody());
    link->deliver(protocol::ProtocolMessage::secureEnvelope(std::move(*sealed)));
  }
  // Everything the computer sent, opened in order.
  std::vector<protocol::ProtocolMessage> received() {
    const auto sent = link->sent();
    for (; opened_ < sent.size(); ++opened_) {
      const auto* record = sent[opened_].payloadAs<protocol::SealedPayload>();
      if (!record) continue;
      auto plain = phone.open(*record);
      if (!plain) continue;
      if (auto message = protocol::ProtocolMessage::decode(*plain)) messages_.push_back(std::move(*message));
    }
    return messages_;
  }

  std::shared_ptr<support::FakeFrameLink> link;
  security::SecureSession phone;
  security::SecureSession mac;

 private:
  std::size_t opened_ = 0;
  std::vector<protocol::ProtocolMessage> messages_;
};

struct VirtualLoop {
  boost::asio::io_context io;
  support::VirtualClock clock;
  support::VirtualTimers timers{io, clock};
};

}  // namespace filestest
