// The record layer of an authenticated link with a real key, fed what a phone
// controls: records sealed properly and then replayed, reordered or damaged,
// records made up whole, and the messages inside. Each byte of the input
// picks a step; its operands follow it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/byte_codec.hpp"
#include "protocol/message.hpp"
#include "security/secure_session.hpp"

namespace {

using namespace security;

crypto::SymmetricKey key(std::uint8_t fill) {
  protocol::Bytes bytes(32, fill);
  return crypto::SymmetricKey(protocol::ByteView(bytes.data(), bytes.size()));
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool empty() const { return at >= size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  protocol::Bytes take(std::size_t count) {
    count = std::min(count, size - std::min(at, size));
    protocol::Bytes out(data + at, data + at + count);
    at += count;
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SecureSession phone(key(1), key(2));
  SecureSession mac(key(2), key(1));
  std::vector<std::pair<SealedPayload, protocol::Bytes>> sealed;
  bool failed = false;
  Input in{data, size};

  auto deliver = [&](const SealedPayload& record, const protocol::Bytes* expected) {
    const auto last = mac.lastReceivedCounter;
    auto opened = mac.open(record);
    // A receive half that failed once never opens again.
    if (failed && opened) std::abort();
    if (!opened) {
      failed = true;
      return;
    }
    if (record.counter != last + 1) std::abort();
    if (expected && *opened != *expected) std::abort();
    auto message = protocol::ProtocolMessage::decode(protocol::ByteView(opened->data(), opened->size()));
    if (message) (void)message->encodedBody();
  };

  while (!in.empty() && sealed.size() < 64) {
    switch (in.byte() % 5) {
      case 0: {  // a record sealed as the phone does, delivered in turn
        auto body = in.take(in.byte());
        auto record = phone.seal(protocol::ByteView(body.data(), body.size()));
        if (!record) break;
        sealed.emplace_back(*record, body);
        const bool fresh = !failed && record->counter == mac.lastReceivedCounter + 1;
        deliver(*record, fresh ? &sealed.back().second : nullptr);
        break;
      }
      case 1: {  // one sealed earlier, again
        if (sealed.empty()) break;
        deliver(sealed[in.byte() % sealed.size()].first, nullptr);
        break;
      }
      case 2: {  // one sealed earlier, with a byte or its counter changed
        if (sealed.empty()) break;
        auto record = sealed[in.byte() % sealed.size()].first;
        const auto where = in.byte();
        const auto flip = static_cast<std::uint8_t>(in.byte() | 1);
        if (where == 0xff) record.counter ^= flip;
        else if (!record.combined.empty()) record.combined[where % record.combined.size()] ^= flip;
        deliver(record, nullptr);
        break;
      }
      case 3: {  // an envelope as it comes off the wire
        auto body = in.take(in.byte() * 2);
        protocol::ByteReader reader(protocol::ByteView(body.data(), body.size()));
        if (auto record = SealedPayload::decode(reader)) deliver(*record, nullptr);
        break;
      }
      case 4: {  // a whole message: a secure envelope is opened
        auto body = in.take(in.byte() * 2);
        auto message = protocol::ProtocolMessage::decode(protocol::ByteView(body.data(), body.size()));
        if (!message) break;
        if (const auto* record = message->payloadAs<SealedPayload>()) deliver(*record, nullptr);
        break;
      }
    }
  }
  return 0;
}
