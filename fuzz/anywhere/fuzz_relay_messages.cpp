// What the relay sends: control messages read as such and as offers, the
// presence token's claims, and the bytes of an accepted session through the
// pre-authentication scan (the first input byte picks which, the first two
// the message kind).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "anywhere/relay_client.hpp"
#include "anywhere/relay_frame_link.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto kind = data[0] & 1 ? anywhere::RelayMessage::Kind::binary : anywhere::RelayMessage::Kind::text;
  auto control = anywhere::RelayClient::parseControl(anywhere::RelayMessage{kind, text});
  if (control) {
    if (kind == anywhere::RelayMessage::Kind::binary || text.size() > anywhere::RelayClient::controlMessageLimit)
      std::abort();
    if (auto offer = anywhere::RelayClient::Incoming::fromControl(*control); offer && offer->nonce.size() != 32)
      std::abort();
  }
  (void)anywhere::RelayClient::readClaims(text);
  anywhere::FrameBoundaryScanner scanner;
  const protocol::ByteView bytes(data + 1, size - 1);
  const auto half = bytes.size() / 2;
  if (scanner.consume(bytes.first(half), 4096)) scanner.consume(bytes.subspan(half), 4096);
  if (scanner.header.size() > 3) std::abort();
  return 0;
}
